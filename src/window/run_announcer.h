#pragma once

#include <chrono>
#include <memory>

#include <QElapsedTimer>
#include <QString>

#include "window/desktop_shell.h"

namespace window {

// Tells the desktop about a run that takes a while: once it has gone on for
// `after`, its progress shows on the program's task bar entry; and when it
// ends with the window not active, a notification says how it went
// ("Converted 120 photos, 1 failed"). A short run, or one the user watched
// to its end, shows nothing beyond the window. UI thread only.
class RunAnnouncer {
public:
    explicit RunAnnouncer(std::unique_ptr<DesktopShell> shell);

    void run_started(int files);
    void file_done(int done);
    // `window_active`: whether the user has the window in front of them.
    void run_finished(int converted, int failed, const QString& saved_to, bool window_active);
    // The run ended before any file was tried (see RunReports).
    void run_abandoned();

    // Tests give their own shell and a shorter time.
    std::unique_ptr<DesktopShell> shell;
    std::chrono::milliseconds after{3000};

private:
    bool long_run() const;
    void take_progress_off();

    QElapsedTimer clock_;
    int files_ = 0;
    // The whole per cent last shown; -1 while nothing is shown.
    int shown_percent_ = -1;
};

// "Converted {n} photo(s)", with ", {failed} failed" when any did.
QString converted_summary(int converted, int failed);

}  // namespace window
