// Folders dragged from a file manager onto the window: what a drag carries
// (real QMimeData URLs, as file managers send them), and where a drop lands,
// delivered through the window as the window system delivers it.

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "app_fixture.h"
#include "window/folder_drops.h"

using window_test::AppFixture;

namespace {

// A drag of `urls` from a file manager, which also offers them as text
// (file:// URLs, one a line), as Dolphin and Nautilus do.
std::unique_ptr<QMimeData> drag_of(const QList<QUrl>& urls)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    QStringList lines;
    for (const QUrl& url : urls) {
        lines << url.toString();
    }
    mime->setText(lines.join('\n'));
    return mime;
}

// Drags `mime` onto the middle of `target` and drops it there, through the
// window: the window picks the control under the pointer that takes drops,
// as it does for a real drag. Whether the drop was taken.
bool drop_onto(QWidget& root, QWidget& target, const QMimeData& mime)
{
    QWindow* window = root.windowHandle();
    const QPoint at = target.mapTo(&root, target.rect().center());
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);
        return false;
    }
    QDropEvent drop(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

}  // namespace

class DragAndDropTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void a_drag_carries_a_folder_data();
    void a_drag_carries_a_folder();
    void a_drop_sets_the_folder_of_the_place_data();
    void a_drop_sets_the_folder_of_the_place();

private:
    QTemporaryDir temp;
    QString photos;
    std::unique_ptr<AppFixture> fixture;
};

void DragAndDropTest::init()
{
    QVERIFY(temp.isValid());
    photos = temp.filePath(QStringLiteral("my photos \u00e9t\u00e9"));
    QVERIFY(QDir().mkpath(photos));
    QFile file(photos + QStringLiteral("/IMG_0001.HEIC"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    fixture = std::make_unique<AppFixture>();
}

void DragAndDropTest::cleanup()
{
    fixture.reset();
}

void DragAndDropTest::a_drag_carries_a_folder_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("folder");

    // "PHOTOS" stands for the folder of photos, whose name has blanks and
    // accented letters, percent-encoded in its URL.
    QTest::newRow("a folder") << QStringList{"PHOTOS"} << "PHOTOS";
    QTest::newRow("a file: its folder") << QStringList{"PHOTOS/IMG_0001.HEIC"} << "PHOTOS";
    QTest::newRow("several: the first that is there")
        << QStringList{"https://example.com/photos", "PHOTOS/gone", "PHOTOS/IMG_0001.HEIC", "/"} << "PHOTOS";
    QTest::newRow("a path that is not there") << QStringList{"PHOTOS/gone"} << "";
    QTest::newRow("a remote folder") << QStringList{"sftp://host/photos"} << "";
    QTest::newRow("no URL") << QStringList{} << "";
}

void DragAndDropTest::a_drag_carries_a_folder()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, folder);
    QList<QUrl> list;
    for (const QString& url : urls) {
        list << (url.startsWith(QLatin1String("PHOTOS")) || url.startsWith('/')
                     ? QUrl::fromLocalFile(QString(url).replace(QLatin1String("PHOTOS"), photos))
                     : QUrl(url));
    }
    const auto mime = drag_of(list);

    QCOMPARE(window::dropped_folder(*mime), folder.replace(QLatin1String("PHOTOS"), photos));
}

void DragAndDropTest::a_drop_sets_the_folder_of_the_place_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("custom_mode_first");
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<bool>("taken");
    // source folder | output mode | custom folder, after the drop.
    QTest::addColumn<QString>("state");

    const QString source = QStringLiteral("PHOTOS|same|/old");
    for (const char* target : {"source entry", "source button", "quality label", "log", "convert"}) {
        QTest::addRow("folder onto the %s", target) << target << false << "folder" << true << source;
    }
    QTest::newRow("file onto the window") << "quality label" << false << "file" << true << source;
    // The custom folder's row, even while disabled: its drop selects the mode.
    const QString custom = QStringLiteral("|custom|PHOTOS");
    QTest::newRow("folder onto the disabled custom entry") << "custom entry" << false << "folder" << true << custom;
    QTest::newRow("folder onto the custom entry") << "custom entry" << true << "folder" << true << custom;
    QTest::newRow("file onto the custom button") << "custom button" << true << "file" << true << custom;
    // Not a folder: refused, nothing changes.
    QTest::newRow("remote URL onto the window") << "quality label" << false << "remote" << false << "|same|/old";
    QTest::newRow("remote URL onto the custom entry") << "custom entry" << true << "remote" << false << "|custom|/old";
    // Text is the entry's own business: it goes in as text.
    QTest::newRow("text onto the source entry") << "source entry" << false << "text" << true << "typed|same|/old";
}

void DragAndDropTest::a_drop_sets_the_folder_of_the_place()
{
    QFETCH(QString, target);
    QFETCH(bool, custom_mode_first);
    QFETCH(QString, dragged);
    QFETCH(bool, taken);
    QFETCH(QString, state);
    window::HeicToJpgApp& app = fixture->app;
    app.custom_output.set(QStringLiteral("/old"));
    if (custom_mode_first) {
        app.output_mode.set(QStringLiteral("custom"));
    }
    std::unique_ptr<QMimeData> mime;
    if (dragged == "folder") {
        mime = drag_of({QUrl::fromLocalFile(photos)});
    } else if (dragged == "file") {
        mime = drag_of({QUrl::fromLocalFile(photos + QStringLiteral("/IMG_0001.HEIC"))});
    } else if (dragged == "remote") {
        mime = drag_of({QUrl(QStringLiteral("https://example.com/photos/"))});
    } else {
        mime = std::make_unique<QMimeData>();
        mime->setText(QStringLiteral("typed"));
    }
    QWidget* widget = window_test::controls_of(fixture->root, app).value(target);
    QVERIFY(widget);

    QCOMPARE(drop_onto(fixture->root, *widget, *mime), taken);

    const QString now = app.source_folder.get() + '|' + app.output_mode.get() + '|' + app.custom_output.get();
    QCOMPARE(now, QString(state).replace(QLatin1String("PHOTOS"), photos));
    // The entries show what the run will use, as a path.
    QCOMPARE(window_test::source_entry(fixture->root)->text(), app.source_folder.get());
    QCOMPARE(app.custom_entry->text(), app.custom_output.get());
    QCOMPARE(app.custom_entry->isEnabled(), app.output_mode.get() == QLatin1String("custom"));
}

QTEST_MAIN(DragAndDropTest)
#include "drag_and_drop_test.moc"
