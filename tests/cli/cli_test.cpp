// heic-to-jpg-cli run as a real process: its lines, messages, exit status,
// the output modes, deletion, and a stop by signal midway.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.h"
#include "cli/console.h"
#include "conversion/files/file_io.h"
#include "conversion/heif/heif_library.h"
#include "files/scratch_mount.h"
#include "test_images.h"

namespace fs = std::filesystem;
using cli::readable_size;
using cli_test::Finished;

namespace {

const std::string program = HEIC_TO_JPG_CLI;

// A path as the program's arguments and lines carry it: UTF-8 (std::string
// paths are in the ANSI code page on Windows).
std::string utf8(const fs::path& path)
{
    return conversion::utf8_path(path);
}

Finished run_cli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    return cli_test::run(arguments);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// The summary's "Saved to: " line, before the time taken.
std::string saved_to_line(const std::string& out)
{
    const auto lines = lines_of(out);
    return lines.size() >= 2 ? lines[lines.size() - 2] : "";
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// The arguments with "TEMP" in each replaced by the test's own folder.
std::vector<std::string> in_folder(const std::vector<std::string>& arguments, const fs::path& temp)
{
    std::vector<std::string> result;
    for (std::string argument : arguments) {
        if (const auto at = argument.find("TEMP"); at != std::string::npos) {
            argument.replace(at, 4, utf8(temp));
            // The program shows a path in the system's form.
            argument = utf8(test_images::from_utf8(argument));
        }
        result.push_back(argument);
    }
    return result;
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A table row's own name, as the test's name.
struct {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
} constexpr case_name;

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        heif_library = new conversion::HeifLibrary;
        test_images::write_heic(fixture_heic(), {});
    }
    static void TearDownTestSuite()
    {
        fs::remove(fixture_heic());
        delete heif_library;
    }
    // One per process: ctest runs the tests side by side, each in a process
    // of its own, and one's tear-down must not take another's fixture.
    static fs::path fixture_heic()
    {
        return fs::temp_directory_path() / ("heic-to-jpg-cli-test-fixture-" + std::to_string(::getpid()) + ".heic");
    }

    // The folder of photos most tests use: two good photos, one that is no
    // photo at all, and a file the scan leaves alone.
    fs::path make_photos()
    {
        const fs::path folder = temp / "photos";
        fs::create_directory(folder);
        fs::copy_file(fixture_heic(), folder / "b.heif");
        fs::copy_file(fixture_heic(), folder / "A.HEIC");
        write_text(folder / "broken.heic", "not a photo");
        write_text(folder / "notes.txt", "left alone");
        return folder;
    }

    static inline conversion::HeifLibrary* heif_library = nullptr;
    test_images::TempFolder temp;
};

// "Took 1.2 s, 3.4 photos per second.", with any numbers of one decimal.
bool is_speed_line(std::string_view line)
{
    const auto literal = [&line](std::string_view text) {
        if (!line.starts_with(text))
            return false;
        line.remove_prefix(text.size());
        return true;
    };
    const auto digit = [&line] {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line.front())))
            return false;
        line.remove_prefix(1);
        return true;
    };
    const auto number = [&] {
        if (!digit())
            return false;
        while (digit()) {
        }
        return literal(".") && digit();
    };
    return literal("Took ") && number() && literal(" s, ") && number() && literal(" photos per second.") &&
           line.empty();
}

TEST_F(CliTest, RunPrintsEachPhotosLineInOrderThenTheSummary)
{
    const fs::path folder = make_photos();

    const Finished result = run_cli({utf8(folder)});

    EXPECT_EQ(result.status, 1) << "a photo failed";
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 6u) << result.out;
    EXPECT_EQ(lines[0], "OK  A.HEIC");
    EXPECT_EQ(lines[1], "OK  b.heif");
    EXPECT_EQ(lines[2].rfind("FAIL broken.heic: ", 0), 0u) << lines[2];
    EXPECT_GT(lines[2].size(), std::string("FAIL broken.heic: ").size()) << "the library's message is missing";
    EXPECT_EQ(lines[3], "Done. Converted 2 file(s), 1 failed.");
    EXPECT_EQ(lines[4], "Saved to: " + utf8(folder));
    EXPECT_TRUE(is_speed_line(lines[5])) << lines[5];
    EXPECT_EQ(result.err, "") << "no progress line where stderr is no terminal";
    // Beside the photos, which all stay; the JPEGs are whole.
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"A.HEIC", "A.jpg", "b.heif", "b.jpg", "broken.heic", "notes.txt"}));
    EXPECT_EQ(test_images::read_jpeg(folder / "A.jpg").image.width, 64);
}

TEST_F(CliTest, EveryPhotoConvertedExitsZero)
{
    const fs::path folder = make_photos();
    fs::remove(folder / "broken.heic");

    const Finished result = run_cli({utf8(folder)});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines_of(result.out).at(2), "Done. Converted 2 file(s), 0 failed.");
}

TEST_F(CliTest, ADecoderThatAbortsFailsOnlyItsPhoto)
{
#ifdef _WIN32
    GTEST_SKIP() << "no decoder process on Windows yet: there a fault inside libheif ends the run (README)";
#endif
    // libheif 1.15 fails an assertion on this file and aborts its process.
    const fs::path finding = test_images::findings_folder() / "fuzz-convert-libheif-assert-abort.heic";
    if (!fs::exists(finding))
        GTEST_SKIP() << "the finding is not here: " << finding;
    const fs::path folder = temp / "photos";
    fs::create_directory(folder);
    fs::copy_file(fixture_heic(), folder / "a.heic");
    fs::copy_file(finding, folder / "b.heic");
    fs::copy_file(fixture_heic(), folder / "c.heic");

    const Finished result = run_cli({"--delete", utf8(folder)});

    EXPECT_EQ(result.status, 1);
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 6u) << result.out;
    // libheif 1.23 refuses the file with its words: no crash to contain.
    if (lines[1].starts_with("FAIL b.heic: Invalid input: "))
        GTEST_SKIP() << "this libheif refuses the finding without aborting: " << lines[1];
    EXPECT_EQ(lines[0], "OK  a.heic");
    EXPECT_EQ(lines[1], "FAIL b.heic: the decoder crashed (SIGABRT); nothing was written");
    EXPECT_EQ(lines[2], "OK  c.heic");
    EXPECT_EQ(lines[3], "Done. Converted 2 file(s), 1 failed.");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.jpg", "b.heic", "c.jpg"}));
}

