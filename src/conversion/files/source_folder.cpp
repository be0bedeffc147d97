#include "conversion/files/source_folder.h"

#include <array>
#include <cstdint>
#include <system_error>

namespace conversion {

namespace {

// The characters QChar::isSpace() takes: the ASCII controls 9 to 13, the
// blank, NEL, and Unicode's space (Zs), line and paragraph separators.
bool is_white_space(char32_t c)
{
    if (c == U' ' || (c >= U'\t' && c <= U'\r') || (c >= U'\u2000' && c <= U'\u200A'))
        return true;
    constexpr std::array<char32_t, 8> others{U'\u0085', U'\u00A0', U'\u1680', U'\u2028',
                                             U'\u2029', U'\u202F', U'\u205F', U'\u3000'};
    for (const char32_t other : others)
        if (c == other)
            return true;
    return false;
}

// The code point of the UTF-8 sequence that starts at `text[at]` and its
// length; a byte that starts no valid sequence is one character of its own
// that is no white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || at + length > text.size())
        return {U'\uFFFD', 1};
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return {U'\uFFFD', 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

}  // namespace

std::string trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, length] = decode_at(text, begin);
        if (!is_white_space(c))
            break;
        begin += length;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const auto [c, length] = decode_at(text, at);
        at += length;
        if (!is_white_space(c))
            end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

std::filesystem::path path_from_text(const std::string& text)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

std::optional<std::filesystem::path> existing_source_folder(const std::string& text)
{
    const auto is_folder = [](const std::string& candidate) {
        std::error_code error;
        return !candidate.empty() && std::filesystem::is_directory(path_from_text(candidate), error);
    };
    if (is_folder(text))
        return path_from_text(text);
    const std::string trimmed = trim_white_space(text);
    if (trimmed != text && is_folder(trimmed))
        return path_from_text(trimmed);
    return std::nullopt;
}

}  // namespace conversion
