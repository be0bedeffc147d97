// The Windows deletion: the source is opened once, with DELETE access and
// sharing reading alone, so that while it is open no other program can write
// to it, rename it or rename another file over it; it is checked from that
// handle and removed through it (FileDispositionInfo), never by name. What
// the name leads to cannot change in between, so there is nothing to move
// aside or put back. A source another program holds open for writing, or
// without letting it be deleted, cannot be opened so: it is kept, with the
// system's words (a sharing violation).

#include "conversion/files/checked_deletion.h"

#include "conversion/conversion_error.h"
#include "conversion/files/file_identity_windows.h"
#include "conversion/files/file_io.h"
#include "conversion/windows/unique_handle.h"
#include "conversion/windows/windows_error.h"

#include <cstdint>
#include <vector>

#include <windows.h>

namespace conversion {

namespace {

void at(const DeletionHook& hook, DeletionStep step)
{
    if (hook)
        hook(step);
}

[[noreturn]] void refuse(const std::filesystem::path& source, const std::error_code& error)
{
    throw ConversionError(system_message("cannot delete", source, error));
}

// Whether the open file holds exactly `size` bytes of hash `content`, read to
// its end.
bool holds(HANDLE file, std::uint64_t size, const ContentHash& content, const std::filesystem::path& source)
{
    std::vector<std::uint8_t> piece(std::size_t{1} << 18);
    ContentHasher hasher;
    std::uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr))
            refuse(source, windows::last_error());
        if (got == 0)
            break;
        total += got;
        if (total > size)
            return false;
        hasher.add({piece.data(), got});
    }
    return total == size && hasher.result() == content;
}

}  // namespace

void delete_if_unchanged(const std::filesystem::path& source, const FileIdentity& read_as, const ContentHash& content,
                         const DeletionHook& hook)
{
    // A link is opened as itself: its identity is not the photo's, so a
    // photo reached through one is kept rather than deleted through it.
    const windows::UniqueHandle file(::CreateFileW(source.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING,
                                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        refuse(source, windows::last_error());
    at(hook, DeletionStep::opened);

    std::error_code error;
    const auto identity = identity_of_handle(file.get(), error);
    if (!identity)
        refuse(source, error);
    if (*identity != read_as || !holds(file.get(), read_as.size, content, source))
        throw ConversionError("changed while it was being converted; not deleted");
    at(hook, DeletionStep::checked);

    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition))
        refuse(source, windows::last_error());
}

}  // namespace conversion