#ifndef _WIN32  // The decoder process: Linux only so far.
// The program beside the test decoder (faulty_decoder.cpp), which it then
// takes for its own: a real run with a decoder that misbehaves on demand.
fs::path program_with_faulty_decoder(const fs::path& folder)
{
    fs::create_directories(folder);
    fs::copy_file(program, folder / "heic-to-jpg-cli");
    fs::copy_file(HEIC_TO_JPG_FAULTY_DECODER, folder / "heic-to-jpg-decoder");
    return folder / "heic-to-jpg-cli";
}

struct TakenOver {
    const char* command;  // what the photo makes the test decoder do
    const char* message;  // the photo's line after its name
};

class TakenOverDecoderTest : public CliTest {
protected:
    // Runs the program with deletion on over a folder in which each photo
    // of `cases` is followed by a good one, and checks the run as a whole:
    // one FAIL line for each of them with its message, the good one after
    // it converted, every original of theirs kept, no other file left, and
    // nothing on stdout but the program's own lines.
    void run_and_check(const std::vector<TakenOver>& cases)
    {
        const fs::path folder = temp / "photos";
        fs::create_directory(folder);
        std::vector<std::string> expected_lines;
        std::vector<std::string> expected_names;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string number = std::to_string(10 + i);
            const std::string taken_over = number + "a.heic";
            write_text(folder / taken_over, cases[i].command);
            fs::copy_file(fixture_heic(), folder / (number + "b.heic"));
            expected_lines.push_back("FAIL " + taken_over + ": " + cases[i].message);
            expected_lines.push_back("OK  " + number + "b.heic");
            expected_names.push_back(taken_over);
            expected_names.push_back(number + "b.jpg");
        }
        expected_lines.push_back("Done. Converted " + std::to_string(cases.size()) + " file(s), " +
                                 std::to_string(cases.size()) + " failed.");

        const Finished result =
            cli_test::run({program_with_faulty_decoder(temp / "program").string(), "--delete", folder.string()});

        EXPECT_EQ(result.status, 1);
        auto lines = lines_of(result.out);
        ASSERT_GE(lines.size(), expected_lines.size()) << result.out;
        lines.resize(expected_lines.size());
        EXPECT_EQ(lines, expected_lines) << result.out;
        EXPECT_EQ(names_in(folder), expected_names);
    }
};

// Each answer a decoder that a photo took over might give the program
// instead of the truth: memory it must not read, sizes it must not believe,
// rows its picture does not have.
TEST_F(TakenOverDecoderTest, EachMisbehaviourFailsOnlyItsPhoto)
{
    run_and_check({
        {"UNSEALED", "the decoder handed back a picture that does not lie in memory it was lent"},
        {"TOO_SMALL", "the decoder handed back a picture that does not lie in memory it was lent"},
        {"SHRINK", "shrink: Operation not permitted; seal: Operation not permitted"},
        {"DECLARE 1000000000000000",
         "the decoder declared a picture of 1000000000000000 pixels, more than the 268-megapixel limit"},
        {"WIDE_MEMORY", "the photo needs more memory than 3 GB"},
        {"WIDE_PICTURE", "image of 134217728x1 pixels is wider or taller than the 65500 pixels a JPEG can hold"},
        {"OWN_MEMFDS", "the photo needs more memory than 3 GB"},
        {"LARGER", "the decoder handed back a picture of 307200 pixels for a photo it declared of 3072"},
        {"ROWS", "the decoder reported rows its picture does not have"},
    });
}

// A huge page whose memory the decoder takes away once it is handed over:
// reading it would end the program with SIGBUS. Huge pages are had where
// the system keeps some, or, as root, for the test.
TEST_F(TakenOverDecoderTest, AHugePageTakenAwayFailsOnlyItsPhoto)
{
    const fs::path setting = "/proc/sys/vm/nr_hugepages";
    std::string before;
    std::getline(std::ifstream(setting), before);
    if (before.empty())
        GTEST_SKIP() << "no huge pages here (" << setting << " cannot be read)";
    const bool set_here = before == "0";
    if (set_here) {
        std::ofstream(setting) << "1\n";
        std::string now;
        std::getline(std::ifstream(setting), now);
        if (now != "1") {
            std::ofstream(setting) << before << "\n";
            GTEST_SKIP() << "no huge pages here, and none can be set aside (" << setting << " is " << before
                         << "; it takes root)";
        }
    }
    run_and_check({{"HUGETLB", "the decoder handed back a picture that does not lie in memory it was lent"}});
    if (set_here)
        std::ofstream(setting) << before << "\n";
}
#endif

TEST_F(CliTest, DeleteRemovesOnlyTheConvertedPhotos)
{
    const fs::path folder = make_photos();

    const Finished result = run_cli({"--delete", utf8(folder)});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"A.jpg", "b.jpg", "broken.heic", "notes.txt"}));
}

