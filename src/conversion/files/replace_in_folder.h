#pragma once

// Putting a finished file in place of another within one folder, also where
// the file system's rename will not replace an existing name (FUSE's FAT of
// Debian 13 answers "File exists"). There the old file is swapped out, or else
// moved aside under a free name until the new one stands in its place: at
// every moment each of the two files is under a name it can be found by.

#ifndef _WIN32

#include <filesystem>
#include <functional>

namespace conversion {

// The folder operations a replacement is made of, on names within an open
// folder; each returns 0 or the system's error number. A test puts its own in.
struct FolderCalls {
    std::function<int(int folder, const char* from, const char* to)> rename;
    // Swaps two existing names at once (renameat2's RENAME_EXCHANGE).
    std::function<int(int folder, const char* first, const char* second)> exchange;
    std::function<int(int folder)> flush;
};

const FolderCalls& system_folder_calls();

// Renames the file `temporary` over `destination`, both in the open `folder`
// (the paths name them in messages). Throws ConversionError with the system's
// message; `destination` then holds what it held before and `temporary` the
// new file, except where the old file could not be put back from aside, or the
// folder not flushed after the new one went in: the old one is then kept
// beside it, under the name the message gives.
void replace_in_folder(int folder, const std::filesystem::path& temporary, const std::filesystem::path& destination,
                       const FolderCalls& calls = system_folder_calls());

}  // namespace conversion

#endif
