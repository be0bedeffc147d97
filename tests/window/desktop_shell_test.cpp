// What the desktop hears of a run, on a session bus of the test's own
// (dbus-run-session): the task bar's progress through the
// com.canonical.Unity.LauncherEntry signal while a long run goes on, and a
// notification through org.freedesktop.Notifications when it ends with the
// window in the background.

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QTest>
#include <QVariantMap>

#include "app_fixture.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"
#include "window/paths.h"

using namespace std::chrono_literals;
using test_images::TempFolder;
using window::to_qstring;
namespace fs = std::filesystem;

namespace {

const QString app_id = QStringLiteral("io.github.heic_to_jpg.HeicToJpg");

// A notification server and a task bar, as a desktop runs them: it records
// every notification and every launcher entry update.
class FakeDesktop : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        QString app_name;
        QString app_icon;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    struct Update {
        QString app_uri;
        QVariantMap properties;
    };

    QList<Notification> notifications;
    QList<Update> updates;

public slots:
    uint Notify(const QString& app_name, uint, const QString& app_icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        notifications.append({app_name, app_icon, summary, body, hints});
        return static_cast<uint>(notifications.size());
    }

    void launcher_entry_update(const QString& app_uri, const QVariantMap& properties)
    {
        updates.append({app_uri, properties});
    }
};

}  // namespace

class DesktopShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void run_is_announced_data();
    void run_is_announced();

private:
    std::optional<conversion::HeifLibrary> heif;
    FakeDesktop desktop;
};

void DesktopShellTest::initTestCase()
{
    // The session bus must be the test's own: on a real desktop's, the
    // notifications would pop up and the name would be taken.
    if (!qEnvironmentVariableIsSet("HEIC_TO_JPG_OWN_SESSION_BUS"))
        QSKIP("needs a session bus of its own: run under dbus-run-session (package dbus-daemon)");
    QGuiApplication::setDesktopFileName(app_id);
    heif.emplace();
    // The desktop's side on a connection apart from the program's.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &desktop,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                        QStringLiteral("Update"), &desktop, SLOT(launcher_entry_update(QString, QVariantMap))));
}

void DesktopShellTest::run_is_announced_data()
{
    QTest::addColumn<int>("after_ms");
    QTest::addColumn<bool>("window_active");
    QTest::addColumn<bool>("progress_shown");
    QTest::addColumn<bool>("notified");

    QTest::newRow("long, in the background") << 0 << false << true << true;
    QTest::newRow("long, watched to its end") << 0 << true << true << false;
    QTest::newRow("short") << 3600000 << false << false << false;
}

void DesktopShellTest::run_is_announced()
{
    QFETCH(int, after_ms);
    QFETCH(bool, window_active);
    QFETCH(bool, progress_shown);
    QFETCH(bool, notified);

    // One photo converts, one fails.
    const TempFolder temp;
    test_images::write_heic(temp / "a.heic", {});
    std::ofstream(temp / "b.heic") << "no photo";
    // What an earlier row sent has all arrived by now.
    QTest::qWait(100);
    desktop.notifications.clear();
    desktop.updates.clear();

    window_test::RunFixture run;
    run.app->announcer.after = std::chrono::milliseconds(after_ms);
    // Another program's window in front, or this one.
    QWidget other;
    other.show();
    QWidget& in_front = window_active ? run.root : other;
    in_front.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&in_front));
    run.app->source_folder.set(to_qstring(temp.path()));
    QVERIFY(run.convert());
    QCOMPARE(run.root.isActiveWindow(), window_active);
    // Signals and calls come round the bus: give them the time to.
    if (progress_shown) {
        QTRY_VERIFY(!desktop.updates.isEmpty() &&
                    !desktop.updates.last().properties.value("progress-visible").toBool());
    }
    if (notified) {
        QTRY_COMPARE(desktop.notifications.size(), 1);
    }
    QTest::qWait(200);

    if (!progress_shown) {
        QCOMPARE(desktop.updates.size(), 0);
    } else {
        // Half, then all, then off the entry again, for this program's entry.
        QCOMPARE(desktop.updates.size(), 3);
        for (const auto& update : desktop.updates)
            QCOMPARE(update.app_uri, QStringLiteral("application://") + app_id + QStringLiteral(".desktop"));
        for (int i : {0, 1}) {
            QCOMPARE(desktop.updates[i].properties.value("progress").toDouble(), (i + 1) / 2.0);
            QCOMPARE(desktop.updates[i].properties.value("progress-visible").toBool(), true);
        }
        QCOMPARE(desktop.updates[2].properties.value("progress-visible"), QVariant(false));
    }

    QCOMPARE(desktop.notifications.size(), notified ? 1 : 0);
    if (notified) {
        const FakeDesktop::Notification& shown = desktop.notifications.front();
        QCOMPARE(shown.app_name, QStringLiteral("HEIC to JPG Converter"));
        QCOMPARE(shown.app_icon, app_id);
        QCOMPARE(shown.summary, QStringLiteral("Converted 1 photo, 1 failed"));
        QCOMPARE(shown.body, QStringLiteral("Saved to: ") + to_qstring(temp.path()));
        QCOMPARE(shown.hints.value("desktop-entry").toString(), app_id);
    }
    // The window's own box shows all the same.
    QCOMPARE(run.shown.size(), 1);
    QVERIFY(run.shown.front().startsWith("info|Conversion complete|"));
}

QTEST_MAIN(DesktopShellTest)
#include "desktop_shell_test.moc"