// A photo made smaller keeps its original; one that needs nothing of the
// options goes as before.
TEST_F(CliTest, MaxSizeAndSrgbReachTheConversion)
{
    const fs::path folder = make_photos();
    fs::remove(folder / "broken.heic");

    const Finished smaller = run_cli({"--max-size", "16", "--srgb", "--delete", folder.string()});

    EXPECT_EQ(smaller.status, 0) << smaller.err;
    const auto lines = lines_of(smaller.out);
    ASSERT_GE(lines.size(), 2u) << smaller.out;
    EXPECT_EQ(lines[0], "OK  A.HEIC (resized to 16 pixels; original kept)");
    EXPECT_EQ(lines[1], "OK  b.heif (resized to 16 pixels; original kept)");
    EXPECT_EQ(test_images::read_jpeg(folder / "A.jpg").image.width, 16);

    const Finished as_they_are = run_cli({"--max-size", "16384", "--srgb", "--delete", folder.string()});

    EXPECT_EQ(as_they_are.status, 0) << as_they_are.err;
    EXPECT_EQ(lines_of(as_they_are.out).at(0), "OK  A.HEIC");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"A.jpg", "b.jpg", "notes.txt"}));
    EXPECT_EQ(test_images::read_jpeg(folder / "A.jpg").image.width, 64);
}

struct OutputCase {
    const char* name;
    std::vector<std::string> options;
    // Relative to the test's folder.
    std::string output_folder;
};

class CliOutputTest : public CliTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CliOutputTest, JpegsGoWhereTheOptionsSay)
{
    const OutputCase& given = GetParam();
#ifdef _WIN32
    if (given.output_folder.back() == ' ')
        GTEST_SKIP() << "Windows drops a blank that ends a name, where Wine keeps it";
#endif
    const fs::path folder = make_photos();
    fs::remove(folder / "broken.heic");
    std::vector<std::string> arguments = in_folder(given.options, temp.path());
    arguments.push_back(utf8(folder));
    const fs::path output = temp / given.output_folder;

    const Finished result = run_cli(arguments);

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(saved_to_line(result.out), "Saved to: " + utf8(output));
    EXPECT_TRUE(fs::is_regular_file(output / "A.jpg"));
    EXPECT_TRUE(fs::is_regular_file(output / "b.jpg"));
    if (output != folder) {
        EXPECT_FALSE(fs::exists(folder / "A.jpg"));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CliOutputTest,
                         ::testing::Values(OutputCase{"beside_the_photos", {}, "photos"},
                                           OutputCase{"subfolder", {"--subfolder"}, "photos/JPG"},
                                           OutputCase{"short_subfolder", {"-s"}, "photos/JPG"},
                                           // Made with its missing parents.
                                           OutputCase{"output_folder", {"--output", "TEMP/out/deeper"}, "out/deeper"},
                                           // Used as given: the blank stays part of the name.
                                           OutputCase{"output_with_a_blank", {"-o", "TEMP/out "}, "out "},
                                           OutputCase{"quality", {"--quality", "50"}, "photos"}),
                         case_name);

// The JPEG files under `folder`, relative to it, sorted; links are not
// followed.
std::vector<std::string> jpegs_under(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".jpg")
            found.push_back(entry.path().lexically_relative(folder).generic_string());
    std::sort(found.begin(), found.end());
    return found;
}

// Every entry under `folder`, links and folders included, relative to it.
std::vector<std::string> everything_under(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.push_back(entry.path().lexically_relative(folder).generic_string());
    std::sort(found.begin(), found.end());
    return found;
}

class CliTreeTest : public CliTest {
protected:
    // A photo library of three levels: photos at the top and two levels
    // down, a file the walk leaves alone, and a link back to the top that
    // must not be followed.
    fs::path make_tree()
    {
        const fs::path root = temp / "root";
        fs::create_directories(root / "2023" / "01");
        fs::create_directories(root / "2023" / "02");
        fs::copy_file(fixture_heic(), root / "c.heic");
        fs::copy_file(fixture_heic(), root / "2023" / "01" / "a.heic");
        fs::copy_file(fixture_heic(), root / "2023" / "02" / "b.HEIF");
        write_text(root / "2023" / "notes.txt", "left alone");
        // A link back to the top, which the walk must not follow (where
        // links can be made: not with MinGW's std::filesystem).
        std::error_code no_links;
        fs::create_directory_symlink(root, root / "2023" / "loop", no_links);
        return root;
    }
};

struct TreeCase {
    const char* name;
    std::vector<std::string> options;
    // A photo planted where the run writes its JPEGs (relative to the
    // tree), which the walk must leave alone; empty for none.
    std::string in_output_tree;
    // Relative to the test's folder.
    std::vector<std::string> jpegs;
    std::string saved_to;
};

class CliRecursiveTest : public CliTreeTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(CliRecursiveTest, WalksTheTreeInPathOrderWritingWhereTheModeSays)
{
    const TreeCase& given = GetParam();
    const fs::path root = make_tree();
    if (!given.in_output_tree.empty()) {
        fs::create_directories((root / given.in_output_tree).parent_path());
        fs::copy_file(fixture_heic(), root / given.in_output_tree);
    }
    std::vector<std::string> arguments = in_folder(given.options, temp.path());
    arguments.insert(arguments.begin(), "--recursive");
    arguments.push_back(utf8(root));

    const Finished result = run_cli(arguments);

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 6u) << result.out;
    lines.pop_back();
    // The top folder's photos first, then its folders' in path order, each
    // named by its path below the folder given.
    EXPECT_EQ(lines, (std::vector<std::string>{"OK  c.heic", "OK  2023/01/a.heic", "OK  2023/02/b.HEIF",
                                               "Done. Converted 3 file(s), 0 failed.",
                                               "Saved to: " + in_folder({given.saved_to}, temp.path()).front()}));
    // Nothing more, nowhere else: the link was not followed.
    std::vector<std::string> expected = given.jpegs;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(jpegs_under(temp.path()), expected);
    EXPECT_EQ(test_images::read_jpeg(temp / given.jpegs.front()).image.width, 64);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CliRecursiveTest,
    ::testing::Values(
        TreeCase{"beside_each_photo",
                 {},
                 "",
                 {"root/c.jpg", "root/2023/01/a.jpg", "root/2023/02/b.jpg"},
                 "each photo's folder"},
        TreeCase{"subfolder_of_each_folder",
                 {"--subfolder"},
                 "JPG/old.heic",
                 {"root/JPG/c.jpg", "root/2023/01/JPG/a.jpg", "root/2023/02/JPG/b.jpg"},
                 "a JPG folder in each photo's folder"},
        TreeCase{"mirror",
                 {"--output", "TEMP/mirror"},
                 "",
                 {"mirror/c.jpg", "mirror/2023/01/a.jpg", "mirror/2023/02/b.jpg"},
                 "TEMP/mirror"},
        TreeCase{"mirror_inside_the_tree",
                 {"-o", "TEMP/root/out"},
                 "out/old.heic",
                 {"root/out/c.jpg", "root/out/2023/01/a.jpg", "root/out/2023/02/b.jpg"},
                 "TEMP/root/out"}),
    case_name);

