// The window given paths, as a file manager starts it: a folder fills the
// source folder; photos, several folders or a mix become the run's list,
// which "Convert" converts in the order given, each photo's JPEG placed by
// the output mode from its own folder.

#include <filesystem>
#include <fstream>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QTest>

#include "app_fixture.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"
#include "window/paths.h"

using test_images::TempFolder;
using window::to_qstring;
using window_test::RunFixture;
namespace fs = std::filesystem;

namespace {

// Gives null when there is no frame named "list_row" or it holds no line edit. list_shown() copes
// with that; the direct use in the first test comes only after list_shown() has been compared.
QLineEdit* list_entry(const QWidget& root)
{
    const auto* row = root.findChild<QFrame*>(QStringLiteral("list_row"));
    return row ? row->findChild<QLineEdit*>() : nullptr;
}

// isVisibleTo() asks whether the entry would show if the root did, so the answer does not depend
// on the root window being on screen.
bool list_shown(const QWidget& root)
{
    const QLineEdit* entry = list_entry(root);
    return entry && entry->isVisibleTo(const_cast<QWidget*>(&root));
}

// Takes the first label found inside "frame_src", so another label placed ahead of the caption
// there would be read instead. Without the frame or a label the result is empty, which fails the
// caller's comparison rather than crashing.
QString caption(const QWidget& root)
{
    const auto* frame = root.findChild<QFrame*>(QStringLiteral("frame_src"));
    const auto* label = frame ? frame->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QString();
}

// `names` below `folder`, as paths of the platform.
QStringList paths_in(const fs::path& folder, const QStringList& names)
{
    // Order and duplicates are kept: the tests rely on both, for the order of the run and for a
    // photo given twice.
    QStringList paths;
    for (const QString& name : names)
        paths << to_qstring(folder / window::to_path(name));
    return paths;
}

// For the tests that really convert. Those that need a file only to exist write a single byte
// instead.
void write_photo(const fs::path& path)
{
    test_images::write_heic(path, {});
}

}  // namespace

// Qt Test pairs each slot with the one of the same name ending in _data, and runs it once for
// every row that slot adds, with a fresh folder and window each time.
class StartWithPathsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void paths_fill_the_source_folder_or_the_list_data();
    void paths_fill_the_source_folder_or_the_list();
    void list_run_converts_the_given_photos_in_order_data();
    void list_run_converts_the_given_photos_in_order();
    void list_run_refused_data();
    void list_run_refused();
    void way_back_to_a_source_folder();

private:
    // Optional so that it is built in initTestCase() and not along with the test object; from then
    // on it lives as long as that object, across all tests.
    std::optional<conversion::HeifLibrary> heif;
};

void StartWithPathsTest::initTestCase()
{
    heif.emplace();
}

void StartWithPathsTest::paths_fill_the_source_folder_or_the_list_data()
{
    // Names relative to the test's folder; paths_in() makes them full paths once the folder
    // exists.
    QTest::addColumn<QStringList>("given");
    // The source folder's text, below the test's folder; "-" for empty.
    QTest::addColumn<QString>("source");
    // What the list shows, with {T} for the test's folder; empty: no list.
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("not_found");

    // A typed empty list, because the value streamed into a row must have its column's type.
    const QStringList none;
    QTest::newRow("a folder") << QStringList{"a"} << "a"
                              << "" << none;
    QTest::newRow("a photo") << QStringList{"a/one.heic"} << "-"
                             << "1 photo in {T}/a" << none;
    QTest::newRow("photos of one folder") << QStringList{"a/one.heic", "a/two.HEIC"} << "-"
                                          << "2 photos in {T}/a" << none;
    // The folders alternate a, b, a, yet a counts once: three photos, two folders.
    QTest::newRow("photos of two folders") << QStringList{"a/one.heic", "b/three.heic", "a/two.HEIC"} << "-"
                                           << "3 photos from 2 folders" << none;
    QTest::newRow("two folders") << QStringList{"a", "b"} << "-"
                                 << "The photos of 2 folders" << none;
    // The repeated path is dropped, so the count is 1 and not 2.
    QTest::newRow("a photo given twice") << QStringList{"a/one.heic", "a/one.heic"} << "-"
                                         << "1 photo in {T}/a" << none;
    // A mix counts loose photos and folders separately; the photo inside a is not added to the 1.
    QTest::newRow("a folder and a photo") << QStringList{"a", "b/three.heic"} << "-"
                                          << "1 photo and the photos of 1 folder" << none;
    // The box names what is not there; the rest is kept, or the window
    // starts as it does with no path.
    QTest::newRow("nothing there") << QStringList{"gone.heic", "gone"} << "-"
                                   << "" << QStringList{"gone.heic", "gone"};
    QTest::newRow("a photo and one not there") << QStringList{"a/one.heic", "gone.heic"} << "-"
                                               << "1 photo in {T}/a" << QStringList{"gone.heic"};
    // Once the missing path is dropped a single folder is left, so it goes to the source folder
    // just as if it had been given alone.
    QTest::newRow("a folder and one not there") << QStringList{"gone", "b"} << "b"
                                                << "" << QStringList{"gone"};
}

