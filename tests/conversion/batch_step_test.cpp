// One file of a run, on real files and on the file systems photos live on:
// which sources are converted, which are deleted, and the line each gets.

#include "conversion/batch_step.h"

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/files/file_identity.h"
#include "conversion/heif/heif_library.h"
#include "conversion/files/file_io.h"
#include "conversion/overlapped_run.h"
#include "files/scratch_mount.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using conversion::BatchStep;
using conversion::RunSettings;
using namespace test_images;
using test_mounts::FileSystem;
using test_mounts::ScratchMount;

const conversion::HeifLibrary heif_library;

constexpr RunSettings deleting{90, true};

// Photos of different sizes, so that a JPEG shows which source it came from.
void write_photo(const fs::path& path, int width)
{
    write_heic(path, {.width = width, .height = 32, .exif = make_exif_tiff(1)});
}

int jpeg_width(const fs::path& path)
{
    return read_jpeg(path).image.width;
}

fs::path u8(const char* text)
{
    return fs::path(reinterpret_cast<const char8_t*>(text));
}

// The sources converted as a run converts them, two at a time; their
// outcomes in list order.
std::vector<conversion::StepOutcome> convert_in_one_run(BatchStep& step, const std::vector<fs::path>& sources)
{
    std::vector<conversion::StepOutcome> outcomes;
    conversion::run_overlapped(
        sources.size(),
        [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token& stop) {
            return step.convert_one(sources[index], stop, turns);
        },
        [&](std::size_t, const conversion::StepOutcome& outcome) {
            outcomes.push_back(outcome);
            return true;
        },
        {}, 2);
    return outcomes;
}

// ------------------------------------------------------------------ collisions

struct NamePair {
    const char* label;
    const char* first;
    const char* second;
};

// "Été" and "été" in NFC; and "Été" in NFD (E, then a combining acute).
const NamePair name_pairs[] = {
    {"same name, other ending", "a.HEIF", "a.heic"},
    {"ASCII case", "IMG_1.heic", "img_1.HEIF"},
    {"Unicode case", "\xc3\x89t\xc3\xa9.heic", "\xc3\xa9t\xc3\xa9.heif"},
    {"NFC and NFD", "\xc3\x89t\xc3\xa9.heic", "E\xcc\x81t\xc3\xa9.heic"},
};

struct Place {
    const char* label;
    std::optional<FileSystem> mounted;  // none: a folder of the system's temporary folder
};

void PrintTo(const Place& place, std::ostream* out)
{
    *out << place.label;
}

class CollisionTest : public ::testing::TestWithParam<Place> {};