TEST_F(CliTreeTest, WithoutRecursiveOnlyTheFolderGivenIsConverted)
{
    const fs::path root = make_tree();

    const Finished result = run_cli({"-o", utf8(temp / "out"), utf8(root)});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(jpegs_under(temp.path()), (std::vector<std::string>{"out/c.jpg"}));
}

// Files and folders at once, in the order given, each JPEG beside its photo;
// a file given by name is converted whatever its ending, and one that is no
// photo fails as in a folder. The claims hold across the paths: the folder's
// a.heic given again, spelled otherwise, is refused.
TEST_F(CliTest, SeveralFilesAndFoldersAtOnce)
{
    fs::create_directory(temp / "trip");
    fs::copy_file(fixture_heic(), temp / "IMG_1.HEIC");
    fs::copy_file(fixture_heic(), temp / "scan.dat");
    write_text(temp / "notes.txt", "no photo");
    fs::copy_file(fixture_heic(), temp / "trip" / "b.heic");
    fs::copy_file(fixture_heic(), temp / "trip" / "a.heic");

    const Finished result = run_cli(in_folder(
        {"TEMP/IMG_1.HEIC", "TEMP/scan.dat", "TEMP/notes.txt", "TEMP/trip", "TEMP/./trip/a.heic"}, temp.path()));

    EXPECT_EQ(result.status, 1);
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 9u) << result.out;
    EXPECT_EQ(lines[0], "OK  IMG_1.HEIC");
    EXPECT_EQ(lines[1], "OK  scan.dat");
    EXPECT_EQ(lines[2].rfind("FAIL notes.txt: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "OK  a.heic");
    EXPECT_EQ(lines[4], "OK  b.heic");
    EXPECT_EQ(lines[5], "FAIL a.heic: a.jpg was already written from a.heic in this run; not converted over it");
    EXPECT_EQ(lines[6], "Done. Converted 4 file(s), 2 failed.");
    EXPECT_EQ(lines[7], "Saved to: each photo's folder");
    EXPECT_EQ(jpegs_under(temp.path()), (std::vector<std::string>{"IMG_1.jpg", "scan.jpg", "trip/a.jpg", "trip/b.jpg"}));
}

// Into one --output folder, the photos of several paths share one set of
// claims: a second x.jpg is refused, never written over the first.
TEST_F(CliTest, SeveralPathsIntoOneOutputFolderShareItsClaims)
{
    for (const char* folder : {"one", "two"}) {
        fs::create_directory(temp / folder);
        fs::copy_file(fixture_heic(), temp / folder / "x.heic");
    }

    const Finished result = run_cli(in_folder({"-o", "TEMP/out", "TEMP/one", "TEMP/two/x.heic"}, temp.path()));

    EXPECT_EQ(result.status, 1);
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    lines.pop_back();
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "OK  x.heic", "FAIL x.heic: x.jpg was already written from x.heic in this run; not converted over it",
                  "Done. Converted 1 file(s), 1 failed.", "Saved to: " + utf8(temp / "out")}));
}

// A tree with "Trip" and "trip" mirrored onto a card, where the two are one
// folder: one photo converts, the other is refused and kept, however the
// run's output folders are spelled.
TEST_F(CliTest, FoldersDifferingInCaseOntoACardKeepTheSecondPhoto)
{
    std::string why_not;
    const auto card = test_mounts::ScratchMount::make(test_mounts::FileSystem::exfat, why_not);
    if (!card)
        GTEST_SKIP() << test_mounts::name_of(test_mounts::FileSystem::exfat) << ": " << why_not;
    for (const char* folder : {"Trip", "trip"}) {
        fs::create_directories(temp / "tree" / folder);
        fs::copy_file(fixture_heic(), temp / "tree" / folder / "1.heic");
    }

    const Finished result =
        run_cli({"--recursive", "--delete", "-o", (card->root() / "out").string(), (temp / "tree").string()});

    EXPECT_EQ(result.status, 1) << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    lines.pop_back();
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "OK  Trip/1.heic",
                  "FAIL trip/1.heic: 1.jpg was already written from Trip/1.heic in this run; not converted over it",
                  "Done. Converted 1 file(s), 1 failed.", "Saved to: " + (card->root() / "out").string()}));
    EXPECT_EQ(everything_under(temp / "tree"), (std::vector<std::string>{"Trip", "trip", "trip/1.heic"}));
    EXPECT_EQ(jpegs_under(card->root()).size(), 1u);
}

struct DryRunCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> lines;
};

class CliDryRunTest : public CliTreeTest, public ::testing::WithParamInterface<DryRunCase> {};