void StartWithPathsTest::paths_fill_the_source_folder_or_the_list()
{
    QFETCH(QStringList, given);
    QFETCH(QString, source);
    QFETCH(QString, list);
    QFETCH(QStringList, not_found);

    // Only their being there counts here: empty files serve as photos.
    const TempFolder temp;
    for (const char* folder : {"a", "b"})
        fs::create_directory(temp / folder);
    for (const char* photo : {"a/one.heic", "a/two.HEIC", "b/three.heic"})
        std::ofstream(temp / photo).put('x');

    // Declared after the temporary folder, so it is destroyed before it.
    RunFixture run;
    run.app->open_paths(paths_in(temp.path(), given));

    // All missing paths share one box, a line each: "gone.heic" and "gone" give one entry with two
    // lines. With nothing missing, no box at all may appear.
    QStringList expected_boxes;
    if (!not_found.isEmpty()) {
        QStringList lines;
        for (const QString& path : paths_in(temp.path(), not_found))
            lines << QStringLiteral("Cannot read '%1': No such file or directory").arg(path);
        expected_boxes << QStringLiteral("error|Not found|") + lines.join(QLatin1Char('\n'));
    }
    QCOMPARE(run.shown, expected_boxes);
    // The source folder must stay empty whenever a list is shown, not only when nothing was found.
    QCOMPARE(run.app->source_folder.get(),
             source == QLatin1String("-") ? QString() : paths_in(temp.path(), {source}).front());
    QCOMPARE(list_shown(run.root), !list.isEmpty());
    // The source entry and the list exclude each other: exactly one of them is visible.
    QCOMPARE(window_test::source_entry(run.root)->isVisibleTo(&run.root), list.isEmpty());
    // False only for the row where nothing given exists; a single folder counts as given paths
    // too, though it shows no list.
    QCOMPARE(run.app->has_given_paths(), source != QLatin1String("-") || !list.isEmpty());
    if (list.isEmpty()) {
        QCOMPARE(caption(run.root), QStringLiteral("Folder with HEIC files:"));
        return;
    }
    QCOMPARE(caption(run.root), QStringLiteral("Photos to convert:"));
    // Paths are shown in the system's form (backslashes on Windows).
    QCOMPARE(list_entry(run.root)->text(),
             QDir::toNativeSeparators(QString(list).replace(QLatin1String("{T}"), to_qstring(temp.path()))));
    QVERIFY(list_entry(run.root)->isReadOnly());
}

void StartWithPathsTest::list_run_converts_the_given_photos_in_order_data()
{
    QTest::addColumn<QString>("mode");
    // Where each photo's JPEG lands, below the test's folder.
    QTest::addColumn<QStringList>("jpegs");
    // The place named in the closing summary. Only the custom row has a path in it, so only there
    // does {T} get replaced.
    QTest::addColumn<QString>("saved_to");

    QTest::newRow("beside the photos") << "same" << QStringList{"b/three.jpg", "a/two.jpg", "a/one.jpg"}
                                       << "each photo's folder";
    QTest::newRow("JPG folders of the photos' folders")
        << "subfolder" << QStringList{"b/JPG/three.jpg", "a/JPG/two.jpg", "a/JPG/one.jpg"}
        << "a JPG folder in each photo's folder";
    // Photos from both a and b meet in one folder, which the test does not create beforehand.
    QTest::newRow("one folder of the user's")
        << "custom" << QStringList{"out/three.jpg", "out/two.jpg", "out/one.jpg"} << "{T}/out";
}

void StartWithPathsTest::list_run_converts_the_given_photos_in_order()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, jpegs);
    QFETCH(QString, saved_to);

    const TempFolder temp;
    fs::create_directory(temp / "a");
    fs::create_directory(temp / "b");
    // not_given.heic lies beside given photos, so a run that took in their whole folder would be
    // noticed.
    for (const char* photo : {"a/one.heic", "a/two.HEIC", "a/not_given.heic", "b/three.heic"})
        write_photo(temp / photo);

    RunFixture run;
    // Neither this order nor its reverse is alphabetical: sorting would give one, three, two,
    // while the log must read three, two, one.
    run.app->open_paths(paths_in(temp.path(), {"b/three.heic", "a/two.HEIC", "a/one.heic"}));
    run.select_mode(mode);
    // Set for every row, though only the custom row expects its JPEGs there.
    run.app->custom_output.set(to_qstring(temp / "out"));
    QVERIFY(run.convert());

    const QString folder = to_qstring(temp.path());
    // Compares the whole log, so an extra line fails too. The inner parentheses keep the commas of
    // the braced list from splitting the macro's arguments.
    QCOMPARE(
        run.log_lines(),
        (QStringList{"OK  three.heic", "OK  two.HEIC", "OK  one.heic"} +
         window_test::summary(3, 0, QDir::toNativeSeparators(QString(saved_to).replace("{T}", folder))).split('\n')));
    QCOMPARE(run.shown.size(), 1);
    for (const QString& jpeg : jpegs)
        QVERIFY2(fs::is_regular_file(temp / jpeg.toStdString()), qPrintable(jpeg));
    // Only the photos given; each original kept.
    for (const char* jpeg : {"a/not_given.jpg", "a/JPG/not_given.jpg", "out/not_given.jpg"})
        QVERIFY(!fs::exists(temp / jpeg));
    for (const char* photo : {"a/one.heic", "a/two.HEIC", "b/three.heic"})
        QVERIFY(fs::exists(temp / photo));
}

