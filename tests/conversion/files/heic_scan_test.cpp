/*
 * Checks which names count as HEIC sources and what the folder scan returns for them. The name
 * tests feed single strings to is_heic_name, one parameterised case each. The scan tests build a
 * small temporary folder, call find_heic_files on it and compare the whole list, so that order,
 * spelling and left-out entries all count. The files hold no image data, since the scan is
 * expected to go by names.
 */
#include "conversion/files/heic_scan.h"
#include "conversion/files/file_io.h"

#include "test_images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string_view>

namespace {

using conversion::find_heic_files;
using conversion::is_heic_name;
using test_images::TempFolder;

struct NameCase {
    const char* name;
    bool is_source;
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, EndingDecidesAloneIgnoringAsciiCase)
{
    EXPECT_EQ(is_heic_name(GetParam().name), GetParam().is_source) << GetParam().name;
}

// The cases are named by index because test names may not hold dots, spaces or non-ASCII letters.
// The last literal is split in two because a hex escape takes in every hex digit after it, and
// "\xb0C" would swallow the C.
INSTANTIATE_TEST_SUITE_P(Names, NameTest,
                         ::testing::Values(NameCase{"a.HEIC", true}, NameCase{"b.heic", true}, NameCase{"c.Heif", true},
                                           NameCase{"d.HEIF", true}, NameCase{"e.heIF", true}, NameCase{".heic", true},
                                           NameCase{"._IMG_0001.HEIC", true}, NameCase{"photo.heic.bak", false},
                                           NameCase{"photo.heics", false}, NameCase{"photo.jpg", false},
                                           NameCase{"heic", false}, NameCase{"", false},
                                           // Look-alikes that Unicode lower-casing does not turn into ".heic".
                                           NameCase{"x.h\xc3\xa9ic", false},                 // é
                                           NameCase{"x.\xef\xbc\xa8\xef\xbc\xa5IC", false},  // full-width HE
                                           NameCase{"x.HE\xc4\xb0"
                                                    "C",
                                                    false}),  // dotted capital I
                         [](const auto& info) { return std::to_string(info.index); });

void touch(const std::filesystem::path& path)
{
    std::ofstream(path) << "x";
}

TEST(FindHeicFiles, SortsByCodePointAndJoinsToTheFolderAsGiven)
{
    // Code point order is not number order: after "IMG_1" come space (0x20), dot (0x2E) and "0"
    // (0x30), so "IMG_1 (2)" precedes "IMG_1", then "IMG_10" precedes "IMG_2". Capitals come
    // before small letters, and é (U+00E9) follows b.
    TempFolder temp;
    for (const char* name : {"b.heic", "A.heic", "a.heic", "IMG_2.heic", "IMG_10.heic", "IMG_1 (2).heic", "IMG_1.heic",
                             "Z.HEIF", "notes.txt", "photo.jpg", "\xc3\xa9t\xc3\xa9.heic"})
        touch(temp / test_images::from_utf8(name));
    // A folder whose names ignore case (Windows, macOS) has one of A.heic and a.heic.
    const bool one_of_a = std::filesystem::equivalent(temp / "A.heic", temp / "a.heic");

    // A relative folder stays relative: nothing is made absolute or normalised.
    const auto cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back straight after the scan,
    // before anything is compared.
    std::filesystem::current_path(temp.path());
    const auto files = find_heic_files("./.");
    std::filesystem::current_path(cwd);

    // Compared as text, since path equality would overlook a doubled separator. An entry has to
    // read "././A.heic", with both dots kept.
    std::vector<std::string> listed;
    for (const auto& file : files)
        listed.push_back(conversion::utf8_path(file));
    std::vector<std::string> expected;
    for (const char* name : {"A.heic", "IMG_1 (2).heic", "IMG_1.heic", "IMG_10.heic", "IMG_2.heic", "Z.HEIF", "a.heic",
                             "b.heic", "\xc3\xa9t\xc3\xa9.heic"})
        if (!(one_of_a && name == std::string_view("a.heic")))
            expected.push_back(conversion::utf8_path(std::filesystem::path("./.") / test_images::from_utf8(name)));
    EXPECT_EQ(listed, expected);
}

TEST(FindHeicFiles, ListsFoldersAndHiddenEntriesByNameButNeverEntersSubfolders)
{
    TempFolder temp;
    std::filesystem::create_directory(temp / "Album.HEIC");
    touch(temp / "Album.HEIC" / "inner.heic");
    std::filesystem::create_directory(temp / "sub");
    touch(temp / "sub" / "deep.heic");
    touch(temp / "._IMG_0001.HEIC");
    // The link's target does not exist, so it is listed only if the scan never asks for the
    // target. Where links cannot be made, it is not expected.
    const bool link = test_images::try_create_symlink(temp / "missing", temp / "link.heif");

    const auto files = find_heic_files(temp.path());
    std::vector<std::filesystem::path> expected{temp / "._IMG_0001.HEIC", temp / "Album.HEIC"};
    if (link)
        expected.push_back(temp / "link.heif");
    EXPECT_EQ(files, expected);
}

TEST(FindHeicFiles, EmptyOrUnrelatedFolderGivesEmptyList)
{
    TempFolder temp;
    EXPECT_TRUE(find_heic_files(temp.path()).empty());
    touch(temp / "photo.jpg");
    EXPECT_TRUE(find_heic_files(temp.path()).empty());
}

TEST(FindHeicFiles, FolderThatCannotBeListedFailsWithTheSystemsMessage)
{
    TempFolder temp;
    touch(temp / "file.heic");
    // The first folder was never made and the second is a plain file, which gives the two
    // different messages accepted below.
    for (const auto& folder : {temp / "vanished", temp / "file.heic"}) {
        try {
            find_heic_files(folder);
            // Does not end the test, so the second folder is still tried.
            ADD_FAILURE() << "no error for " << folder;
        } catch (const std::filesystem::filesystem_error& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.find("No such file or directory") != std::string::npos ||
                        message.find("Not a directory") != std::string::npos)
                << message;
        }
    }
}

}  // namespace
