#include "conversion/files/file_identity_windows.h"

#include "conversion/windows/unique_handle.h"
#include "conversion/windows/windows_error.h"

#include <io.h>
#include <windows.h>

namespace conversion {

namespace {

// FILETIME counts 100 ns since 1601; FileIdentity, nanoseconds since 1970.
std::int64_t nanoseconds_since_epoch(LARGE_INTEGER time)
{
    constexpr std::int64_t ticks_from_1601_to_1970 = 116'444'736'000'000'000;
    return (time.QuadPart - ticks_from_1601_to_1970) * 100;
}

// Opened for its attributes alone and sharing everything, so that no other
// program's open, rename or delete is refused meanwhile.
std::optional<FileIdentity> identity(const std::filesystem::path& path, bool follow_links, std::error_code& error)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const windows::UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, flags, nullptr));
    if (!file) {
        error = windows::last_error();
        return std::nullopt;
    }
    return identity_of_handle(file.get(), error);
}

}  // namespace

// The volume's serial number and the file's index on it name the file, as
// the device and inode do on POSIX (and unlike the C runtime's st_dev, which
// is the drive's letter by path and 0 by descriptor); the basic information
// adds the change time, which the C runtime does not give.
std::optional<FileIdentity> identity_of_handle(HANDLE handle, std::error_code& error)
{
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(handle, &information) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        error = windows::last_error();
        return std::nullopt;
    }
    error.clear();
    return FileIdentity{information.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
                        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow,
                        nanoseconds_since_epoch(basic.LastWriteTime), nanoseconds_since_epoch(basic.ChangeTime)};
}

std::optional<FileIdentity> identity_of_open_file(int descriptor, std::error_code& error)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return std::nullopt;
    }
    return identity_of_handle(handle, error);
}

std::optional<FileIdentity> identity_at(const std::filesystem::path& path, std::error_code& error)
{
    return identity(path, true, error);
}

std::optional<FileIdentity> entry_identity_at(const std::filesystem::path& path, std::error_code& error)
{
    return identity(path, false, error);
}

}  // namespace conversion
