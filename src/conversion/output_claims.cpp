/*
 * Keeps the JPEG names of a run under their lower-cased form, so that one lookup meets equal names
 * and names that differ in case. claim belongs after the JPEG is in place, because the file
 * comparison in earlier_source_for can match only names that exist on disk.
 */
#include "output_claims.h"

#include "convert_file.h"

#include <algorithm>

namespace conversion {

namespace {

std::string utf8(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// Lowers A to Z and leaves the bytes of other UTF-8 characters alone: IMG_1.jpg gives img_1.jpg.
std::string folded(const std::filesystem::path& name)
{
    auto text = utf8(name);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

OutputClaims::OutputClaims(std::filesystem::path output_folder) : output_folder_(std::move(output_folder)) {}

std::optional<std::string> OutputClaims::earlier_source_for(const std::filesystem::path& src_path) const
{
    const auto name = output_name(src_path);
    const auto [first, last] = claims_.equal_range(folded(name));
    for (auto it = first; it != last; ++it) {
        const auto& [claimed_name, source] = it->second;
        if (claimed_name == name)
            return source;
        // Names that differ in case only are one file where the file system
        // ignores case: then the new name resolves to the earlier JPEG.
        std::error_code error;
        // The error is not looked at: a comparison that fails gives false, and the name counts as
        // free.
        if (std::filesystem::equivalent(output_folder_ / name, output_folder_ / claimed_name, error))
            return source;
    }
    return std::nullopt;
}

void OutputClaims::claim(const std::filesystem::path& src_path)
{
    const auto name = output_name(src_path);
    claims_.emplace(folded(name), std::pair{name, utf8(src_path.filename())});
}

}  // namespace conversion
