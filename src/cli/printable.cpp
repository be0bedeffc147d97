/*
 * Makes a byte string showable on one line by escaping what would break or blur it. Printable
 * ASCII other than the backslash passes through, as does most valid UTF-8; control characters and
 * line separators become escapes, and a byte outside valid UTF-8 is shown as its hex value.
 * printable walks the text once and asks utf8_sequence about what starts at a byte of 0x80 or
 * more.
 */
#include "cli/printable.h"

#include <cstdint>

namespace cli {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

#ifdef _WIN32
constexpr bool BACKSLASH_IS_A_SEPARATOR = true;
#else
constexpr bool BACKSLASH_IS_A_SEPARATOR = false;
#endif

// Highest digit first, padded with zeros: 0x1b in 2 digits gives 1b, 0x85 in 4 gives 0085.
void append_hex(std::string& out, std::uint32_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex_digits[(value >> shift) & 0xf];
}

bool in(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence of two bytes or more at `at`, and
// its code point; 0 when the bytes there are no such sequence (Unicode's
// table of well-formed sequences: no overlong forms, no surrogates, nothing
// past U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::uint32_t& code_point)
{
    // Past the end it yields 0, which no range below accepts, so a sequence cut short is refused
    // without reading beyond the text.
    const auto byte = [&](std::size_t i) -> unsigned char {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Only the second byte's range varies with the lead: e0 80 would start an overlong form, ed a0
    // a surrogate.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xbf;
    if (in(lead, 0xc2, 0xdf)) {
        length = 2;
    } else if (in(lead, 0xe0, 0xef)) {
        length = 3;
        if (lead == 0xe0)
            second_low = 0xa0;
        else if (lead == 0xed)
            second_high = 0x9f;
    } else if (in(lead, 0xf0, 0xf4)) {
        length = 4;
        if (lead == 0xf0)
            second_low = 0x90;
        else if (lead == 0xf4)
            second_high = 0x8f;
    } else {
        return 0;
    }
    if (!in(byte(1), second_low, second_high))
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!in(byte(i), 0x80, 0xbf))
            return 0;
    // Strips the length bits from the lead. For e2 80 a8 the mask is 0f, leaving 2; six bits from
    // each further byte make 0x2028.
    code_point = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i)
        code_point = (code_point << 6) | (byte(i) & 0x3f);
    return length;
}

}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            std::uint32_t code_point = 0;
            const std::size_t length = utf8_sequence(text, at, code_point);
            if (length == 0) {
                out += "\\x";
                append_hex(out, byte, 2);
                // Steps over one byte only, so a valid sequence right after it is still
                // recognised.
                ++at;
            } else if (code_point <= 0x9f || code_point == 0x2028 || code_point == 0x2029) {
                out += "\\u";
                append_hex(out, code_point, 4);
                at += length;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        ++at;
        switch (byte) {
        case '\\':
            // A Windows name holds none: there it only separates a path's
            // parts, and stays as it is.
            out += BACKSLASH_IS_A_SEPARATOR ? "\\" : "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Escape, 0x1b, is among these: printed raw it could drive the terminal.
            if (byte < 0x20 || byte == 0x7f) {
                out += "\\x";
                append_hex(out, byte, 2);
            } else {
                out += static_cast<char>(byte);
            }
        }
    }
    return out;
}

}  // namespace cli
