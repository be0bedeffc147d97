#pragma once

#include <QObject>

#include "conversion/stop_signals.h"

namespace window {

// SIGINT, SIGTERM and SIGHUP (Ctrl+C, kill, a logout) close the program's
// windows, just as the user's closing of the main window does: the event
// loop ends, a run stops at its next safe point, and nothing is left half
// written. Create it in main before QApplication and before any other
// thread starts (see conversion::StopSignals); it may outlive QApplication.
class CloseOnStopSignals {
public:
    CloseOnStopSignals();

private:
    // Where the signal thread posts its requests; first, so that it outlives
    // that thread.
    QObject requests_;
    conversion::StopSignals signals_;
};

}  // namespace window