// A dry run lists what the run would write and delete, and changes
// nothing: no JPEG, no output folder, no photo deleted.
TEST_P(CliDryRunTest, ListsAndTouchesNothing)
{
    const fs::path root = make_tree();
    const auto before = everything_under(temp.path());
    std::vector<std::string> arguments = in_folder(GetParam().options, temp.path());
    arguments.push_back(utf8(root));

    const Finished result = run_cli(arguments);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(lines_of(result.out), in_folder(GetParam().lines, temp.path()));
    EXPECT_EQ(everything_under(temp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CliDryRunTest,
    ::testing::Values(DryRunCase{"mirror_with_delete",
                                 {"-r", "--dry-run", "--delete", "-o", "TEMP/mirror"},
                                 {"would write TEMP/mirror/c.jpg", "would delete TEMP/root/c.heic",
                                  "would write TEMP/mirror/2023/01/a.jpg", "would delete TEMP/root/2023/01/a.heic",
                                  "would write TEMP/mirror/2023/02/b.jpg", "would delete TEMP/root/2023/02/b.HEIF"}},
                      DryRunCase{"subfolder",
                                 {"-n", "-s", "-r"},
                                 {"would write TEMP/root/JPG/c.jpg", "would write TEMP/root/2023/01/JPG/a.jpg",
                                  "would write TEMP/root/2023/02/JPG/b.jpg"}},
                      DryRunCase{"one_folder", {"-n"}, {"would write TEMP/root/c.jpg"}}),
    case_name);

TEST_F(CliTest, QualityReachesTheEncoder)
{
    const fs::path folder = make_photos();
    fs::remove(folder / "broken.heic");
    ASSERT_EQ(run_cli({"-q", "50", "-o", utf8(temp / "low"), utf8(folder)}).status, 0);
    ASSERT_EQ(run_cli({"-q", "100", "-o", utf8(temp / "high"), utf8(folder)}).status, 0);

    EXPECT_LT(fs::file_size(temp / "low" / "A.jpg"), fs::file_size(temp / "high" / "A.jpg"));
}

TEST_F(CliTest, QualityWithALeadingZeroIsDecimal)
{
    const fs::path folder = make_photos();
    fs::remove(folder / "broken.heic");
    // C would read 070 as 56.
    ASSERT_EQ(run_cli({"-q", "070", "-o", utf8(temp / "leading_zero"), utf8(folder)}).status, 0);
    ASSERT_EQ(run_cli({"-q", "70", "-o", utf8(temp / "seventy"), utf8(folder)}).status, 0);
    ASSERT_EQ(run_cli({"-q", "56", "-o", utf8(temp / "octal"), utf8(folder)}).status, 0);

    const auto bytes = [](const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_EQ(bytes(temp / "leading_zero" / "A.jpg"), bytes(temp / "seventy" / "A.jpg"));
    EXPECT_NE(bytes(temp / "leading_zero" / "A.jpg"), bytes(temp / "octal" / "A.jpg"));
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    // What stderr starts with.
    std::string message;
};

class CliRefusedTest : public CliTest, public ::testing::WithParamInterface<RefusedCase> {};

// Every refusal exits 2, says why on stderr, prints nothing on stdout and
// writes nothing.
TEST_P(CliRefusedTest, ExitsTwoWithTheMessage)
{
    const RefusedCase& given = GetParam();
    const fs::path folder = make_photos();
    fs::create_directory(temp / "empty");
    write_text(temp / "a file", "");

    const Finished result = run_cli(in_folder(given.arguments, temp.path()));

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    const std::string message = in_folder({given.message}, temp.path()).front();
    EXPECT_EQ(result.err.substr(0, message.size()), message) << result.err;
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"A.HEIC", "b.heif", "broken.heic", "notes.txt"}));
}

const std::string missing = "Cannot read 'TEMP/nowhere': No such file or directory\n";

