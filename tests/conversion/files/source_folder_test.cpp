/*
 * Pins down how a piece of text becomes a source folder, in two layers. A parameterised suite
 * hands literal strings to the trimming function and compares the bytes that come back, so it
 * needs no disk. The second test makes real folders under a temporary one and asks for them by
 * their exact text, by padded text and by text that leads nowhere.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "conversion/files/source_folder.h"
#include "test_images.h"

namespace {

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

class TrimWhiteSpaceTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpaceTest, RemovesWhatQtTrimmedRemoves)
{
    EXPECT_EQ(conversion::trim_white_space(GetParam().text), GetParam().trimmed);
}

// The lambda turns each case's name into the test's suffix, so names must be unique and hold only
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Texts, TrimWhiteSpaceTest,
                         ::testing::Values(TrimCase{"empty", "", ""}, TrimCase{"blanks_only", " \t\r\n\v\f ", ""},
                                           TrimCase{"ascii_around", "\t /photos \n", "/photos"},
                                           TrimCase{"inner_blanks_stay", " /my photos/2024 ", "/my photos/2024"},
                                           // No-break space, ideographic space, line separator, NEL.
                                           TrimCase{"unicode_spaces", "\u00A0\u3000/fotos\u2028\u0085", "/fotos"},
                                           // Not white space: zero-width space, and an accented letter.
                                           TrimCase{"zero_width_space_stays", "\u200B/x\u200B", "\u200B/x\u200B"},
                                           TrimCase{"accented_letters_stay", " \u00E9t\u00E9 ", "\u00E9t\u00E9"},
                                           TrimCase{"invalid_utf8_stays", " \xff/x\xc3 ", "\xff/x\xc3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExistingSourceFolderTest, TakesTheTextAsItStandsThenTrimmed)
{
    test_images::TempFolder temp;
    const auto plain = temp / "photos";
    const auto blank_named = temp / " photos ";
    std::filesystem::create_directory(plain);
    std::filesystem::create_directory(blank_named);

    EXPECT_EQ(conversion::existing_source_folder(plain.string()), plain);
    // Trimming first would lose this folder: its path would end in "/ photos", without the last
    // blank, and no such folder exists.
    EXPECT_EQ(conversion::existing_source_folder(blank_named.string()), blank_named) << "its own blanks";
    // Built by appending: GCC 12 warns wrongly (-Wrestrict) about "text" + string.
    EXPECT_EQ(conversion::existing_source_folder(std::string("\t").append(plain.string()).append(" \n")), plain);
    EXPECT_EQ(conversion::existing_source_folder(std::string(" ").append((temp / "nowhere").string())), std::nullopt);
    EXPECT_EQ(conversion::existing_source_folder(""), std::nullopt);
    // Blanks alone trim down to the empty text, which names no folder either.
    EXPECT_EQ(conversion::existing_source_folder("   "), std::nullopt);
}

}  // namespace
