// Windows' side of DesktopShell: the run's progress on the window's task bar
// button (ITaskbarList3) and a balloon from the notification area
// (QSystemTrayIcon), which Windows 10 and 11 show as a toast.

#include <windows.h>

#include <shobjidl.h>

#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "window/desktop_shell.h"

namespace window {

namespace {

struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};

// How long the icon stays in the notification area after its balloon: long
// enough to be read, and then the area is left as it was.
constexpr int tray_icon_lifetime_ms = 15000;
// ITaskbarList3 takes the progress as a whole number of parts.
constexpr ULONGLONG progress_parts = 1000;

class WindowsDesktopShell final : public DesktopShell {
public:
    explicit WindowsDesktopShell(QWidget& window) : window_(window) {}

    void show_progress(double fraction) override
    {
        if (ITaskbarList3* bar = task_bar()) {
            const HWND button = reinterpret_cast<HWND>(window_.winId());
            bar->SetProgressState(button, TBPF_NORMAL);
            bar->SetProgressValue(button, static_cast<ULONGLONG>(fraction * progress_parts), progress_parts);
        }
    }

    void hide_progress() override
    {
        if (ITaskbarList3* bar = task_bar())
            bar->SetProgressState(reinterpret_cast<HWND>(window_.winId()), TBPF_NOPROGRESS);
    }

    void notify(const QString& summary, const QString& body) override
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        if (!tray_) {
            // A child of the window: it goes with it.
            tray_ = new QSystemTrayIcon(window_.windowIcon(), &window_);
            tray_->setToolTip(QStringLiteral("HEIC to JPG Converter"));
            hide_timer_ = new QTimer(tray_);
            hide_timer_->setSingleShot(true);
            QObject::connect(hide_timer_, &QTimer::timeout, tray_, &QSystemTrayIcon::hide);
            // A click on the balloon brings the window up.
            QObject::connect(tray_, &QSystemTrayIcon::messageClicked, &window_, [this] {
                window_.showNormal();
                window_.activateWindow();
            });
        }
        tray_->show();
        tray_->showMessage(summary, body, QSystemTrayIcon::Information);
        hide_timer_->start(tray_icon_lifetime_ms);
    }

private:
    // The shell's task bar, made on first use; null where it has none (a
    // server core, an old shell). Qt has already started COM on this thread.
    ITaskbarList3* task_bar()
    {
        if (!task_bar_tried_) {
            task_bar_tried_ = true;
            ITaskbarList3* bar = nullptr;
            if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                           reinterpret_cast<void**>(&bar)))) {
                task_bar_.reset(bar);
                if (FAILED(bar->HrInit()))
                    task_bar_.reset();
            }
        }
        return task_bar_.get();
    }

    QWidget& window_;
    bool task_bar_tried_ = false;
    std::unique_ptr<ITaskbarList3, ComRelease> task_bar_;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* hide_timer_ = nullptr;
};

}  // namespace

std::unique_ptr<DesktopShell> platform_desktop_shell(QWidget& window)
{
    return std::make_unique<WindowsDesktopShell>(window);
}

}  // namespace window