INSTANTIATE_TEST_SUITE_P(
    Usage, CliRefusedTest,
    ::testing::Values(RefusedCase{"no_path", {}, "PATH is required"},
                      RefusedCase{"quality_too_low", {"-q", "49", "TEMP/photos"}, "--quality: Value 49 not in range"},
                      RefusedCase{"quality_too_high", {"--quality", "101", "TEMP/photos"}, "--quality: Value 101"},
                      RefusedCase{"quality_not_a_number", {"--quality", "high", "TEMP/photos"}, "--quality"},
                      // Decimal digits only: C's other forms of an integer, a
                      // sign, a fraction or a blank are typos here.
                      RefusedCase{"quality_hexadecimal",
                                  {"--quality", "0x5a", "TEMP/photos"},
                                  "--quality: Value 0x5a is not a whole number in decimal digits\n"},
                      RefusedCase{"quality_binary", {"-q", "0b1", "TEMP/photos"}, "--quality: Value 0b1 is not"},
                      RefusedCase{"quality_plus_sign", {"-q", "+90", "TEMP/photos"}, "--quality: Value +90 is not"},
                      RefusedCase{"quality_minus_sign", {"-q", "-90", "TEMP/photos"}, "--quality: Value -90 is not"},
                      RefusedCase{"quality_fraction", {"-q", "90.0", "TEMP/photos"}, "--quality: Value 90.0 is not"},
                      RefusedCase{"quality_exponent", {"-q", "9e1", "TEMP/photos"}, "--quality: Value 9e1 is not"},
                      RefusedCase{"quality_leading_blank", {"-q", " 90", "TEMP/photos"}, "--quality: Value  90 is not"},
                      RefusedCase{"quality_trailing_blank", {"-q", "90 ", "TEMP/photos"}, "--quality: Value 90  is not"},
                      RefusedCase{"quality_empty", {"-q", "", "TEMP/photos"}, "--quality: Value  is not"},
                      RefusedCase{"quality_past_int",
                                  {"-q", "99999999999999999999", "TEMP/photos"},
                                  "--quality: Value 99999999999999999999 not in range"},
                      RefusedCase{"max_size_too_small", {"--max-size", "15", "TEMP/photos"},
                                  "--max-size: Value 15 not in range 16 to 16384"},
                      RefusedCase{"max_size_too_large", {"--max-size", "16385", "TEMP/photos"},
                                  "--max-size: Value 16385 not in range"},
                      RefusedCase{"max_size_hexadecimal", {"--max-size", "0x800", "TEMP/photos"},
                                  "--max-size: Value 0x800 is not a whole number in decimal digits"},
                      RefusedCase{"output_and_subfolder",
                                  {"--subfolder", "-o", "TEMP/out", "TEMP/photos"},
                                  "--output excludes --subfolder"},
                      RefusedCase{"unknown_option", {"--recurse", "TEMP/photos"}, "The following argument"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Folders, CliRefusedTest,
    ::testing::Values(RefusedCase{"missing_folder", {"TEMP/nowhere"}, missing},
                      // Checked before anything is converted, wherever it stands.
                      RefusedCase{"one_of_several_missing", {"TEMP/photos", "TEMP/nowhere"}, missing},
                      RefusedCase{"missing_while_walking", {"-r", "TEMP/photos", "TEMP/nowhere"}, missing},
                      RefusedCase{"empty_text", {""}, "Cannot read '': No such file or directory\n"},
                      RefusedCase{"blanks_only", {" \t "}, "Cannot read ' \\t ': No such file or directory\n"},
                      RefusedCase{"no_photos", {"TEMP/empty"}, "No .heic/.heif files were found in that folder.\n"},
                      RefusedCase{"empty_output", {"-o", "", "TEMP/photos"}, "Please choose an output folder.\n"},
                      // Checked in the window's order: the source first.
                      RefusedCase{"empty_output_and_missing_folder", {"-o", "", "TEMP/nowhere"}, missing},
                      RefusedCase{"output_under_a_file",
                                  {"-o", "TEMP/a file/out", "TEMP/photos"},
                                  "Cannot create the output folder"}),
    case_name);

TEST_F(CliTest, SourceFolderFollowsTheWindowsWhiteSpaceRule)
{
    const fs::path folder = make_photos();
    fs::remove(folder / "broken.heic");
#ifndef _WIN32  // Windows drops a blank that ends a name: there is no such folder there.
    // A folder whose own name ends in a blank is used as it stands...
    const fs::path blank_named = temp / "photos ";
    fs::copy(folder, blank_named);

    const Finished as_it_stands = run_cli({utf8(blank_named)});

    ASSERT_EQ(as_it_stands.status, 0) << as_it_stands.err;
    EXPECT_TRUE(fs::exists(blank_named / "A.jpg"));
    EXPECT_FALSE(fs::exists(folder / "A.jpg"));
#endif

    // ... and a path with white space around it that names none is trimmed.
    const Finished trimmed = run_cli({" \t" + utf8(folder) + "\n "});

    ASSERT_EQ(trimmed.status, 0) << trimmed.err;
    EXPECT_EQ(saved_to_line(trimmed.out), "Saved to: " + utf8(folder));
    EXPECT_TRUE(fs::exists(folder / "A.jpg"));
}

TEST_F(CliTest, HelpAndVersion)
{
    const Finished help = run_cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* part : {"Usage: heic-to-jpg-cli [OPTIONS] PATH...", "--output DIR", "--subfolder",
                             "--quality 50..100", "--delete", "--recursive", "--dry-run", "--no-hdr", "--max-size N",
                             "--srgb", "--version",
                             "Exit status"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << " is not in:\n" << help.out;
    EXPECT_EQ(run_cli({"-h"}).out, help.out);

    const Finished version = run_cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "heic-to-jpg-cli " HEIC_TO_JPG_VERSION "\n");
}

TEST_F(CliTest, ProgressShowsOnlyOnATerminal)
{
#ifdef _WIN32
    GTEST_SKIP() << "the tests have no pseudo-terminal on Windows";
#endif
    const fs::path folder = make_photos();

    cli_test::ChildProcess child({program, utf8(folder)}, cli_test::ChildProcess::Stderr::terminal);
    const Finished result = child.finish();

    EXPECT_EQ(result.status, 1);
    // The bytes of the photos done before each, of the whole run's.
    const std::string total = readable_size(2 * fs::file_size(fixture_heic()) + fs::file_size(folder / "broken.heic"));
    const std::string two_done = readable_size(2 * fs::file_size(fixture_heic()));
    for (const std::string& part : {"Converting 1 of 3, 0 B of " + total + "...",
                                    "Converting 3 of 3, " + two_done + " of " + total + "..."})
        EXPECT_NE(result.err.find(part), std::string::npos) << part << " is not in " << result.err;
    // Wiped before the summary: nothing of it is left on the line.
    EXPECT_EQ(result.err.substr(result.err.size() - 4), "\r\x1b[K");
    EXPECT_EQ(lines_of(result.out).size(), 6u) << "stdout is the same with or without the terminal";
}

TEST(ReadableSize, RoundsToOneDecimalWithoutPrintingAThousand)
{
    EXPECT_EQ(readable_size(0), "0 B");
    EXPECT_EQ(readable_size(999), "999 B");
    EXPECT_EQ(readable_size(1000), "1.0 kB");
    EXPECT_EQ(readable_size(999'949), "999.9 kB");
    // Would print as "1000.0 kB".
    EXPECT_EQ(readable_size(999'950), "1.0 MB");
    EXPECT_EQ(readable_size(310'500'000), "310.5 MB");
    EXPECT_EQ(readable_size(18'446'744'073'709'551'615u), "18.4 EB");
}

#ifndef _WIN32
// POSIX signals (Windows has none; its Ctrl+C ends the program at once, see
// README).
struct StopCase {
    const char* name;
    int signal;
    int status;
};

class CliStopTest : public CliTest, public ::testing::WithParamInterface<StopCase> {};

// Stopped midway with deletion on: the run ends at its next safe point, says
// so, and every photo is still there, as its source or as a whole JPEG; no
// temporary file is left.
TEST_P(CliStopTest, StopsAtTheNextSafePointLosingNothing)
{
    constexpr int photos = 40;
    const fs::path folder = temp / "photos";
    fs::create_directory(folder);
    test_images::write_heic(temp / "large.heic", {.width = 1024, .height = 768});
    for (int i = 0; i < photos; ++i)
        fs::copy_file(temp / "large.heic", folder / ("IMG_" + std::to_string(100 + i) + ".heic"));

    cli_test::ChildProcess child({program, "--delete", utf8(folder)});
    ASSERT_TRUE(child.wait_for_lines(1));
    child.send(GetParam().signal);
    const Finished result = child.finish();

    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err, "Stopped.\n");
    const auto lines = lines_of(result.out);
    EXPECT_LT(lines.size(), static_cast<std::size_t>(photos)) << "the run went on to its end";
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("OK  IMG_", 0), 0u) << "no summary, and no photo failed: " << line;
    for (int i = 0; i < photos; ++i) {
        const std::string stem = "IMG_" + std::to_string(100 + i);
        const bool converted = std::find(lines.begin(), lines.end(), "OK  " + stem + ".heic") != lines.end();
        if (converted) {
            EXPECT_NO_THROW(test_images::read_jpeg(folder / (stem + ".jpg"))) << stem;
            EXPECT_FALSE(fs::exists(folder / (stem + ".heic"))) << stem;
        } else {
            EXPECT_TRUE(fs::exists(folder / (stem + ".heic"))) << stem << " was lost";
            EXPECT_FALSE(fs::exists(folder / (stem + ".jpg"))) << stem << " has a JPEG but no line";
        }
    }
    for (const auto& name : names_in(folder))
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopTest,
                         ::testing::Values(StopCase{"ctrl_c", SIGINT, 130}, StopCase{"sigterm", SIGTERM, 143},
                                           StopCase{"sighup", SIGHUP, 129}),
                         case_name);
#endif

// The exit statuses as rows of (status, when), with white space folded.
using StatusTable = std::vector<std::pair<std::string, std::string>>;

std::string folded(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!result.empty() && result.back() != ' ')
                result += ' ';
        } else {
            result += c;
        }
    }
    if (!result.empty() && result.back() == ' ')
        result.pop_back();
    return result;
}

std::string read_text(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// --help's footer: "  {status}  {when}", continued on indented lines.
StatusTable help_statuses(const std::string& help)
{
    StatusTable rows;
    const std::string heading = "Exit status:\n";
    const auto at = help.find(heading);
    if (at == std::string::npos)
        return rows;
    for (const auto& line : lines_of(help.substr(at + heading.size()))) {
        if (line.rfind("   ", 0) == 0 && !rows.empty()) {
            rows.back().second += " " + line;
        } else if (const auto gap = line.find("  ", 2); line.rfind("  ", 0) == 0 && gap != std::string::npos) {
            rows.emplace_back(line.substr(2, gap - 2), line.substr(gap));
        } else {
            break;
        }
    }
    for (auto& [status, when] : rows)
        when = folded(when);
    return rows;
}

// The README's table: "| {status} | {when} |".
StatusTable readme_statuses(const std::string& readme)
{
    StatusTable rows;
    const std::string heading = "| Exit status | When |\n| --- | --- |\n";
    const auto at = readme.find(heading);
    if (at == std::string::npos)
        return rows;
    for (const auto& line : lines_of(readme.substr(at + heading.size()))) {
        if (line.rfind("| ", 0) != 0)
            break;
        const auto middle = line.find(" | ");
        rows.emplace_back(folded(line.substr(2, middle - 2)), folded(line.substr(middle + 3, line.size() - middle - 5)));
    }
    return rows;
}

// The man page's section: ".TP", ".B {status}", then the text up to the
// next paragraph, without the roff markup.
StatusTable man_statuses(const std::string& page)
{
    const auto plain = [](std::string line) {
        for (const char* font : {"\\fI", "\\fR", "\\fB"})
            for (std::size_t at; (at = line.find(font)) != std::string::npos;)
                line.erase(at, 3);
        if (line.rfind(".I ", 0) == 0 || line.rfind(".B ", 0) == 0)
            line.erase(0, 3);
        return line;
    };
    StatusTable rows;
    const std::string heading = ".SH EXIT STATUS\n";
    const auto at = page.find(heading);
    if (at == std::string::npos)
        return rows;
    bool status_next = false;
    for (const auto& line : lines_of(page.substr(at + heading.size()))) {
        if (line.rfind(".SH", 0) == 0)
            break;
        if (line == ".TP")
            status_next = true;
        else if (std::exchange(status_next, false))
            rows.emplace_back(plain(line), "");
        else if (!rows.empty())
            rows.back().second.append(" ").append(plain(line));  // not " " + ...: a GCC 12 -Wrestrict false alarm
    }
    for (auto& [status, when] : rows)
        when = folded(when);
    return rows;
}

TEST_F(CliTest, ExitStatusesAreTheSameInHelpReadmeAndManPage)
{
    const StatusTable help = help_statuses(run_cli({"--help"}).out);
    const StatusTable readme = readme_statuses(read_text(fs::path(HEIC_TO_JPG_SOURCE_DIR) / "README.md"));
    const StatusTable man = man_statuses(read_text(fs::path(HEIC_TO_JPG_SOURCE_DIR) / "packaging/heic-to-jpg-cli.1"));

    const std::vector<std::string> statuses = {"0", "1", "2", "128 + signal"};
    std::vector<std::string> help_keys;
    for (const auto& row : help)
        help_keys.push_back(row.first);
    EXPECT_EQ(help_keys, statuses);
    EXPECT_EQ(readme, help);
    EXPECT_EQ(man, help);
    ASSERT_GE(help.size(), 2u);
    EXPECT_NE(help[1].second.find("standard output cannot be written"), std::string::npos) << help[1].second;
}

struct NameCase {
    const char* name;
    // A part of a file name, raw, and as the lines show it.
    std::string raw;
    std::string shown;
    // Whether Windows allows it in a file's name.
    bool windows_name = false;
};

class CliNameTest : public CliTest, public ::testing::WithParamInterface<NameCase> {};

// Whatever a name holds, each line stays one line and reads back to the one
// name: its photo's line, a message naming it, and the summary naming the
// folder.
TEST_P(CliNameTest, NamesAreShownEscapedOnOneLine)
{
    const NameCase& given = GetParam();
#ifdef _WIN32
    if (!given.windows_name)
        GTEST_SKIP() << "Windows allows no control character, backslash or invalid UTF-8 in a name";
#endif
    const fs::path folder = temp / test_images::from_utf8("photos " + given.raw);
    fs::create_directory(folder);
    // Both have the same JPEG's name: the second is refused, naming the
    // first in its message. 'H' comes before 'h'.
    fs::copy_file(fixture_heic(), folder / test_images::from_utf8("x" + given.raw + ".HEIF"));
    fs::copy_file(fixture_heic(), folder / test_images::from_utf8("x" + given.raw + ".heic"));

    const Finished result = run_cli({utf8(folder)});

    EXPECT_EQ(result.status, 1);
    const std::string name = "x" + given.shown;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{"OK  " + name + ".HEIF",
                                               "FAIL " + name + ".heic: " + name + ".jpg was already written from " +
                                                   name + ".HEIF in this run; not converted over it",
                                               "Done. Converted 1 file(s), 1 failed.",
                                               "Saved to: " + utf8(temp / "photos ") + given.shown}));

    // A message on stderr, from the system, naming a path.
    write_text(temp / "a file", "");
    const Finished refused = run_cli({"-o", utf8(temp / "a file") + "/out" + given.raw, utf8(folder)});

    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "Cannot create the output folder '" + utf8(temp / "a file/out") + given.shown + "': Not a directory\n");
}

