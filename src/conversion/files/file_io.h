#pragma once

// The conversion's dealings with the file system: reading a source file,
// opening a file by any name, and the messages of its failures.

#include "conversion/files/file_identity.h"
#include "conversion/files/file_times.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace conversion {

// "<action> '<path>': <the system's message for error_number>", the form every
// file-system failure of the conversion takes.
std::string system_message(std::string_view action, const std::filesystem::path& path, int error_number);
std::string system_message(std::string_view action, const std::filesystem::path& path, const std::error_code& error);

// A path as UTF-8 in the system's own form (on Windows with backslashes),
// for log lines and messages.
std::string utf8_path(const std::filesystem::path& path);

// fopen for a path of any characters: a wide-character open on Windows, where
// the narrow one would mangle non-ASCII names.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The largest source file read: far above any photo, and a bound on what a
// mislabelled huge file can take from memory.
inline constexpr std::uint64_t MAX_SOURCE_FILE_SIZE = std::uint64_t{2} << 30;

// A source file's content and the identity of the very file it came from.
struct SourceFile {
    std::vector<std::uint8_t> bytes;
    // Taken from the open file before its content was read: a file that
    // differs from it later was changed or replaced after the read.
    FileIdentity identity;
    // Its dates as they were when it was opened, for the JPEG (nothing when
    // the system does not tell them).
    std::optional<FileTimes> times;
};

// Reads the regular file at `path` (or a link's target) up to the size that
// its open descriptor reports. Anything else (a folder, a FIFO, a device, a
// socket) fails at once, without a read that could block or never end; so
// does a file larger than MAX_SOURCE_FILE_SIZE. The file is closed again
// before this returns, on every path, so the caller may delete it as soon as
// it is done with the bytes. Throws ConversionError with the system's message.
SourceFile read_source_file(const std::filesystem::path& path);

}  // namespace conversion
