#include "window/close_on_stop_signals.h"

#include <QApplication>

namespace window {

CloseOnStopSignals::CloseOnStopSignals()
    : signals_([this](int) {
          // Posting is safe from any thread; the close runs on the UI thread
          // once its event loop runs (at once, or as soon as it starts).
          QMetaObject::invokeMethod(
              &requests_, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection);
      })
{}

}  // namespace window