INSTANTIATE_TEST_SUITE_P(
    Controls, CliNameTest,
    ::testing::Values(NameCase{"line_feed_forging_a_line", "\nOK  forged", "\\nOK  forged"},
                      NameCase{"carriage_return", "a\rb", "a\\rb"}, NameCase{"tab", "a\tb", "a\\tb"},
                      NameCase{"terminal_escape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
                      NameCase{"delete", "a\x7f", "a\\x7f", true},
                      // U+0085 NEL and U+009B CSI, the C1 controls in UTF-8.
                      NameCase{"c1_controls", "a\xc2\x85\xc2\x9b", "a\\u0085\\u009b", true},
                      NameCase{"line_separator", "a\xe2\x80\xa8", "a\\u2028", true},
                      // A stray continuation, a lead byte cut short, an
                      // overlong '/', a surrogate, each byte on its own.
                      NameCase{"invalid_utf8", "\x80\xc3 \xc0\xaf \xed\xa0\x80",
                               "\\x80\\xc3 \\xc0\\xaf \\xed\\xa0\\x80"},
                      // The escape character itself, so that no escape is
                      // ambiguous.
                      NameCase{"backslash", "a\\nb\\", "a\\\\nb\\\\"},
                      // Printable text, in any script, is left as it is.
                      NameCase{"utf8_text", "caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x93\xb7",
                               "caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x93\xb7", true}),
    case_name);

TEST_F(CliTest, UsageErrorsShowTheArgumentsEscaped)
{
    const Finished result = run_cli({"-q", "b\nforged\x1b[2J", "a"});

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "--quality: Value b\\nforged\\x1b[2J is not a whole number in decimal digits\n"
                          "Run with --help for more information.\n");

    const Finished missing = run_cli({"b\nforged\x1b[2J"});

    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "Cannot read 'b\\nforged\\x1b[2J': No such file or directory\n");
}

