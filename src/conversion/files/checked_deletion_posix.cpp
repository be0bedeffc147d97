// The POSIX deletion: the source is opened once and checked from that open
// file; then its name is moved aside to a temporary name in the same folder
// (renameat, relative to the folder opened once), the file now under that
// name is checked to be the one that was checked, and only then removed. A
// replace that lands before the move is caught there, and put back; one that
// lands after it finds the name free and stays.

#include "conversion/files/checked_deletion.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/unique_fd.h"
#include "conversion/files/file_io.h"
#include "conversion/files/temporary_name.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace conversion {

namespace {

namespace fs = std::filesystem;

void at(const DeletionHook& hook, DeletionStep step)
{
    if (hook)
        hook(step);
}

ConversionError changed(const std::string& note = {})
{
    return ConversionError("changed while it was being converted; not deleted" + note);
}

ConversionError refused(const fs::path& source, int error, const std::string& note = {})
{
    return ConversionError(system_message("cannot delete", source, error) + note);
}

UniqueFd open_to_read(int folder, const char* name)
{
    // O_NONBLOCK: a FIFO put under the name does not wait for a writer.
    return UniqueFd(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// Whether the open file holds exactly `size` bytes of hash `content`, read to
// its end. Nothing, with `read_error` set, when a read fails.
std::optional<bool> holds(int file, std::uint64_t size, const ContentHash& content, int& read_error)
{
    std::vector<std::uint8_t> piece(std::size_t{1} << 18);
    ContentHasher hasher;
    std::uint64_t length = 0;
    for (;;) {
        const ssize_t got = ::read(file, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read_error = errno;
            return std::nullopt;
        }
        if (got == 0)
            break;
        length += static_cast<std::uint64_t>(got);
        if (length > size)
            return false;
        hasher.add({piece.data(), static_cast<std::size_t>(got)});
    }
    return length == size && hasher.result() == content;
}

// Whether the file systems' inode numbers are the kernel's own for the files
// of this folder: while a file is held open no other file has its number,
// and a rename keeps it. FUSE file systems make numbers up per name (exFAT,
// FAT, NTFS through FUSE), and on a network mount a file replaced on the
// server keeps the number of its name (sshfs); there only the content shows
// which file stands under a name.
bool numbers_pin_files(int folder)
{
    static constexpr std::array<std::uint64_t, 10> kernel_own{
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // XFS
        0x9123683E,  // Btrfs
        0x01021994,  // tmpfs
        0xF2F52010,  // F2FS
        0x2FC12FC1,  // ZFS
        0xCA451A4E,  // bcachefs
        0x4D44,      // the kernel's FAT
        0x2011BAB0,  // the kernel's exFAT
        0x7366746E,  // the kernel's NTFS (ntfs3)
    };
    struct statfs status {};
    if (::fstatfs(folder, &status) != 0)
        return false;
    const auto type = static_cast<std::uint64_t>(static_cast<std::uint32_t>(status.f_type));
    for (const std::uint64_t own : kernel_own)
        if (type == own)
            return true;
    return false;
}

// The answers of file systems that cannot refuse to replace a name
// themselves (FUSE's exFAT and FAT, sshfs).
bool cannot_refuse(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Renames `from` to `to` in the open folder, only where `to` is free: 0, or
// the system's error number (EEXIST where `to` is taken). Where the file
// system cannot refuse a taken name itself, a link refuses it at once (for a
// `from` that is ours alone, as its second name is removed after); where it
// has no links either, the name is looked at first, which leaves a moment
// between the look and the rename.
int rename_to_free_name(int folder, const char* from, const char* to, bool from_is_ours)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (!cannot_refuse(errno))
        return errno;
    if (from_is_ours) {
        if (::linkat(folder, from, folder, to, 0) == 0) {
            ::unlinkat(folder, from, 0);
            return 0;
        }
        if (errno == EEXIST)
            return EEXIST;
    }
    struct stat status {};
    if (::fstatat(folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

// "IMG_1 (kept).heic", "IMG_1 (kept 2).heic", ...: beside the newer file
// that took the name, still a photo the next run finds.
fs::path kept_name(const fs::path& name, int number)
{
    std::string stem = name.stem().string() + (number == 1 ? " (kept)" : " (kept " + std::to_string(number) + ")");
    return fs::path(stem + name.extension().string());
}

// Puts the file under `aside` back under `name`; where a newer file has taken
// the name meanwhile, under a kept name beside it. What the message adds.
std::string put_back(int folder, const fs::path& folder_path, const std::string& aside, const fs::path& name,
                     const DeletionHook& hook)
{
    at(hook, DeletionStep::putting_back);
    int error = rename_to_free_name(folder, aside.c_str(), name.c_str(), true);
    if (error == 0)
        return {};
    fs::path kept;
    for (int number = 1; number < 100 && error == EEXIST; ++number) {
        kept = kept_name(name, number);
        error = rename_to_free_name(folder, aside.c_str(), kept.c_str(), true);
    }
    if (error == 0)
        return "; another file took its name meanwhile, so this one is kept as '" + utf8_path(folder_path / kept) + "'";
    return "; " + system_message("cannot put it back, so it is kept as", folder_path / aside, error);
}

}  // namespace

void delete_if_unchanged(const fs::path& source, const FileIdentity& read_as, const ContentHash& content,
                         const DeletionHook& hook)
{
    const fs::path folder_path = source.has_parent_path() ? source.parent_path() : fs::path(".");
    const fs::path name = source.filename();
    const UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw refused(source, errno);
    UniqueFd file = open_to_read(folder.get(), name.c_str());
    if (!file)
        throw refused(source, errno);
    at(hook, DeletionStep::opened);

    // Where dates, sizes and inode numbers cannot show a change (FAT and
    // exFAT, sshfs and other network mounts), the content still does.
    std::error_code error;
    const auto identity = identity_of_open_file(file.get(), error);
    if (!identity)
        throw refused(source, error.value());
    if (*identity != read_as)
        throw changed();
    int read_error = 0;
    const auto unchanged = holds(file.get(), read_as.size, content, read_error);
    if (!unchanged)
        throw refused(source, read_error);
    if (!*unchanged)
        throw changed();
    at(hook, DeletionStep::checked);

    std::string aside;
    int move_error = EEXIST;
    for (int attempt = 0; attempt < 16 && move_error == EEXIST; ++attempt) {
        aside = temporary_name(".del");
        move_error = rename_to_free_name(folder.get(), name.c_str(), aside.c_str(), false);
    }
    if (move_error != 0)
        throw refused(source, move_error);
    at(hook, DeletionStep::moved_aside);

    // Whatever stood under the name when it was moved: the file checked, or
    // a newer one renamed over it since it was opened. The move may change
    // the time of the last change to metadata; nothing else.
    bool same = false;
    if (const UniqueFd moved = open_to_read(folder.get(), aside.c_str())) {
        const auto now = identity_of_open_file(moved.get(), error);
        if (numbers_pin_files(folder.get()))
            same = now && now->device == read_as.device && now->inode == read_as.inode && now->size == read_as.size &&
                   now->modified_ns == read_as.modified_ns;
        else
            same = now && holds(moved.get(), read_as.size, content, read_error).value_or(false);
    }
    at(hook, DeletionStep::checked_aside);
    if (!same)
        throw changed(put_back(folder.get(), folder_path, aside, name, hook));

    // Closed first: FUSE keeps a file removed while open under a hidden name
    // until it is closed.
    file.reset();
    if (::unlinkat(folder.get(), aside.c_str(), 0) != 0) {
        const int unlink_error = errno;
        throw refused(source, unlink_error, put_back(folder.get(), folder_path, aside, name, hook));
    }
}

}  // namespace conversion
