// A source another program holds open when it is to be deleted (Windows):
// where that program lets no one delete it or is writing to it, the original
// stays and its line says why in Windows' words; where it lets it be deleted,
// it goes.

#include "conversion/batch_step.h"
#include "conversion/conversion_error.h"
#include "conversion/files/checked_deletion.h"
#include "conversion/files/file_io.h"
#include "conversion/heif/heif_library.h"
#include "conversion/windows/unique_handle.h"
#include "conversion/windows/windows_error.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using conversion::windows::UniqueHandle;
using test_images::TempFolder;

const conversion::HeifLibrary heif_library;
// The system's text for ERROR_SHARING_VIOLATION ("The process cannot access
// the file because it is being used by another process."; Wine's is shorter).
const std::string sharing_violation = conversion::windows::windows_error(ERROR_SHARING_VIOLATION).message();

struct Holder {
    const char* label;
    DWORD access;
    DWORD sharing;
    bool deleted;
};

UniqueHandle hold(const fs::path& path, const Holder& holder)
{
    return UniqueHandle(::CreateFileW(path.c_str(), holder.access, holder.sharing, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

class HeldSourceTest : public ::testing::TestWithParam<Holder> {};

TEST_P(HeldSourceTest, DeletedOnlyWhereTheHolderAllowsIt)
{
    TempFolder temp;
    const auto source = temp / "IMG_1.heic";
    test_images::write_heic(source, {});
    const auto read = conversion::read_source_file(source);
    UniqueHandle held = hold(source, GetParam());
    ASSERT_TRUE(held) << "cannot hold the file open";

    std::string message;
    try {
        conversion::delete_if_unchanged(source, read.identity, conversion::content_hash(read.bytes));
    } catch (const conversion::ConversionError& error) {
        message = error.what();
    }
    held.reset();

    if (GetParam().deleted) {
        EXPECT_EQ(message, "");
        EXPECT_FALSE(fs::exists(source));
    } else {
        EXPECT_EQ(message, "cannot delete '" + conversion::utf8_path(source) + "': " + sharing_violation);
        EXPECT_EQ(test_images::read_bytes(source), read.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldSourceTest,
                         ::testing::Values(Holder{"viewer_sharing_reading", GENERIC_READ, FILE_SHARE_READ, false},
                                           Holder{"editor_writing", GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, false},
                                           Holder{"reader_letting_it_go", GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The run's line: the photo is converted, its original kept, and the line
// says so in the system's words; the file counts as failed.
TEST(HeldSource, TheRunKeepsTheOriginalAndSaysWhy)
{
    TempFolder temp;
    const auto source = temp / "IMG_1.heic";
    test_images::write_heic(source, {});
    const auto before = test_images::read_bytes(source);
    const UniqueHandle held = hold(source, {"viewer", GENERIC_READ, FILE_SHARE_READ, false});
    ASSERT_TRUE(held);

    const auto outcome = conversion::BatchStep(temp.path(), {90, true}).convert_one(source);

    EXPECT_FALSE(outcome.converted);
    EXPECT_EQ(outcome.line,
              "FAIL IMG_1.heic: cannot delete '" + conversion::utf8_path(source) + "': " + sharing_violation);
    EXPECT_EQ(test_images::read_bytes(source), before);
    EXPECT_NO_THROW(test_images::read_jpeg(temp / "IMG_1.jpg"));
}

}  // namespace