// Whatever the file system makes of the two JPEG names, no photo is lost:
// where they are one file, the second source is refused by name and kept.
TEST_P(CollisionTest, TwoSourcesOfOneJpegFileBothSurviveWithDeletionOn)
{
    TempFolder temp;
    std::unique_ptr<ScratchMount> mount;
    std::string why_not;
    const fs::path root = test_mounts::folder_on(GetParam().mounted, temp.path(), mount, why_not);
    if (root.empty())
        GTEST_SKIP() << why_not;
    std::cout << "[ collision ] on " << GetParam().label << "\n";

    int case_number = 0;
    for (const auto& pair : name_pairs) {
        SCOPED_TRACE(pair.label);
        const fs::path folder = root / ("case" + std::to_string(case_number++));
        fs::create_directory(folder);
        const fs::path first = folder / u8(pair.first);
        const fs::path second = folder / u8(pair.second);
        try {
            write_photo(first, 64);
            write_photo(second, 48);
        } catch (const std::exception&) {
        }
        if (!fs::exists(first) || !fs::exists(second)) {  // Debian 12's fusefat takes ASCII names only
            std::cout << "[ collision ]   " << pair.label << ": skipped, the names cannot be made here\n";
            continue;
        }
        if (fs::equivalent(first, second)) {  // the sources themselves are one file here
            std::cout << "[ collision ]   " << pair.label << ": skipped, one source file here\n";
            continue;
        }
        const auto first_jpeg = folder / conversion::output_name(first);
        const auto second_jpeg = folder / conversion::output_name(second);

        // Side by side, as a run converts them.
        BatchStep step(folder, deleting);
        const auto outcomes = convert_in_one_run(step, {first, second});
        const auto& one = outcomes[0];
        const auto& two = outcomes[1];

        EXPECT_EQ(one.line, "OK  " + std::string(pair.first));
        EXPECT_FALSE(fs::exists(first));
        const bool one_jpeg = jpeg_width(first_jpeg) == 48 || jpeg_width(second_jpeg) == 64;
        ASSERT_FALSE(jpeg_width(first_jpeg) == 48) << "the first photo's JPEG was converted over";
        if (fs::exists(second) && !two.converted) {
            EXPECT_EQ(two.line, "FAIL " + std::string(pair.second) + ": " +
                                    conversion::utf8_path(conversion::output_name(second)) +
                                    " was already written from " + pair.first + " in this run; not converted over it");
            EXPECT_EQ(jpeg_width(second_jpeg), 64);  // the same file as the first's JPEG
            std::cout << "[ collision ]   " << pair.label << ": one JPEG file here; second refused and kept\n";
        } else {
            // Two files here: both converted, both originals gone.
            EXPECT_FALSE(one_jpeg);
            EXPECT_EQ(two.line, "OK  " + std::string(pair.second));
            EXPECT_EQ(jpeg_width(second_jpeg), 48);
            EXPECT_FALSE(fs::exists(second));
            std::cout << "[ collision ]   " << pair.label << ": two JPEG files here; both converted\n";
        }
    }

    // A JPEG left by an earlier run is no claim of this one: it is replaced.
    const fs::path again = root / "again";
    fs::create_directory(again);
    write_photo(again / "x.heic", 64);
    BatchStep(again, {90, false}).convert_one(again / "x.heic");
    write_photo(again / "x.HEIF", 48);
    EXPECT_EQ(BatchStep(again, deleting).convert_one(again / "x.HEIF").line, "OK  x.HEIF");
    EXPECT_EQ(jpeg_width(again / "x.jpg"), 48);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CollisionTest,
                         ::testing::Values(Place{"exFAT", FileSystem::exfat}, Place{"FAT", FileSystem::fat},
                                           Place{"ext4", FileSystem::ext4}, Place{"temporary_folder", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

class FoldersInCaseTest : public ::testing::TestWithParam<Place> {};

// "Trip", "trip" and "TRIP" are three folders of the tree and, on a card, one
// output folder: the run's steps share one record, however many are in
// flight at once, so that the first photo's JPEG is never converted over.
TEST_P(FoldersInCaseTest, OneRecordServesEveryOutputFolderOfTheRun)
{
    TempFolder temp;
    std::unique_ptr<ScratchMount> mount;
    std::string why_not;
    const fs::path mounted = test_mounts::folder_on(GetParam().mounted, temp.path(), mount, why_not);
    if (mounted.empty())
        GTEST_SKIP() << why_not;
    const fs::path root = mounted / "out";
    const std::vector<std::string> names{"Trip/1.heic", "trip/1.heic", "TRIP/1.heic"};
    fs::create_directories(temp / "tree" / "Trip");
    fs::create_directories(temp / "tree" / "trip");
    if (fs::equivalent(temp / "tree" / "Trip", temp / "tree" / "trip"))
        GTEST_SKIP() << "the tree's own folder ignores case (Windows): it cannot hold three such folders";
    const auto outputs = std::make_shared<conversion::RunOutputs>();
    std::vector<fs::path> sources;
    std::deque<BatchStep> steps;
    bool one_folder = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        sources.push_back(temp / "tree" / names[i]);
        fs::create_directories(sources[i].parent_path());
        write_photo(sources[i], 64 - 8 * static_cast<int>(i));
        const fs::path output = root / sources[i].parent_path().filename();
        one_folder = one_folder || fs::exists(output);
        conversion::create_output_folder(output);
        steps.emplace_back(output, deleting, outputs);
    }

    std::vector<conversion::StepOutcome> outcomes;
    conversion::run_overlapped(
        sources.size(),
        [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token& stop) {
            return steps[index].convert_one(sources[index], stop, turns, names[index]);
        },
        [&](std::size_t, const conversion::StepOutcome& outcome) {
            outcomes.push_back(outcome);
            return true;
        },
        {}, 3);

    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].line, "OK  Trip/1.heic");
    EXPECT_FALSE(fs::exists(sources[0]));
    EXPECT_EQ(jpeg_width(root / "Trip" / "1.jpg"), 64);
    for (std::size_t i = 1; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        if (one_folder) {
            EXPECT_EQ(outcomes[i].line,
                      "FAIL " + names[i] +
                          ": 1.jpg was already written from Trip/1.heic in this run; not converted over it");
            EXPECT_TRUE(fs::exists(sources[i]));
        } else {
            EXPECT_EQ(outcomes[i].line, "OK  " + names[i]);
            EXPECT_EQ(jpeg_width(root / sources[i].parent_path().filename() / "1.jpg"), 64 - 8 * static_cast<int>(i));
        }
    }
    std::cout << "[ folders ]     on " << GetParam().label << ": " << (one_folder ? "one" : "three") << " folder(s)\n";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FoldersInCaseTest,
                         ::testing::Values(Place{"exFAT", FileSystem::exfat}, Place{"FAT", FileSystem::fat},
                                           Place{"ext4", FileSystem::ext4}, Place{"temporary_folder", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

// -------------------------------------------------- a source changed meanwhile

struct ChangeCase {
    const char* label;
    std::function<void(const fs::path& source)> change;  // null: left alone
    bool deleted;
    // The width of the photo the source then holds.
    int width_after = 48;
};

// One byte of the camera's name changed where it stands, and the file's
// dates put back: size, dates and inode all as they were.
void edit_in_place_keeping_dates(const fs::path& source)
{
    const auto modified = fs::last_write_time(source);
    auto bytes = read_bytes(source);
    const std::string make = "TestMake";
    const auto at = std::search(bytes.begin(), bytes.end(), make.begin(), make.end());
    ASSERT_NE(at, bytes.end());
    {
        std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(at - bytes.begin() + static_cast<std::ptrdiff_t>(make.size()) - 1);
        file.put('r');
    }
    fs::last_write_time(source, modified);
}

class ChangedSourceTest : public ::testing::TestWithParam<std::tuple<Place, ChangeCase>> {};

TEST_P(ChangedSourceTest, OnlyTheVeryFileThatWasReadIsDeleted)
{
    const auto& [place, change] = GetParam();
    TempFolder temp;
    std::unique_ptr<ScratchMount> mount;
    std::string why_not;
    const fs::path folder = test_mounts::folder_on(place.mounted, temp.path(), mount, why_not);
    if (folder.empty())
        GTEST_SKIP() << why_not;
    write_photo(folder / "IMG_1.heic", 64);
    BatchStep step(folder, deleting);
    bool visible = true;
    if (change.change)
        step.set_after_conversion_hook([&](const fs::path& source) {
            std::error_code error;
            const auto before = conversion::identity_at(source, error);
            try {
                change.change(source);
            } catch (const std::exception&) {
            }
            visible = conversion::identity_at(source, error) != before;
        });

    const auto outcome = step.convert_one(folder / "IMG_1.heic");
    // fusefat cannot shorten a file, and FAT keeps times to 2 seconds: a
    // rewrite in place may leave the file's identity as it was, and only its
    // content shows the change.
    if (!visible)
        std::cout << "[ change ]      " << change.label << ": seen by content alone on " << place.label << "\n";

    EXPECT_EQ(jpeg_width(folder / "IMG_1.jpg"), 64);
    if (change.deleted) {
        EXPECT_EQ(outcome.line, "OK  IMG_1.heic");
        EXPECT_FALSE(fs::exists(folder / "IMG_1.heic"));
    } else {
        EXPECT_EQ(outcome.line, "FAIL IMG_1.heic: changed while it was being converted; not deleted");
        EXPECT_FALSE(outcome.converted);
        EXPECT_EQ(read_jpeg(conversion::convert_file(folder / "IMG_1.heic", temp.path(), 90)).image.width,
                  change.width_after);
    }
}

// What sync tools do to a file: write a new version beside it and rename it
// over the old name; or rewrite it in place.
const ChangeCase change_cases[] = {
    {"untouched", nullptr, true},
    {"replaced_by_rename",
     [](const fs::path& source) {
         const auto beside = source.parent_path() / ".sync-tmp";
         write_photo(beside, 48);
         std::error_code error;
         fs::rename(beside, source, error);
         // FUSE's FAT of Debian 13 renames only onto a free name: a sync
         // tool there removes the old file first.
         if (error == std::errc::file_exists) {
             fs::remove(source);
             fs::rename(beside, source);
         }
     },
     false},
    {"rewritten_in_place", [](const fs::path& source) { write_photo(source, 48); }, false},
    {"edited_in_place_dates_kept", edit_in_place_keeping_dates, false, 64},
};

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedSourceTest,
    ::testing::Combine(::testing::Values(Place{"exFAT", FileSystem::exfat}, Place{"FAT", FileSystem::fat},
                                         Place{"ext4", FileSystem::ext4}, Place{"sshfs", FileSystem::sshfs},
                                         Place{"temporary_folder", std::nullopt}),
                       ::testing::ValuesIn(change_cases)),
    [](const auto& info) { return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label; });

// ------------------------------------------------------- several images in one

// Two top-level images in one file, the way a stereo pair or a burst holds
// them: the first (64 wide) is the primary.
void write_two_image_heic(const fs::path& path)
{
    struct Release {
        void operator()(heif_context* c) const { heif_context_free(c); }
        void operator()(heif_encoder* e) const { heif_encoder_release(e); }
        void operator()(heif_image* i) const { heif_image_release(i); }
    };
    auto check = [](heif_error error) {
        if (error.code != heif_error_Ok)
            throw std::runtime_error(error.message);
    };
    std::unique_ptr<heif_context, Release> context(heif_context_alloc());
    heif_encoder* raw_encoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw_encoder));
    std::unique_ptr<heif_encoder, Release> encoder(raw_encoder);
    for (const int width : {64, 48}) {
        heif_image* raw_image = nullptr;
        check(heif_image_create(width, 32, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw_image));
        std::unique_ptr<heif_image, Release> image(raw_image);
        check(heif_image_add_plane(image.get(), heif_channel_interleaved, width, 32, 8));
        int stride = 0;
        std::uint8_t* pixels = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < width; ++x)
                pattern_at(x, y, width, 32, pixels + y * stride + x * 3);
        check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr));
    }
    check(heif_context_write_to_file(context.get(), path.string().c_str()));
}

