#include "conversion/files/heic_scan.h"

#include <algorithm>

namespace conversion {

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_heic_name(std::string_view name)
{
    return std::any_of(HEIC_EXTENSIONS.begin(), HEIC_EXTENSIONS.end(), [name](std::string_view ext) {
        if (name.size() < ext.size())
            return false;
        const std::string_view tail = name.substr(name.size() - ext.size());
        return std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) { return ascii_lower(a) == b; });
    });
}

std::vector<std::filesystem::path> find_heic_files(const std::filesystem::path& folder)
{
    // One listing, names only: directory_iterator takes each name from the
    // listing itself and nothing here asks for an entry's status.
    std::vector<std::u8string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().u8string());

    // char8_t compares unsigned, so this is byte-wise UTF-8 order, which is
    // Unicode code point order.
    std::sort(names.begin(), names.end());

    std::vector<std::filesystem::path> files;
    for (const auto& name : names) {
        const std::string_view bytes(reinterpret_cast<const char*>(name.data()), name.size());
        if (is_heic_name(bytes))
            files.push_back(folder / std::filesystem::path(name));
    }
    return files;
}

}  // namespace conversion
