#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace conversion {

// The accepted name endings, lower case, with their leading full stop.
inline constexpr std::array<std::string_view, 2> HEIC_EXTENSIONS{".heic", ".heif"};

// True when the name ends in one of HEIC_EXTENSIONS, ignoring ASCII letter case.
// Only the name is looked at: the entry is never opened or queried.
bool is_heic_name(std::string_view name);

// The source files of `folder`: every entry whose name passes is_heic_name, in
// byte-wise (Unicode code point) order of the names, each joined to `folder`
// as given (never normalised or made absolute). Subfolders are not entered.
// Throws std::filesystem::filesystem_error when the folder cannot be listed;
// never returns part of a list.
std::vector<std::filesystem::path> find_heic_files(const std::filesystem::path& folder);

}  // namespace conversion
