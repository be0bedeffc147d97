// Pressing "Convert": the checks, the run on its worker thread, the log, the
// bar, the summary, deletion of originals, and closing during a run.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#ifdef _WIN32
#include "conversion/windows/unique_handle.h"
#endif
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "app_fixture.h"
#include "conversion/capacity/run_capacity.h"
#include "conversion/convert_file.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"
#include "window/log_view.h"
#include "window/paths.h"

using test_images::TempFolder;
using window::to_qstring;
namespace fs = std::filesystem;

using window_test::RunFixture;
using window_test::summary;

namespace {

// Writes a small HEIC with a known EXIF block, the same block that
// converts_every_file_in_list_order expects back from each JPEG. Tests that must tell two photos
// apart, or need a run to last longer, pass their own width and height.
void write_photo(const fs::path& path, int width = 64, int height = 48)
{
    test_images::write_heic(path, {.width = width, .height = height, .exif = test_images::make_exif_tiff(1)});
}

// Lists one level only, folders included, so a test can check that nothing was added or lost. The
// iterator's order is unspecified, hence the sort. It compares by character code, which puts
// capitals first: "C.HEIF" (C is 67) comes before "a.heic" (a is 97), and expected lists must be
// written in that order.
QStringList names_in(const fs::path& folder)
{
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder))
        names << to_qstring(entry.path().filename());
    names.sort();
    return names;
}