struct BrokenOutputCase {
    const char* name;
    cli_test::ChildProcess::Stdout stdout_kind;
    std::string system_words;
};

class CliBrokenOutputTest : public CliTest, public ::testing::WithParamInterface<BrokenOutputCase> {};

// The lines are the run's report: once one cannot be written, the run stops
// before deleting anything more or starting another photo, says why, and
// exits 1. The first photo was converted and deleted before its line failed;
// its JPEG is whole. Those in flight beside it may have been converted, but
// their originals stay.
TEST_P(CliBrokenOutputTest, StopsBeforeTheNextPhoto)
{
#ifdef _WIN32
    if (GetParam().stdout_kind == cli_test::ChildProcess::Stdout::full_device)
        GTEST_SKIP() << "Windows has no full device";
#endif
    const fs::path folder = temp / "photos";
    fs::create_directory(folder);
    for (const char* name : {"IMG_1.heic", "IMG_2.heic", "IMG_3.heic"})
        fs::copy_file(fixture_heic(), folder / name);

    cli_test::ChildProcess child({program, "--delete", utf8(folder)}, cli_test::ChildProcess::Stderr::pipe,
                                 GetParam().stdout_kind);
    const Finished result = child.finish();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Stopped: cannot write to standard output: " + GetParam().system_words + "\n");
    auto names = names_in(folder);
    for (const char* beside : {"IMG_2.jpg", "IMG_3.jpg"}) {
        if (std::erase(names, beside) > 0) {
            EXPECT_EQ(test_images::read_jpeg(folder / beside).image.width, 64);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.heic", "IMG_3.heic"}));
    EXPECT_EQ(test_images::read_jpeg(folder / "IMG_1.jpg").image.width, 64);
}

INSTANTIATE_TEST_SUITE_P(Streams, CliBrokenOutputTest,
                         ::testing::Values(BrokenOutputCase{"full_disk", cli_test::ChildProcess::Stdout::full_device,
                                                            "No space left on device"},
                                           // As `heic-to-jpg-cli ... | head -0` where SIGPIPE is ignored.
                                           BrokenOutputCase{"closed_pipe", cli_test::ChildProcess::Stdout::closed_pipe,
#ifdef _WIN32
                                                            // The C runtime's words for ERROR_NO_DATA.
                                                            "Invalid argument"}),
#else
                                                             "Broken pipe"}),
#endif
                         case_name);

}  // namespace
