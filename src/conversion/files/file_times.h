#pragma once

// A file's dates on disk, read from one open file and given to another: a
// converted photo keeps the date its original had, which file managers and
// photo programs sort by (and the only date of a photo without EXIF dates).

#include <cstdio>
#include <optional>

#ifdef _WIN32
#include <cstdint>
#else
#include <ctime>
#endif

namespace conversion {

struct FileTimes {
#ifdef _WIN32
    // FILETIME values: 100 ns steps since 1601.
    std::uint64_t creation = 0;
    std::uint64_t access = 0;
    std::uint64_t modification = 0;
#else
    std::timespec access{};
    std::timespec modification{};
#endif
};

// The times of an open file; nothing when the system does not tell them.
std::optional<FileTimes> file_times(std::FILE* file) noexcept;

// Gives an open file these times. Returns false when the system refuses. Data
// written to the file afterwards would set its modification time anew, so
// this comes after the last write, stdio's buffer flushed.
bool set_file_times(std::FILE* file, const FileTimes& times) noexcept;

}  // namespace conversion
