#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace conversion {

// "<action> '<path>': <the system's message for error_number>", the form every
// file-system failure of the conversion takes.
std::string system_message(std::string_view action, const std::filesystem::path& path, int error_number);
std::string system_message(std::string_view action, const std::filesystem::path& path, const std::error_code& error);

// A path as UTF-8, for log lines and messages.
std::string utf8_path(const std::filesystem::path& path);

// fopen for a path of any characters: a wide-character open on Windows, where
// the narrow one would mangle non-ASCII names.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace conversion