TEST(BatchStep, SourceHoldingSeveralImagesIsConvertedButNeverDeleted)
{
    TempFolder temp;
    write_two_image_heic(temp / "pair.heic");

    const auto kept = BatchStep(temp.path(), deleting).convert_one(temp / "pair.heic");

    EXPECT_TRUE(kept.converted);
    EXPECT_EQ(kept.line, "OK  pair.heic (original kept: it holds 2 images)");
    EXPECT_TRUE(fs::exists(temp / "pair.heic"));
    EXPECT_EQ(jpeg_width(temp / "pair.jpg"), 64);
    // Without deletion there is nothing to say about the original.
    EXPECT_EQ(BatchStep(temp.path(), {90, false}).convert_one(temp / "pair.heic").line, "OK  pair.heic");
}

TEST(BatchStep, DamagedXmpIsLeftOutAndTheOriginalKept)
{
    TempFolder temp;
    write_heic(temp / "notes.heic", {.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF></x:xmpmeta>"});

    const auto kept = BatchStep(temp.path(), deleting).convert_one(temp / "notes.heic");

    EXPECT_TRUE(kept.converted);
    EXPECT_EQ(kept.line, "OK  notes.heic (XMP damaged, left out; original kept): unbound prefix at byte 36");
    EXPECT_TRUE(fs::exists(temp / "notes.heic"));
    EXPECT_FALSE(read_jpeg(temp / "notes.jpg").has_xmp);
    // Without deletion the JPEG still goes without it, and the line says so.
    EXPECT_EQ(BatchStep(temp.path(), {90, false}).convert_one(temp / "notes.heic").line,
              "OK  notes.heic (XMP damaged, left out): unbound prefix at byte 36");
}

// ------------------------------------------------------- what is not a photo

struct NotAFileCase {
    const char* label;
    std::function<bool(const fs::path& source)> make;  // false: cannot be made here
    const char* message_part;
};

class NotARegularFileTest : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(NotARegularFileTest, FailsAtOnceAndIsKept)
{
    TempFolder temp;
    const auto source = temp / "a.heic";
    if (!GetParam().make(source))
        GTEST_SKIP() << "cannot make " << GetParam().label << " here";

    const auto started = std::chrono::steady_clock::now();
    const auto outcome = BatchStep(temp.path(), deleting).convert_one(source);

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(outcome.converted);
    EXPECT_EQ(outcome.line.rfind("FAIL a.heic: ", 0), 0u) << outcome.line;
    EXPECT_NE(outcome.line.find(GetParam().message_part), std::string::npos) << outcome.line;
    EXPECT_TRUE(fs::exists(fs::symlink_status(source)));
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{"a.heic"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFileTest,
    ::testing::Values(
#ifndef _WIN32
        // What only POSIX has: FIFOs, device files, Unix sockets.
        NotAFileCase{"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
                     "a FIFO (named pipe), not a regular file"},
        NotAFileCase{"link_to_dev_zero",
                     [](const fs::path& p) {
                         fs::create_symlink("/dev/zero", p);
                         return true;
                     },
                     "a character device, not a regular file"},
        NotAFileCase{"socket",
                     [](const fs::path& p) {
                         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                         sockaddr_un address{};
                         address.sun_family = AF_UNIX;
                         if (p.native().size() >= sizeof address.sun_path)
                             return ::close(fd), false;
                         std::copy(p.native().begin(), p.native().end(), address.sun_path);
                         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                         ::close(fd);
                         return bound;
                     },
                     "a socket, not a regular file"},
#endif
        NotAFileCase{"folder", [](const fs::path& p) { return fs::create_directory(p); }, "Is a directory"},
        NotAFileCase{"larger_than_2_GiB",
                     [](const fs::path& p) {
                         write_bytes(p, {});
                         fs::resize_file(p, conversion::MAX_SOURCE_FILE_SIZE + 1);  // sparse: no disk used
                         return true;
                     },
                     "more than the 2 GiB this program reads"}),
    [](const auto& info) { return std::string(info.param.label); });

// --------------------------------------------------------------- long names

struct LongNameCase {
    const char* label;
    std::string stem;
    const char* ending;
};

class LongNameTest : public ::testing::TestWithParam<LongNameCase> {};

// The temporary file is named apart from the JPEG, so any JPEG name the file
// system takes can be written.
TEST_P(LongNameTest, ConvertsWhenTheJpegNameFits)
{
    TempFolder temp;
    const auto source = temp / u8((GetParam().stem + GetParam().ending).c_str());
    write_photo(source, 64);

    const auto outcome = BatchStep(temp.path(), deleting).convert_one(source);

    EXPECT_EQ(outcome.line, "OK  " + conversion::utf8_path(source.filename()));
    const auto jpeg = temp / u8((GetParam().stem + ".jpg").c_str());
    EXPECT_EQ(jpeg_width(jpeg), 64);
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{conversion::utf8_path(jpeg.filename())});
}

std::string cjk_80()
{
    std::string text;
    for (int i = 0; i < 80; ++i)
        text += "\xe5\x86\x99";  // 写, three bytes in UTF-8
    return text;
}

INSTANTIATE_TEST_SUITE_P(Names, LongNameTest,
                         ::testing::Values(LongNameCase{"source_of_255_bytes", std::string(250, 'n'), ".heic"},
                                           LongNameCase{"jpeg_of_255_bytes", std::string(251, 'n'), ".h"},
                                           LongNameCase{"cjk_80_characters", cjk_80(), ".heic"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ------------------------------------------------------------- the log line

TEST(BatchStep, LibraryMessageEndingInALineBreakGivesOneLine)
{
    TempFolder temp;
    write_photo(temp / "cut.heic", 64);
    auto bytes = read_bytes(temp / "cut.heic");
    bytes.resize(bytes.size() * 3 / 4);  // the picture's data now lies past the end
    write_bytes(temp / "cut.heic", bytes);

    const auto outcome = BatchStep(temp.path(), deleting).convert_one(temp / "cut.heic");

    EXPECT_EQ(outcome.line.rfind("FAIL cut.heic: ", 0), 0u) << outcome.line;
    EXPECT_NE(outcome.line.find("Extent in iloc box references data outside of file bounds"), std::string::npos)
        << outcome.line;
    EXPECT_EQ(outcome.line.find('\n'), std::string::npos) << outcome.line;
    EXPECT_TRUE(fs::exists(temp / "cut.heic"));
}

TEST(BatchStep, StopRequestPassesThroughAndKeepsTheSource)
{
    TempFolder temp;
    write_photo(temp / "x.heic", 64);
    std::stop_source stop;
    stop.request_stop();

    EXPECT_THROW(BatchStep(temp.path(), deleting).convert_one(temp / "x.heic", stop.get_token()),
                 conversion::ConversionStopped);
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{"x.heic"});
}

}  // namespace
