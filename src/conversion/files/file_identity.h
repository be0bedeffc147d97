#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace conversion {

// What tells one file from another, and a file from itself after a change:
// where it lives (device and inode), its size, and when its content and its
// metadata last changed (nanoseconds since the epoch). FUSE file systems
// (exFAT, FAT, NTFS) hand out a new inode number per spelling of a name and
// per lookup, so a caller that must see through that compares the rest.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file an open descriptor refers to; nothing, with
// `error` set, when the system cannot say.
std::optional<FileIdentity> identity_of_open_file(int descriptor, std::error_code& error);

// The identity of the file at `path`, following a link to its target; nothing
// when there is no file, with `error` set to why.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path, std::error_code& error);

// The same for the folder entry itself: a link is not followed, as a rename
// over it replaces the link and not its target.
std::optional<FileIdentity> entry_identity_at(const std::filesystem::path& path, std::error_code& error);

}  // namespace conversion