// Makes a file impossible to delete for the duration, even for root (as CI
// runs): the immutable flag where the file system has one, else a read-only
// folder; on Windows, where a read-only folder does not stop a deletion, the
// file held open as another program does, letting no one delete it. Null
// when none works here.
class Undeletable {
public:
    // Hands back an owner whose lifetime is the protection: the file can be deleted again once the
    // guard is destroyed. The file must already exist, since the Linux and Windows branches open
    // it.
    static std::unique_ptr<Undeletable> make(const fs::path& file)
    {
        // The constructor is private, so std::make_unique cannot reach it. The guard exists before
        // anything is changed, so whatever it records as changed is undone on each way out.
        auto guard = std::unique_ptr<Undeletable>(new Undeletable(file));
#ifdef _WIN32
        // Sharing for reading lets the conversion still open the photo. FILE_SHARE_DELETE is left
        // out, and that is what makes a deletion fail while the handle is open.
        guard->held_.reset(
            ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        return guard->held_ ? std::move(guard) : nullptr;
#endif
#ifdef __linux__
        // Root passes permission checks, so removing write access from the folder would prove
        // nothing. Only the immutable flag will do here, and a file system that refuses it yields
        // null.
        if (::geteuid() == 0) {
            if (guard->set_immutable(true))
                return guard;
            return nullptr;
        }
#endif
        // On POSIX, deleting a file needs write access to its folder, not to the file itself. This
        // also stops new files being created in that folder, so a test using the guard must send
        // its JPEGs elsewhere.
        std::error_code error;
        fs::permissions(file.parent_path(), fs::perms::owner_write, fs::perm_options::remove, error);
        // Recorded only when the permission was really removed, so that the destructor does not
        // add write access after a failed change.
        guard->read_only_folder_ = !error;
        return error ? nullptr : std::move(guard);
    }

    // Must run before the temporary folder is cleaned up, or the protected file would resist that
    // too. Declaring the guard after the TempFolder ensures it, as locals are destroyed in reverse
    // order.
    ~Undeletable()
    {
#ifdef __linux__
        if (immutable_)
            set_immutable(false);
#endif
        if (read_only_folder_) {
            // A destructor must not throw, so the overload that reports through an error code is
            // used and its result dropped.
            std::error_code ignored;
            fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
    }

private:
    explicit Undeletable(fs::path file) : file_(std::move(file))
    {}

#ifdef __linux__
    // Reads the file's flags, changes the one bit and writes them back, so other flags on the file
    // stay as they were. Returns false if the file cannot be opened or the file system rejects
    // either request.
    bool set_immutable(bool on)
    {
        // Read access is enough for the flag requests, and it still works once the file is
        // immutable, when opening it for writing would fail.
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // The && matters: if reading the flags failed, `flags` does not hold the file's real
        // flags, and writing it would wipe them.
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        // True only after the flag was successfully set, which is the one case where the
        // destructor has something to clear.
        immutable_ = on && ok;
        return ok;
    }
#endif

    fs::path file_;
    // At most one of these two is set for a guard: the immutable flag is used for root on Linux,
    // the folder permission otherwise.
    bool immutable_ = false;
    bool read_only_folder_ = false;
#ifdef _WIN32
    conversion::windows::UniqueHandle held_;
#endif
};

// Larger samples are left to the benchmark, as in the core's sample tests:
// converting them here would take most of a CI run.
constexpr long long max_test_pixels = 30'000'000;

// The names of the samples listed in the folder's MANIFEST.tsv whose picture
// is at most `max_pixels`, or whose size is not known (damaged files).
std::vector<std::string> samples_up_to(const fs::path& folder, long long max_pixels)
{
    QFile manifest(to_qstring(folder / "MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Skipping empty parts drops the empty string after the final line break, which would
    // otherwise count as a row.
    QStringList rows = QString::fromUtf8(manifest.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList header = rows.takeFirst().split(QLatin1Char('\t'));
    // Columns are found by their header names, so the manifest may reorder or add columns. A
    // missing one gives index -1 and an empty result, which the caller reports as a failure.
    const auto file = header.indexOf(QStringLiteral("file"));
    const auto width = header.indexOf(QStringLiteral("width"));
    const auto height = header.indexOf(QStringLiteral("height"));
    if (file < 0 || width < 0 || height < 0)
        return {};
    std::vector<std::string> names;
    for (const QString& row : rows) {
        const QStringList fields = row.split(QLatin1Char('\t'));
        // The length check comes first, as a short row would be indexed past its end. An empty or
        // non-numeric size reads as 0, so its product is 0 and the file is kept. With a limit of
        // 30,000,000, a 4032 x 3024 picture (12,192,768) is kept and an 8064 x 6048 one
        // (48,771,072) is left out.
        if (fields.size() > std::max({file, width, height}) &&
            fields[width].toLongLong() * fields[height].toLongLong() <= max_pixels)
            names.push_back(fields[file].toStdString());
    }
    return names;
}

}  // namespace

// Qt Test calls the private slots as tests, in the order declared. A slot whose name ends in _data
// is not a test but fills the table for the slot of the same name, which then runs once per row.
// Tests build their own temporary folder and window, so the library member is all they share.
class ConversionRunTest : public QObject {
    Q_OBJECT

private slots:
    void converts_every_file_in_list_order();
    void output_modes_data();
    void output_modes();
    void folder_whose_name_ends_in_a_blank_is_used_as_it_stands_data();
    void folder_whose_name_ends_in_a_blank_is_used_as_it_stands();
    void checks_at_the_press_come_in_order_data();
    void checks_at_the_press_come_in_order();
    void failures_are_logged_counted_and_never_deleted();
    void a_decoder_that_aborts_fails_only_its_photo();
    void source_removed_after_the_scan_fails_alone();
    void failed_deletion_counts_as_failed_and_keeps_the_jpeg();
    void two_sources_of_one_jpeg_name_both_survive();
    void settings_changed_during_a_run_apply_to_the_next();
    void size_and_colours_chosen_reach_the_run();
    void output_folder_that_cannot_be_created_returns_to_idle();
    void closing_during_a_run_stops_it_promptly_and_loses_nothing();
    void closing_drops_the_runs_posts_and_no_others();
    void sample_photos_convert_as_one_batch();

private:
    // A member rather than a local, so that it is there before the first test and goes after the
    // last. It also covers the tests that call the conversion directly or start a run without the
    // button.
    const conversion::HeifLibrary heif_library;
};

// The files are made in an order that is neither the listing order nor its reverse, so the log
// shows that the run sorts them. The text file must be neither logged nor counted.
void ConversionRunTest::converts_every_file_in_list_order()
{
    TempFolder temp;
    for (const char* name : {"b.heic", "a.heic", "C.HEIF"})
        write_photo(temp / name);
    test_images::write_bytes(temp / "notes.txt", {'x'});
    RunFixture run;
    // This line must be gone after the run; the exact comparison of the log below would show it.
    run.app->log_line(QStringLiteral("line of an earlier run"));
    run.app->source_folder.set(to_qstring(temp.path()));

    QVERIFY(run.convert());

    const QString folder = to_qstring(temp.path());
    QCOMPARE(run.log_lines(), (QStringList{"OK  C.HEIF", "OK  a.heic", "OK  b.heic",
                                           QStringLiteral("Done. Converted 3 file(s), 0 failed."),
                                           QStringLiteral("Saved to: ") + folder}));
    QCOMPARE(run.app->progress->maximum(), 3);
    QCOMPARE(run.app->progress->value(), 3);
    QCOMPARE(run.shown, QStringList{QStringLiteral("info|Conversion complete|") + summary(3, 0, folder)});
    // Deletion was not switched on, so the sources stay beside their JPEGs.
    QCOMPARE(names_in(temp.path()),
             (QStringList{"C.HEIF", "C.jpg", "a.heic", "a.jpg", "b.heic", "b.jpg", "notes.txt"}));
    for (const char* jpeg : {"C.jpg", "a.jpg", "b.jpg"})
        QCOMPARE(test_images::read_jpeg(temp / jpeg).exif_tiff, test_images::make_exif_tiff(1));

    // A second press starts afresh: the log is emptied and the bar set anew.
    fs::remove(temp / "b.heic");
    QVERIFY(run.convert());
    QCOMPARE(run.log_lines().first(), QStringLiteral("OK  C.HEIF"));
    // Two files are left, so two lines for them and two for the summary. The JPEGs of the first
    // run are still there and must not make the second one fail.
    QCOMPARE(run.log_lines().size(), 4);
    QCOMPARE(run.app->progress->maximum(), 2);
}

void ConversionRunTest::output_modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("custom");    // relative to the temporary folder
    QTest::addColumn<QString>("expected");  // where the JPEGs land, likewise

    // The custom folder is filled in although the mode is "same": the text must have no effect
    // unless "custom" is selected.
    QTest::newRow("same") << "same"
                          << "ignored"
                          << "src";
    QTest::newRow("subfolder") << "subfolder"
                               << ""
                               << "src/JPG";
    // None of the three folders exists beforehand, so the run has to create the parents as well.
    QTest::newRow("custom, missing parents") << "custom"
                                             << "out/deeper/still"
                                             << "out/deeper/still";
    QTest::newRow("custom, blanks kept") << "custom"
                                         << " spaced out "
                                         << " spaced out ";
}

void ConversionRunTest::output_modes()
{
    QFETCH(QString, mode);
    QFETCH(QString, custom);
    QFETCH(QString, expected);
#ifdef _WIN32
    if (custom.endsWith(QLatin1Char(' ')))
        QSKIP("Windows drops a blank that ends a name, where Wine keeps it");
#endif
    TempFolder temp;
    fs::create_directory(temp / "src");
    write_photo(temp / "src" / "IMG_0001.HEIC");
    RunFixture run;
    run.select_mode(mode);
    // Blanks around the source folder are trimmed; the custom folder is taken as typed.
    run.app->source_folder.set(QStringLiteral("  ") + to_qstring(temp / "src") + QStringLiteral("\t"));
    // An empty value stays empty; joined to the temporary path it would name a real folder.
    run.app->custom_output.set(custom.isEmpty() ? QString() : to_qstring(temp.path()) + QLatin1Char('/') + custom);

    QVERIFY(run.convert());

    // For the custom mode the expected text is joined as strings, exactly as it was entered, so a
    // blank trimmed from the logged folder shows up as a difference.
    const QString folder = mode == QLatin1String("same")        ? to_qstring(temp / "src")
                           : mode == QLatin1String("subfolder") ? to_qstring(temp / "src" / "JPG")
                                                                : to_qstring(temp.path()) + QLatin1Char('/') + custom;
    QCOMPARE(run.log_lines().last(), QStringLiteral("Saved to: ") + folder);
    // Looks on disk through the table's own `expected` column, so a log line naming the right
    // folder cannot hide a JPEG written to another.
    QVERIFY(
        fs::is_regular_file(window::to_path(to_qstring(temp.path()) + QLatin1Char('/') + expected) / "IMG_0001.jpg"));
}

void ConversionRunTest::folder_whose_name_ends_in_a_blank_is_used_as_it_stands_data()
{
    QTest::addColumn<bool>("trimmed_namesake");
    // With no namesake, trimming the name would lead to a folder that does not exist. With one,
    // trimming would quietly convert the wrong photos, which is the harder case to notice.
    QTest::newRow("alone") << false;
    QTest::newRow("beside a folder of the trimmed name") << true;
}

void ConversionRunTest::folder_whose_name_ends_in_a_blank_is_used_as_it_stands()
{
    QFETCH(bool, trimmed_namesake);
#ifdef _WIN32
    QSKIP("Windows drops a blank that ends a name: there is no such folder there");
#endif
    TempFolder temp;
    fs::create_directory(temp / "photos ");
    write_photo(temp / "photos " / "chosen.heic");
    if (trimmed_namesake) {
        fs::create_directory(temp / "photos");
        write_photo(temp / "photos" / "other.heic");
    }
    RunFixture run;
    // Deletion raises the stakes: if the wrong folder were used, other.heic would be gone at the
    // end.
    run.app->delete_originals.set(true);
    // As the folder dialog gives it: the blank is part of the name.
    run.app->source_folder.set(to_qstring(temp / "photos "));

    QVERIFY(run.convert());

    QCOMPARE(run.log_lines().first(), QStringLiteral("OK  chosen.heic"));
    QCOMPARE(run.log_lines().last(), QStringLiteral("Saved to: ") + to_qstring(temp / "photos "));
    QCOMPARE(names_in(temp / "photos "), QStringList{"chosen.jpg"});
    if (trimmed_namesake)
        QCOMPARE(names_in(temp / "photos"), QStringList{"other.heic"});
}

void ConversionRunTest::checks_at_the_press_come_in_order_data()
{
    QTest::addColumn<QString>("source");  // "<temp>" stands for a folder with photos
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("box");

    const QString bad_source = QStringLiteral("error|Invalid folder|Please choose a valid source folder.");
    const QString no_output = QStringLiteral("error|Invalid folder|Please choose an output folder.");
    QTest::newRow("empty source") << ""
                                  << "same"
                                  << "" << bad_source;
    QTest::newRow("blank source") << " \t "
                                  << "same"
                                  << "" << bad_source;
    QTest::newRow("missing source") << "<temp>/missing"
                                    << "same"
                                    << "" << bad_source;
    QTest::newRow("source is a file") << "<temp>/a.heic"
                                      << "same"
                                      << "" << bad_source;
    // Both settings are wrong here, and the single box expected is the one about the source. This
    // row fixes the order of the two checks.
    QTest::newRow("bad source before empty custom") << "<temp>/missing"
                                                    << "custom"
                                                    << "" << bad_source;
    QTest::newRow("empty custom") << "<temp>"
                                  << "custom"
                                  << "" << no_output;
    // An empty folder is a valid choice, so this is an information box and not an error.
    QTest::newRow("no photos") << "<temp>/empty"
                               << "same"
                               << ""
                               << QStringLiteral("info|No files found|No .heic/.heif files were found in that folder.");
}

void ConversionRunTest::checks_at_the_press_come_in_order()
{
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(QString, custom);
    QFETCH(QString, box);
    TempFolder temp;
    write_photo(temp / "a.heic");
    fs::create_directory(temp / "empty");
    RunFixture run;
    run.select_mode(mode);
    run.app->source_folder.set(QString(source).replace(QStringLiteral("<temp>"), to_qstring(temp.path())));
    run.app->custom_output.set(custom);
    // A log line and a full bar are put in place first, to show that a refused press leaves both
    // as they were.
    run.app->log_line(QStringLiteral("earlier"));
    run.app->progress->setRange(0, 4);
    run.app->progress->setValue(4);

    // Clicked directly, not through convert(): the checks must finish within the click itself,
    // because the box is compared straight after without the event loop running in between.
    run.app->convert_button->click();

    QCOMPARE(run.shown, QStringList{box});
    QVERIFY(run.app->convert_button->isEnabled());
    QCOMPARE(run.log_lines(), QStringList{"earlier"});
    QCOMPARE(run.app->progress->value(), 4);
    QCOMPARE(names_in(temp.path()), (QStringList{"a.heic", "empty"}));
}

// Mixes a good photo with two kinds of bad input while deletion is on. Only the good one may lose
// its original.
void ConversionRunTest::failures_are_logged_counted_and_never_deleted()
{
    TempFolder temp;
    write_photo(temp / "good.heic");
    test_images::write_bytes(temp / "broken.heic", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
    // A folder with a photo's extension is picked up by the scan, so it must fail as one entry
    // without ending the run.
    fs::create_directory(temp / "x.HEIC");
    RunFixture run;
    run.app->delete_originals.set(true);
    run.app->source_folder.set(to_qstring(temp.path()));

    QVERIFY(run.convert());

    const QStringList lines = run.log_lines();
    // Three lines for the entries and two for the summary.
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[0].startsWith(QStringLiteral("FAIL broken.heic: ")) && lines[0].contains("Invalid input"),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("OK  good.heic"));
    QVERIFY2(lines[2].startsWith(QStringLiteral("FAIL x.HEIC: ")) && lines[2].contains("Is a directory"),
             qPrintable(lines[2]));
    QCOMPARE(lines[3], QStringLiteral("Done. Converted 1 file(s), 2 failed."));
    // The bar counts entries dealt with, not successes: one converted and two failed make 3.
    QCOMPARE(run.app->progress->value(), 3);
    QCOMPARE(names_in(temp.path()), (QStringList{"broken.heic", "good.jpg", "x.HEIC"}));
}

void ConversionRunTest::a_decoder_that_aborts_fails_only_its_photo()
{
#ifdef _WIN32
    QSKIP("no decoder process on Windows yet: there a fault inside libheif ends the run (README)");
#endif
    // libheif 1.15 fails an assertion on this file and aborts its process.
    const fs::path finding = test_images::findings_folder() / "fuzz-convert-libheif-assert-abort.heic";
    if (!fs::exists(finding))
        QSKIP("the finding is not here");
    TempFolder temp;
    write_photo(temp / "a.heic");
    // Placed between two good photos, so that c.heic shows the run carrying on after the crash.
    fs::copy_file(finding, temp / "b.heic");
    write_photo(temp / "c.heic");
    RunFixture run;
    run.app->delete_originals.set(true);
    run.app->source_folder.set(to_qstring(temp.path()));

    QVERIFY(run.convert());

    // libheif 1.23 refuses the file with its words: no crash to contain.
    if (run.log_lines().value(1).startsWith(QStringLiteral("FAIL b.heic: Invalid input: ")))
        QSKIP("this libheif refuses the finding without aborting");
    const QString folder = to_qstring(temp.path());
    QCOMPARE(
        run.log_lines(),
        (QStringList{"OK  a.heic", "FAIL b.heic: the decoder crashed (SIGABRT); nothing was written", "OK  c.heic",
                     QStringLiteral("Done. Converted 2 file(s), 1 failed."), QStringLiteral("Saved to: ") + folder}));
    QCOMPARE(run.shown, QStringList{QStringLiteral("info|Conversion complete|") + summary(2, 1, folder)});
    QCOMPARE(names_in(temp.path()), (QStringList{"a.jpg", "b.heic", "c.jpg"}));
}

// Starts the run below the button's checks, with a list naming a file that was never written. To
// the run this looks the same as a file deleted after the scan.
void ConversionRunTest::source_removed_after_the_scan_fails_alone()
{
    TempFolder temp;
    write_photo(temp / "a.heic");
    write_photo(temp / "c.heic");
    RunFixture run;
    run.app->progress->setRange(0, 3);
    run.app->progress->setValue(0);
    // The press would have disabled the button. Without this the wait below would find it enabled
    // at once and read the log before the run had finished.
    run.app->convert_button->setEnabled(false);

    // The list as a scan made it, with b.heic gone by the time its turn comes.
    run.app->run_conversion({temp / "a.heic", temp / "b.heic", temp / "c.heic"}, temp.path(), {90, false}, {});
    // Keeps serving events while it waits; what the run posts to the window arrives only that way.
    QTRY_VERIFY(run.app->convert_button->isEnabled());

    const QStringList lines = run.log_lines();
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("OK  a.heic"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("FAIL b.heic: ")) && lines[1].contains("No such file"),
             qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("OK  c.heic"));
    QCOMPARE(lines[3], QStringLiteral("Done. Converted 2 file(s), 1 failed."));
}

void ConversionRunTest::failed_deletion_counts_as_failed_and_keeps_the_jpeg()
{
    TempFolder temp;
    fs::create_directory(temp / "src");
    write_photo(temp / "src" / "keep.heic");
    const auto guard = Undeletable::make(temp / "src" / "keep.heic");
    if (!guard)
        QSKIP("this file system offers no way to make a file undeletable here");
    RunFixture run;
    // The JPEG goes outside src, since the guard may have made src read-only. Otherwise the write
    // would fail first and the deletion would never be tried.
    run.select_mode(QStringLiteral("custom"));
    run.app->custom_output.set(to_qstring(temp / "out"));
    run.app->delete_originals.set(true);
    run.app->source_folder.set(to_qstring(temp / "src"));

    QVERIFY(run.convert());

    const QStringList lines = run.log_lines();
    QVERIFY2(lines[0].startsWith(QStringLiteral("FAIL keep.heic: cannot delete")), qPrintable(lines[0]));
    // A photo whose JPEG was written but whose original could not be deleted counts once, as
    // failed, and not as converted too.
    QCOMPARE(lines[1], QStringLiteral("Done. Converted 0 file(s), 1 failed."));
    QVERIFY(fs::exists(temp / "src" / "keep.heic"));
    test_images::read_jpeg(temp / "out" / "keep.jpg");
}

// Both names lead to a.jpg. The first in list order takes it, and the second must fail instead of
// overwriting it, because the first original has been deleted by then.
void ConversionRunTest::two_sources_of_one_jpeg_name_both_survive()
{
    TempFolder temp;
    // Different sizes show whose picture ended up in a.jpg: 64 wide means a.HEIF, 32 means a.heic.
    write_photo(temp / "a.HEIF", 64, 48);
    write_photo(temp / "a.heic", 32, 32);
    RunFixture run;
    run.app->delete_originals.set(true);
    run.app->source_folder.set(to_qstring(temp.path()));

    QVERIFY(run.convert());

    const QStringList lines = run.log_lines();
    QCOMPARE(lines[0], QStringLiteral("OK  a.HEIF"));
    // The message has to name the source that already took the JPEG's name.
    QVERIFY2(lines[1].startsWith(QStringLiteral("FAIL a.heic: ")) && lines[1].contains("a.HEIF"), qPrintable(lines[1]));
    QCOMPARE(names_in(temp.path()), (QStringList{"a.heic", "a.jpg"}));
    QCOMPARE(test_images::read_jpeg(temp / "a.jpg").image.width, 64);
}

void ConversionRunTest::settings_changed_during_a_run_apply_to_the_next()
{
    TempFolder temp;
    for (const char* name : {"a.heic", "b.heic", "c.heic"})
        write_photo(temp / name, 160, 120);
    fs::create_directory(temp / "expected");
    // A reference made directly by the converter at quality 90. The byte comparison below holds
    // only while the window starts with that same quality.
    conversion::convert_file(temp / "a.heic", temp / "expected", 90);
    RunFixture run;
    run.app->source_folder.set(to_qstring(temp.path()));

    // convert() would wait for the run to end, so the button is clicked directly and the settings
    // are changed while the run is under way.
    run.app->convert_button->click();
    run.app->quality.set(50);
    run.app->delete_originals.set(true);
    QTRY_VERIFY_WITH_TIMEOUT(run.app->convert_button->isEnabled(), 60000);

    // Deletion was switched on after the press, so this run must still keep its originals.
    QVERIFY(fs::exists(temp / "a.heic") && fs::exists(temp / "b.heic") && fs::exists(temp / "c.heic"));
    QCOMPARE(test_images::read_bytes(temp / "a.jpg"), test_images::read_bytes(temp / "expected" / "a.jpg"));

    // The next run takes the new settings.
    QVERIFY(run.convert());
    QVERIFY(!fs::exists(temp / "a.heic"));
    // The same photo at quality 50 takes fewer bytes than at 90, which shows that the new quality
    // was used.
    QVERIFY(test_images::read_bytes(temp / "a.jpg").size() <
            test_images::read_bytes(temp / "expected" / "a.jpg").size());
}

void ConversionRunTest::size_and_colours_chosen_reach_the_run()
{
    TempFolder temp;
    // Display P3 colours by their nclx description; larger than the size chosen.
    test_images::write_heic(temp / "a.heic", {.width = 1400,
                                              .height = 1000,
                                              .matrix_coefficients = 6,
                                              .colour_primaries = 12,
                                              .transfer_characteristics = 13});
    RunFixture run;
    run.app->source_folder.set(to_qstring(temp.path()));
    run.app->delete_originals.set(true);
    run.app->size_box->setCurrentIndex(run.app->size_box->findText(QStringLiteral("1280 pixels")));
    window_test::click(window_test::child_with_text<QCheckBox>(run.root, window_test::srgb_text));

    QVERIFY(run.convert());

    // Deletion is on, yet a photo that was resized and had its colours converted keeps its
    // original, and its log line says so.
    QCOMPARE(run.log_lines().first(),
             QStringLiteral("OK  a.heic (resized to 1280 pixels; converted to sRGB; original kept)"));
    QVERIFY(fs::exists(temp / "a.heic"));
    const auto jpeg = test_images::read_jpeg(temp / "a.jpg");
    QCOMPARE(jpeg.image.width, 1280);
    // The longer side goes from 1400 to 1280 and the other in proportion: 1000 x 1280 / 1400 =
    // 914.3, so 914.
    QCOMPARE(jpeg.image.height, 914);
    QVERIFY(!jpeg.icc_profile.empty());
}

void ConversionRunTest::output_folder_that_cannot_be_created_returns_to_idle()
{
    TempFolder temp;
    write_photo(temp / "a.heic");
    test_images::write_bytes(temp / "file", {'x'});
    RunFixture run;
    run.select_mode(QStringLiteral("custom"));
    // "file" is a regular file, so no folder can be created beneath it.
    run.app->custom_output.set(to_qstring(temp / "file" / "out"));
    run.app->delete_originals.set(true);
    run.app->source_folder.set(to_qstring(temp.path()));

    QVERIFY(run.convert());

    const QStringList lines = run.log_lines();
    // The run ends before the first photo: the reason is logged, with no line for a.heic and no
    // summary.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(QStringLiteral("Not a directory")), qPrintable(lines[0]));
    QCOMPARE(run.shown, QStringList{QStringLiteral("error|Invalid folder|") + lines[0]});
    QCOMPARE(names_in(temp.path()), (QStringList{"a.heic", "file"}));
}

void ConversionRunTest::closing_during_a_run_stops_it_promptly_and_loses_nothing()
{
    TempFolder temp;
    // Several times as many as a run has in flight, so that the close comes
    // before the last of them starts.
    const int photos = std::max<int>(12, 4 * static_cast<int>(conversion::this_run_capacity().photos));
    write_photo(temp / "photo.heic", 1280, 960);
    // Copying is much cheaper than encoding each photo. Starting at 100 keeps the numbers at three
    // digits, so name order is also number order.
    for (int i = 0; i < photos; ++i)
        fs::copy_file(temp / "photo.heic", temp / ("IMG_" + std::to_string(100 + i) + ".heic"));
    fs::remove(temp / "photo.heic");
    RunFixture run;
    run.app->delete_originals.set(true);
    run.app->source_folder.set(to_qstring(temp.path()));
    run.app->convert_button->click();
    // The first logged line proves that the run has started and is converting, so the close falls
    // in the middle of it.
    QTRY_VERIFY_WITH_TIMEOUT(!run.log_lines().isEmpty(), 60000);

    // What main does once the window is closed: the application object goes.
    const auto closed = std::chrono::steady_clock::now();
    // From here `app` is null, so log_lines() and convert() must not be called again. The root
    // widget is still alive.
    run.app.reset();
    const auto waited = std::chrono::steady_clock::now() - closed;

    QVERIFY2(waited < std::chrono::seconds(2), "the run did not stop within 2 s of the close");
    QVERIFY2(run.shown.isEmpty(), "no summary shows once the window is closed");
    int jpegs = 0;
    for (int i = 0; i < photos; ++i) {
        const auto stem = "IMG_" + std::to_string(100 + i);
        const bool has_jpeg = fs::exists(temp / (stem + ".jpg"));
        if (has_jpeg) {
            test_images::read_jpeg(temp / (stem + ".jpg"));  // complete, or it throws
            ++jpegs;
        } else {
            // With deletion on, an original may go only once its JPEG is complete, so at least one
            // of the two must be there for each photo.
            QVERIFY2(fs::exists(temp / (stem + ".heic")), "a photo is gone with no JPEG for it");
        }
    }
    // Proves that the run was cut short. Had it finished before the close, the checks above would
    // say nothing about stopping.
    QVERIFY(jpegs < photos);
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        const auto ext = entry.path().extension();
        // A stopped run must leave no partly written or temporary file behind under another name.
        QVERIFY2(ext == ".jpg" || ext == ".heic", qPrintable(to_qstring(entry.path())));
    }
}

void ConversionRunTest::closing_drops_the_runs_posts_and_no_others()
{
    TempFolder temp;
    write_photo(temp / "a.heic");
    // Declared outside the block so that it outlives the app and can still receive events
    // afterwards.
    QWidget root;
    bool others_ran = false;
    {
        // With these dialogs, a summary box shown after the close would fail the test.
        window::HeicToJpgApp app(root, window_test::failing_dialogs());
        // A whole run's posts, queued and not yet served when the app goes.
        app.run_conversion({temp / "a.heic"}, temp.path(), {90, false}, {});
        // Queued to the root widget and not to the app, as any other code might do. It must
        // survive, so the app may not simply discard whatever is waiting for the window.
        QMetaObject::invokeMethod(
            &root, [&others_ran] { others_ran = true; }, Qt::QueuedConnection);
    }
    // Were the run's posts still queued, they would reach a destroyed app here.
    QCoreApplication::processEvents();
    QVERIFY(others_ran);
}

void ConversionRunTest::sample_photos_convert_as_one_batch()
{
    // The real photos through the window's run: the log, the bar and the
    // summary. What each JPEG holds is the core's tests' business.
    const auto samples = test_images::samples_folder();
    if (samples.empty())
        QSKIP("the sample photos (../shared/samples beside the project) are not present");
    const auto names = samples_up_to(samples, max_test_pixels);
    QVERIFY2(!names.empty(), "MANIFEST.tsv lists no sample");
    TempFolder temp;
    fs::create_directory(temp / "photos");
    for (const auto& name : names) {
        fs::copy_file(samples / name, temp / "photos" / name);
        // The samples are read-only; their copies must go with the folder.
        fs::permissions(temp / "photos" / name, fs::perms::owner_write, fs::perm_options::add);
    }
    RunFixture run;
    run.select_mode(QStringLiteral("custom"));
    run.app->custom_output.set(to_qstring(temp / "out"));
    run.app->source_folder.set(to_qstring(temp / "photos"));

    // Ten minutes instead of the default two, as this batch holds many full-size photos.
    QVERIFY(run.convert(600000));

    // One line per file, also for libheif's messages that end in a line break.
    const QStringList lines = run.log_lines();
    int ok = 0;
    int failed = 0;
    // The last two lines are the summary; the rest must each belong to one file.
    for (const QString& line : lines.mid(0, lines.size() - 2)) {
        if (line.startsWith(QStringLiteral("OK  ")))
            ++ok;
        else if (line.startsWith(QStringLiteral("FAIL ")))
            ++failed;
        else
            QFAIL(qPrintable(QStringLiteral("not a file's line: ") + line));
    }
    // Were a message to break into two lines, the second would be rejected above; were a file left
    // out, this sum would fall short of the bar's maximum.
    QCOMPARE(ok + failed, run.app->progress->maximum());
    QCOMPARE(run.app->progress->value(), run.app->progress->maximum());
    const QString summary_text = summary(ok, failed, to_qstring(temp / "out"));
    QCOMPARE(lines.mid(lines.size() - 2).join(QLatin1Char('\n')), summary_text);
    QCOMPARE(run.shown, QStringList{QStringLiteral("info|Conversion complete|") + summary_text});
    // One JPEG for each success and none for a failure, which also rules out two successes sharing
    // a name.
    QCOMPARE(int(names_in(temp / "out").size()), ok);
    QVERIFY(lines.contains(QStringLiteral("OK  nokia-pr23-test_002a.heic")));
    // An iPhone 16 photo, with the gain map, mattes and 'tmap' item of iOS 18
    // and later: an Ultra HDR JPEG.
    const std::string iphone16 = "libvips-apple-heic-gainmap-iphone16.heic";
    // Checked only when the manifest lists it within the size limit, unlike the photo above, which
    // must be there.
    if (std::find(names.begin(), names.end(), iphone16) != names.end())
        QVERIFY(lines.contains(QStringLiteral("OK  ") + QString::fromStdString(iphone16)));
}

// Supplies main(), which creates the application object and runs the slots. The class is declared
// in a .cpp file, so moc's output for it has to be included below, or the functions Q_OBJECT
// declares would be missing at link time.
QTEST_MAIN(ConversionRunTest)
#include "conversion_run_test.moc"
