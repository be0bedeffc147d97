#include "conversion/files/replace_in_folder.h"

#ifndef _WIN32

#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace conversion {

namespace {

// The answers of file systems that rename only onto a free name.
bool refuses_to_replace(int error)
{
    return error == EEXIST || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

bool name_taken(int folder, const char* name)
{
    struct stat status {};
    return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

const FolderCalls& system_folder_calls()
{
    static const FolderCalls calls{
        [](int folder, const char* from, const char* to) {
            return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
        },
        [](int folder, const char* first, const char* second) {
            return ::renameat2(folder, first, folder, second, RENAME_EXCHANGE) == 0 ? 0 : errno;
        },
        [](int folder) { return ::fsync(folder) == 0 ? 0 : errno; },
    };
    return calls;
}

void replace_in_folder(int folder, const std::filesystem::path& temporary, const std::filesystem::path& destination,
                       const FolderCalls& calls)
{
    const auto new_name = temporary.filename();
    const auto old_name = destination.filename();
    const int error = calls.rename(folder, new_name.c_str(), old_name.c_str());
    if (error == 0)
        return;
    if (!refuses_to_replace(error) || !name_taken(folder, old_name.c_str()))
        throw ConversionError(system_message("cannot replace", destination, error));

    // A swap leaves the old file under the temporary name, and no moment
    // without either file.
    if (calls.exchange(folder, new_name.c_str(), old_name.c_str()) == 0) {
        ::unlinkat(folder, new_name.c_str(), 0);
        return;
    }

    // Moved aside under the temporary file's random name, which no other file
    // has: the old file stays where it can be put back until the new one is
    // in place and the folder says so on the disk.
    const auto aside = temporary.parent_path() / std::filesystem::path(new_name).replace_extension(".old");
    const auto aside_name = aside.filename();
    if (name_taken(folder, aside_name.c_str()))
        throw ConversionError(system_message("cannot replace", destination, error));
    if (const int aside_error = calls.rename(folder, old_name.c_str(), aside_name.c_str()); aside_error != 0)
        throw ConversionError(system_message("cannot move aside", destination, aside_error));
    if (const int in_error = calls.rename(folder, new_name.c_str(), old_name.c_str()); in_error != 0) {
        std::string message = system_message("cannot replace", destination, in_error);
        if (const int back_error = calls.rename(folder, aside_name.c_str(), old_name.c_str()); back_error != 0)
            message += "; " + system_message("cannot put back the earlier file, kept as", aside, back_error);
        throw ConversionError(message);
    }
    if (const int flush_error = calls.flush(folder); flush_error != 0)
        throw ConversionError(system_message("cannot flush", aside.has_parent_path() ? aside.parent_path() : ".", flush_error) +
                              "; the earlier file is kept as '" + utf8_path(aside) + "'");
    // The new file is in place: the old one left behind would only be a
    // hidden file more, never a lost photo.
    ::unlinkat(folder, aside_name.c_str(), 0);
}

}  // namespace conversion

#endif
