// The freedesktop.org desktops' side of DesktopShell, on the session bus
// through Qt D-Bus: notifications through org.freedesktop.Notifications, and
// the task bar's progress through the com.canonical.Unity.LauncherEntry
// signal, which KDE Plasma's task manager, Ubuntu's dock and others read.
// Without a session bus, or without a desktop that listens, nothing shows and
// nothing fails. Nothing here waits for an answer: the window never hangs on
// the bus.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

#include "window/desktop_shell.h"

namespace window {

namespace {

// The desktop's own icon and entry for notifications and the dock:
// the .desktop file's name (set by main, see QGuiApplication::desktopFileName).
QString desktop_id()
{
    return QGuiApplication::desktopFileName();
}

class DBusDesktopShell final : public DesktopShell {
public:
    void show_progress(double fraction) override
    {
        send_launcher_entry({{QStringLiteral("progress"), fraction}, {QStringLiteral("progress-visible"), true}});
    }

    void hide_progress() override { send_launcher_entry({{QStringLiteral("progress-visible"), false}}); }

    void notify(const QString& summary, const QString& body) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints,
        // expire_timeout (-1: the server's default).
        call << QStringLiteral("HEIC to JPG Converter") << 0u << desktop_id() << summary << body << QStringList()
             << QVariantMap{{QStringLiteral("desktop-entry"), desktop_id()}} << -1;
        // The reply (the notification's id) is of no use here.
        call.setAutoStartService(true);
        bus().send(call);
    }

private:
    static QDBusConnection bus() { return QDBusConnection::sessionBus(); }

    void send_launcher_entry(const QVariantMap& properties)
    {
        // The path is the program's own; listeners match the signal by its
        // interface and the application's URI.
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/io/github/heic_to_jpg/LauncherEntry"),
                                       QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
        signal << QStringLiteral("application://%1.desktop").arg(desktop_id()) << properties;
        bus().send(signal);
    }
};

}  // namespace

std::unique_ptr<DesktopShell> platform_desktop_shell(QWidget&)
{
    return std::make_unique<DBusDesktopShell>();
}

}  // namespace window
