// The deletion of a source, with a sync tool's replace (a new version written
// beside it, then renamed over its name) landing at each moment of it, on the
// file systems photos live on: the newer version is never deleted and never
// lost, and nothing is left under a temporary name.

#include "conversion/files/checked_deletion.h"

#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"
#include "files/scratch_mount.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

namespace {

namespace fs = std::filesystem;
using conversion::DeletionStep;
using test_images::TempFolder;
using test_mounts::FileSystem;
using test_mounts::ScratchMount;

// Versions of one photo, all of one size, so that where dates and inode
// numbers cannot tell them apart (FAT) only the content does; larger than one
// piece of the check's reading.
std::vector<std::uint8_t> version(int number)
{
    return std::vector<std::uint8_t>(300'000, static_cast<std::uint8_t>('0' + number));
}

// The version a file holds, or 0 when it holds none of them.
int version_in(const fs::path& path)
{
    const auto bytes = test_images::read_bytes(path);
    for (int number = 1; number <= 3; ++number)
        if (bytes == version(number))
            return number;
    return 0;
}

// As a sync tool puts a new version in place. FUSE's FAT of Debian 13 renames
// only onto a free name: a sync tool there removes the old file first.
void replace(const fs::path& source, int number)
{
    const auto beside = source.parent_path() / ".sync-tmp";
    test_images::write_bytes(beside, version(number));
    std::error_code error;
    fs::rename(beside, source, error);
    if (error == std::errc::file_exists) {
        fs::remove(source);
        fs::rename(beside, source);
    }
}

// Every entry of the folder but those libfuse keeps for a file removed while
// open (".fuse_hidden..."), which it removes itself once the file is closed.
std::vector<std::string> entries_of(const fs::path& folder)
{
    auto names = test_images::folder_names(folder);
    std::erase_if(names, [](const std::string& name) { return name.starts_with(".fuse_hidden"); });
    return names;
}

struct Place {
    const char* label;
    std::optional<FileSystem> mounted;  // none: a folder of the system's temporary folder
    // The newer versions are put in place on the server's side of an sshfs
    // mount, as by a sync tool on the computer that holds the photos: the
    // mount still gives the name the inode number it had.
    bool on_the_server = false;
};

struct ReplaceCase {
    const char* label;
    // The moments at which a newer version is put in place, the first as
    // version 2, the next as version 3.
    std::vector<DeletionStep> replaced_at;
    bool deleted;
    // The folder's entries afterwards, by the version each holds.
    std::map<std::string, int> left;
};

#ifdef _WIN32
// On Windows the source is held open, sharing neither writing nor deleting,
// from its opening to its removal: a replace at those moments is refused (a
// sharing violation), the file converted is deleted, and the newer version
// waits beside it for the sync tool's next try. The other moments do not
// come: nothing is moved aside.
const ReplaceCase replace_cases[] = {
    {"untouched", {}, true, {}},
    {"after_it_was_opened", {DeletionStep::opened}, true, {{".sync-tmp", 2}}},
    {"after_it_was_checked", {DeletionStep::checked}, true, {{".sync-tmp", 2}}},
};
#else
const ReplaceCase replace_cases[] = {
    {"untouched", {}, true, {}},
    {"after_it_was_opened", {DeletionStep::opened}, false, {{"IMG_1.heic", 2}}},
    {"after_it_was_checked", {DeletionStep::checked}, false, {{"IMG_1.heic", 2}}},
    {"after_its_name_was_moved_aside", {DeletionStep::moved_aside}, true, {{"IMG_1.heic", 2}}},
    {"after_the_file_aside_was_checked", {DeletionStep::checked_aside}, true, {{"IMG_1.heic", 2}}},
    {"again_while_the_newer_one_is_put_back",
     {DeletionStep::checked, DeletionStep::putting_back},
     false,
     {{"IMG_1.heic", 3}, {"IMG_1 (kept).heic", 2}}},
};
#endif

void PrintTo(const Place& place, std::ostream* out)
{
    *out << place.label;
}

void PrintTo(const ReplaceCase& replace_case, std::ostream* out)
{
    *out << replace_case.label;
}

class CheckedDeletionTest : public ::testing::TestWithParam<std::tuple<Place, ReplaceCase>> {};

TEST_P(CheckedDeletionTest, TheNewerVersionIsNeverDeletedNorLost)
{
    const auto& [place, given] = GetParam();
    TempFolder temp;
    std::unique_ptr<ScratchMount> mount;
    std::string why_not;
    const fs::path root = test_mounts::folder_on(place.mounted, temp.path(), mount, why_not);
    if (root.empty())
        GTEST_SKIP() << why_not;
    // Away from ext4's lost+found.
    const fs::path folder = root / "photos";
    fs::create_directory(folder);
    const fs::path replaced = (place.on_the_server ? mount->server_side() / "photos" : folder) / "IMG_1.heic";
    const fs::path source = folder / "IMG_1.heic";
    test_images::write_bytes(source, version(1));
    const auto read = conversion::read_source_file(source);

    int next_version = 2;
    const auto hook = [&](DeletionStep step) {
        if (std::find(given.replaced_at.begin(), given.replaced_at.end(), step) != given.replaced_at.end())
            replace(replaced, next_version++);
    };
    std::string message;
    try {
        conversion::delete_if_unchanged(source, read.identity, conversion::content_hash(read.bytes), hook);
    } catch (const conversion::ConversionError& error) {
        message = error.what();
    }

    EXPECT_EQ(next_version, 2 + static_cast<int>(given.replaced_at.size())) << "a moment never came";
    if (given.deleted) {
        EXPECT_EQ(message, "");
    } else if (given.left.size() == 1) {
        EXPECT_EQ(message, "changed while it was being converted; not deleted");
    } else {
        EXPECT_EQ(message, "changed while it was being converted; not deleted; another file took its name "
                           "meanwhile, so this one is kept as '" +
                               conversion::utf8_path(folder / "IMG_1 (kept).heic") + "'");
    }
    std::vector<std::string> expected_names;
    for (const auto& [name, number] : given.left) {
        expected_names.push_back(name);
        EXPECT_EQ(version_in(folder / name), number) << name;
    }
    EXPECT_EQ(entries_of(folder), expected_names);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CheckedDeletionTest,
    ::testing::Combine(::testing::Values(Place{"exFAT", FileSystem::exfat}, Place{"FAT", FileSystem::fat},
                                         Place{"ext4", FileSystem::ext4}, Place{"sshfs", FileSystem::sshfs},
                                         Place{"sshfs_replaced_on_the_server", FileSystem::sshfs, true},
                                         Place{"temporary_folder", std::nullopt}),
                       ::testing::ValuesIn(replace_cases)),
    [](const auto& info) { return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label; });

}  // namespace
