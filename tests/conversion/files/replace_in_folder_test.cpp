// A finished JPEG put in place of an older one where the file system's rename
// will not replace a file (FUSE's FAT of Debian 13), with each step of the way
// round failing in turn: whatever fails, neither JPEG is lost.

#include "conversion/files/replace_in_folder.h"

#include "conversion/conversion_error.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using conversion::FolderCalls;
using test_images::TempFolder;

const char* const new_name = ".hj0123abcd.tmp";
const char* const aside_name = ".hj0123abcd.old";
const char* const old_name = "IMG_1.jpg";

const FolderCalls& system_calls = conversion::system_folder_calls();

// A rename that takes only a free name, as fusefat's; and, onto a free name,
// fails with `error` when it moves any of `failing` names.
FolderCalls rename_refusing_to_replace(std::vector<std::string> failing = {}, int error = EIO)
{
    FolderCalls calls = system_calls;
    calls.rename = [failing, error](int folder, const char* from, const char* to) {
        struct stat status {};
        if (::fstatat(folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0)
            return EEXIST;
        if (std::find(failing.begin(), failing.end(), from) != failing.end())
            return error;
        return system_calls.rename(folder, from, to);
    };
    calls.exchange = [](int, const char*, const char*) { return EINVAL; };
    return calls;
}

FolderCalls with_exchange(FolderCalls calls)
{
    calls.exchange = system_calls.exchange;
    return calls;
}

FolderCalls with_failing_flush(FolderCalls calls)
{
    calls.flush = [](int) { return EIO; };
    return calls;
}

FolderCalls rename_failing(int error)
{
    FolderCalls calls = system_calls;
    calls.rename = [error](int, const char*, const char*) { return error; };
    return calls;
}

struct ReplaceCase {
    const char* label;
    FolderCalls calls;
    // The system's words the failure carries; none: it succeeds.
    const char* failure;
    // The folder's files afterwards, by name, and what each holds.
    std::map<std::string, std::string> after;
};

void PrintTo(const ReplaceCase& replace, std::ostream* out)
{
    *out << replace.label;
}

std::string text_of(const fs::path& path)
{
    const auto bytes = test_images::read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

class ReplaceInFolderTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceInFolderTest, NeitherFileIsEverLost)
{
    const auto& replace = GetParam();
    TempFolder temp;
    test_images::write_bytes(temp / old_name, {'o', 'l', 'd'});
    test_images::write_bytes(temp / new_name, {'n', 'e', 'w'});
    const int folder = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    std::string failure;
    try {
        conversion::replace_in_folder(folder, temp / new_name, temp / old_name, replace.calls);
    } catch (const conversion::ConversionError& error) {
        failure = error.what();
    }
    ::close(folder);

    if (replace.failure)
        EXPECT_NE(failure.find(replace.failure), std::string::npos) << failure;
    else
        EXPECT_EQ(failure, "");
    std::map<std::string, std::string> after;
    for (const auto& name : test_images::folder_names(temp.path()))
        after[name] = text_of(temp / name);
    EXPECT_EQ(after, replace.after);
}

const std::string io_error = std::strerror(EIO);

INSTANTIATE_TEST_SUITE_P(
    Steps, ReplaceInFolderTest,
    ::testing::Values(
        ReplaceCase{"rename_replaces", system_calls, nullptr, {{old_name, "new"}}},
        ReplaceCase{"swapped", with_exchange(rename_refusing_to_replace()), nullptr, {{old_name, "new"}}},
        ReplaceCase{"moved_aside", rename_refusing_to_replace(), nullptr, {{old_name, "new"}}},
        ReplaceCase{"old_cannot_move_aside",
                    rename_refusing_to_replace({old_name}),
                    io_error.c_str(),
                    {{old_name, "old"}, {new_name, "new"}}},
        ReplaceCase{"new_cannot_go_in",
                    rename_refusing_to_replace({new_name}),
                    io_error.c_str(),
                    {{old_name, "old"}, {new_name, "new"}}},
        ReplaceCase{"old_cannot_come_back",
                    rename_refusing_to_replace({new_name, aside_name}),
                    aside_name,
                    {{aside_name, "old"}, {new_name, "new"}}},
        ReplaceCase{"folder_not_flushed",
                    with_failing_flush(rename_refusing_to_replace()),
                    aside_name,
                    {{old_name, "new"}, {aside_name, "old"}}},
        // Any other refusal is the answer: nothing is moved.
        ReplaceCase{"rename_denied",
                    rename_failing(EACCES),
                    std::strerror(EACCES),
                    {{old_name, "old"}, {new_name, "new"}}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
