#include "conversion/metadata/xmp_packet.h"

#include <algorithm>
#include <string_view>

namespace conversion {

namespace {

constexpr std::string_view ORIENTATION = "tiff:Orientation";

bool is_space(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

// Writes "1" over the number in packet[begin, end), surrounding blanks
// allowed, keeping its width. Returns whether a byte changed.
bool reset_number(std::span<std::uint8_t> packet, std::size_t begin, std::size_t end)
{
    while (begin < end && is_space(packet[begin]))
        ++begin;
    while (end > begin && is_space(packet[end - 1]))
        --end;
    if (begin == end || !std::all_of(packet.begin() + begin, packet.begin() + end, is_digit))
        return false;
    bool changed = false;
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint8_t wanted = i + 1 == end ? '1' : '0';
        changed |= packet[i] != wanted;
        packet[i] = wanted;
    }
    return changed;
}

std::size_t skip_spaces(std::span<const std::uint8_t> packet, std::size_t at)
{
    while (at < packet.size() && is_space(packet[at]))
        ++at;
    return at;
}

// The value of the attribute whose name ends just before `at`: `="..."` or
// `='...'`, blanks allowed around the equals sign. Returns whether one was reset.
bool reset_attribute(std::span<std::uint8_t> packet, std::size_t at)
{
    at = skip_spaces(packet, at);
    if (at >= packet.size() || packet[at] != '=')
        return false;
    at = skip_spaces(packet, at + 1);
    if (at >= packet.size() || (packet[at] != '"' && packet[at] != '\''))
        return false;
    const std::uint8_t quote = packet[at];
    const auto close = std::find(packet.begin() + at + 1, packet.end(), quote);
    if (close == packet.end())
        return false;
    return reset_number(packet, at + 1, static_cast<std::size_t>(close - packet.begin()));
}

// The text of the element whose name ends just before `at`: what lies between
// the end of its start tag and the next tag. Returns whether it was reset.
bool reset_element(std::span<std::uint8_t> packet, std::size_t at)
{
    if (at >= packet.size() || !(is_space(packet[at]) || packet[at] == '>' || packet[at] == '/'))
        return false;
    const auto tag_end = std::find(packet.begin() + at, packet.end(), '>');
    if (tag_end == packet.end() || *(tag_end - 1) == '/')
        return false;  // cut short, or an empty element
    const auto text_end = std::find(tag_end + 1, packet.end(), '<');
    if (text_end == packet.end())
        return false;
    return reset_number(packet, static_cast<std::size_t>(tag_end + 1 - packet.begin()),
                        static_cast<std::size_t>(text_end - packet.begin()));
}

}  // namespace

std::size_t reset_xmp_orientation(std::span<std::uint8_t> packet)
{
    const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
    std::size_t changed = 0;
    for (std::size_t at = text.find(ORIENTATION); at != std::string_view::npos;
         at = text.find(ORIENTATION, at + ORIENTATION.size())) {
        const std::size_t name_end = at + ORIENTATION.size();
        // An element's start tag has '<' before the name, an attribute a
        // blank; anything else (an end tag, other text) is no value.
        const std::uint8_t before = at > 0 ? packet[at - 1] : 0;
        if (before == '<')
            changed += reset_element(packet, name_end);
        else if (is_space(before))
            changed += reset_attribute(packet, name_end);
    }
    return changed;
}

}  // namespace conversion
