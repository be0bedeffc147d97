#pragma once

#include <memory>

#include <QString>

class QWidget;

namespace window {

// What the desktop around the window offers a long run: its progress on the
// program's entry in the task bar or dock, and a notification when it ends.
// Each platform has its own (D-Bus on Linux, the shell's on Windows); where
// the desktop offers neither, the calls do nothing. UI thread only.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Shows `fraction` (0 to 1) of the run as done on the program's entry.
    virtual void show_progress(double fraction) = 0;
    // Takes the progress off the entry again.
    virtual void hide_progress() = 0;
    // A notification with a one-line `summary` and a `body` under it.
    virtual void notify(const QString& summary, const QString& body) = 0;
};

// This platform's shell for the program's top-level window `window`, which
// must outlive it.
std::unique_ptr<DesktopShell> platform_desktop_shell(QWidget& window);

}  // namespace window
