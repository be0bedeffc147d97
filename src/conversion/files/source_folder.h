#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace conversion {

// The text without the white space at either end: every character Unicode
// counts as white space (blanks, tabs, line breaks, no-break and other wide
// spaces), as Qt's QString::trimmed() removes them. `text` is UTF-8; bytes
// that are not UTF-8 are kept as they are.
std::string trim_white_space(std::string_view text);

// A path from text in the encoding paths are given in on this platform: the
// bytes as they are on POSIX, UTF-8 on Windows.
std::filesystem::path path_from_text(const std::string& text);

// The source folder a run uses for the text the user gave: the text as it
// stands when it names an existing folder (a folder's name may well begin or
// end with a blank), else the text without white space at either end when
// that names one. Empty when neither does; an empty or all-blank text is
// never put to the folder test.
std::optional<std::filesystem::path> existing_source_folder(const std::string& text);

}  // namespace conversion
