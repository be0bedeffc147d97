/*
 * Turns what stat, lstat or fstat reports into a FileIdentity. The two lookups by name share one
 * helper and differ only in following links; the third asks the descriptor, so a rename meanwhile
 * cannot lead it to another file. All clear the error on success and fill it from errno on
 * failure.
 */
#include "conversion/files/file_identity.h"

#include <cerrno>
#include <sys/stat.h>

namespace conversion {

namespace {

using Status = struct stat;

std::int64_t nanoseconds(const timespec& time)
{
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
    // 2,000,000,005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identity_from(const Status& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

std::optional<FileIdentity> identity(const std::filesystem::path& path, bool follow_links, std::error_code& error)
{
    Status status{};
    if ((follow_links ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    return identity_from(status);
}

}  // namespace

std::optional<FileIdentity> identity_of_open_file(int descriptor, std::error_code& error)
{
    Status status{};
    if (::fstat(descriptor, &status) != 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    return identity_from(status);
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