void StartWithPathsTest::list_run_refused_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("given");
    // A given path removed after the window took it, before "Convert".
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("box");

    // No output folder is ever set in this test, so custom mode has none to use.
    QTest::newRow("no output folder") << "custom" << QStringList{"a/one.heic", "b"} << ""
                                      << "error|Invalid folder|Please choose an output folder.";
    // One missing photo stops the whole run: a/one.heic is still there, but must not be converted
    // either.
    QTest::newRow("a photo gone") << "same" << QStringList{"a/one.heic", "b/three.heic"} << "b/three.heic"
                                  << "error|Not found|Cannot read '{T}/b/three.heic': No such file or directory";
    // One folder is empty from the start and the other loses its only photo, so the run finds
    // nothing. This is an info box, not an error.
    QTest::newRow("folders without photos") << "same" << QStringList{"empty", "b"} << "b/three.heic"
                                            << "info|No files found|No .heic/.heif files were found in those folders.";
}

void StartWithPathsTest::list_run_refused()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, given);
    QFETCH(QString, removed);
    QFETCH(QString, box);

    const TempFolder temp;
    for (const char* folder : {"a", "b", "empty"})
        fs::create_directory(temp / folder);
    // One byte is enough, as no row gets as far as converting a photo.
    for (const char* photo : {"a/one.heic", "b/three.heic"})
        std::ofstream(temp / photo).put('x');

    RunFixture run;
    run.app->open_paths(paths_in(temp.path(), given));
    run.select_mode(mode);
    if (!removed.isEmpty())
        fs::remove(temp / removed.toStdString());
    // True is expected although the run is refused, so this result does not tell the two apart;
    // the box and the empty log do.
    QVERIFY(run.convert());

    // A path in the box is shown in the system's form (backslashes on Windows).
    const QString shown_box = QString(box).replace("{T}", to_qstring(temp.path()));
    // Separators are converted only where a path was put in. Otherwise the slash in ".heic/.heif"
    // would become a backslash on Windows and the comparison would fail.
    QCOMPARE(run.shown,
             QStringList{box.contains(QLatin1String("{T}")) ? QDir::toNativeSeparators(shown_box) : shown_box});
    // The press changed nothing: idle, no run, the list still there.
    QVERIFY(run.log_lines().isEmpty());
    QVERIFY(list_shown(run.root));
    for (const char* jpeg : {"a/one.jpg", "b/three.jpg"})
        QVERIFY(!fs::exists(temp / jpeg));
}

void StartWithPathsTest::way_back_to_a_source_folder()
{
    const TempFolder temp;
    fs::create_directory(temp / "a");
    fs::create_directory(temp / "b");
    write_photo(temp / "a/one.heic");
    write_photo(temp / "b/three.heic");

    RunFixture run;
    run.app->open_paths(paths_in(temp.path(), {"a/one.heic"}));
    // Found by its text, so rewording the button breaks this test. QVERIFY leaves the function if
    // it is missing, before the click would use a null pointer.
    auto* back = window_test::child_with_text<QPushButton>(run.root, QStringLiteral("Choose a folder instead"));
    QVERIFY(back);
    // click() runs the connected slots before it returns, so the state can be checked at once.
    back->click();

    QVERIFY(!list_shown(run.root));
    QVERIFY(!run.app->has_given_paths());
    QVERIFY(window_test::source_entry(run.root)->isVisibleTo(&run.root));
    QCOMPARE(caption(run.root), QStringLiteral("Folder with HEIC files:"));
    // "Convert" goes by the source folder again.
    QVERIFY(run.convert());
    // The list had left the source folder empty, and going back does not fill it with the photo's
    // folder, hence this error.
    QCOMPARE(run.shown, QStringList{QStringLiteral("error|Invalid folder|Please choose a valid source folder.")});

    // A folder dropped on the window (or chosen) while a list shows
    // replaces the list too, and is what "Convert" converts.
    run.shown.clear();
    run.app->open_paths(paths_in(temp.path(), {"a/one.heic"}));
    QVERIFY(list_shown(run.root));
    // Sets the value directly, without open_paths(): the change alone must be enough to drop the
    // list.
    run.app->source_folder.set(to_qstring(temp / "b"));
    QVERIFY(!list_shown(run.root));
    QVERIFY(run.convert());
    // Only b holds three.heic, so this first line shows that the new folder was used, and the
    // missing a/one.jpg that the old list was not.
    QCOMPARE(run.log_lines().front(), QStringLiteral("OK  three.heic"));
    QVERIFY(!fs::exists(temp / "a/one.jpg"));
    QVERIFY(fs::exists(temp / "b/three.jpg"));
}

// Supplies main(). The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(StartWithPathsTest)
#include "start_with_paths_test.moc"
