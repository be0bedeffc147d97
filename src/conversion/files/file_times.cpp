/*
 * Reads and sets a file's dates through its open stream, so its name is not looked up again.
 * Windows carries creation, access and modification as 64-bit tick counts, other systems access
 * and modification as timespecs.
 */
#include "conversion/files/file_times.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace conversion {

#ifdef _WIN32

namespace {

HANDLE handle_of(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

std::uint64_t ticks(const FILETIME& time)
{
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined: high 1 and low 2
    // give 4,294,967,298.
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

FILETIME filetime(std::uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

std::optional<FileTimes> file_times(std::FILE* file) noexcept
{
    FILETIME creation, access, modification;
    if (!GetFileTime(handle_of(file), &creation, &access, &modification))
        return std::nullopt;
    return FileTimes{ticks(creation), ticks(access), ticks(modification)};
}

bool set_file_times(std::FILE* file, const FileTimes& times) noexcept
{
    const FILETIME creation = filetime(times.creation);
    const FILETIME access = filetime(times.access);
    const FILETIME modification = filetime(times.modification);
    return SetFileTime(handle_of(file), &creation, &access, &modification) != 0;
}

#else

std::optional<FileTimes> file_times(std::FILE* file) noexcept
{
    struct stat status {};
    if (::fstat(fileno(file), &status) != 0)
        return std::nullopt;
    return FileTimes{status.st_atim, status.st_mtim};
}

// Bytes still buffered in the stream move the modification date again when they are flushed later.
bool set_file_times(std::FILE* file, const FileTimes& times) noexcept
{
    // futimens takes access first, then modification.
    const timespec both[2] = {times.access, times.modification};
    return ::futimens(fileno(file), both) == 0;
}

#endif

}  // namespace conversion
