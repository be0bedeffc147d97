/*
 * Follows the offsets of an Exif block from IFD0 to the Exif IFD and on to the MakerNote, then
 * reads two numbers from the IFD inside the note; a separate formula turns such a pair into a
 * headroom. Each IFD is searched by find_entry(), which returns an entry only when its whole value
 * lies within the view, and number_at() builds on that. A step that fails ends the walk with empty
 * tags, so both must be tested before their values go to apple_headroom().
 */
#include "conversion/hdr/apple_maker_note.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace conversion {

namespace {

constexpr std::uint16_t EXIF_IFD_POINTER = 0x8769;
constexpr std::uint16_t MAKER_NOTE = 0x927c;
constexpr char APPLE_SIGNATURE[] = "Apple iOS";  // with its NUL, 10 bytes
// The signature, two bytes of version and the "MM" byte order.
constexpr std::size_t APPLE_HEADER = 14;

// Reads integers of the given byte order; every read is checked against the
// block, and gives nothing outside it.
class TiffView {
public:
    TiffView(std::span<const std::uint8_t> bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    std::optional<std::uint32_t> read(std::size_t at, int count) const
    {
        // The first test keeps the unsigned subtraction in the second from wrapping round.
        if (at > bytes_.size() || bytes_.size() - at < static_cast<std::size_t>(count))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            // Little-endian bytes are taken from the last to the first, so one shift serves both
            // orders: the bytes 12 34 give 0x1234 or 0x3412.
            const std::uint8_t byte = bytes_[at + (big_endian_ ? i : count - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }
    std::size_t size() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    bool big_endian_;
};

struct Entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // Where the value lies: in the entry itself or at its offset.
    std::size_t value_at = 0;
};

// An IFD is a two-byte count followed by entries of 12 bytes: tag, type, number of values, and the
// value or its offset, which counts from `base`. The first entry with the tag decides: if its type
// is unknown or its value runs past the view, nothing is returned and no later entry is tried.
std::optional<Entry> find_entry(const TiffView& view, std::size_t ifd, std::uint16_t tag, std::size_t base)
{
    const auto count = view.read(ifd, 2);
    if (!count)
        return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t at = ifd + 2 + 12 * std::size_t{i};
        const auto entry_tag = view.read(at, 2);
        const auto type = view.read(at + 2, 2);
        const auto values = view.read(at + 4, 4);
        if (!entry_tag || !type || !values)
            return std::nullopt;
        if (*entry_tag != tag)
            continue;
        // Bytes per value by TIFF type number: type 3 takes 2, type 5 takes 8. Type 0 and numbers
        // past 12 end up with 0 and are refused.
        static constexpr int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
        const std::size_t unit = *type < std::size(sizes) ? static_cast<std::size_t>(sizes[*type]) : 0;
        if (unit == 0)
            return std::nullopt;
        Entry entry{static_cast<std::uint16_t>(*type), *values, at + 8};
        // Up to four bytes sit in the entry itself: one LONG stays there, one RATIONAL of eight
        // bytes lies at an offset.
        if (unit * *values > 4) {
            const auto offset = view.read(at + 8, 4);
            if (!offset)
                return std::nullopt;
            entry.value_at = base + *offset;
        }
        if (entry.value_at > view.size() || view.size() - entry.value_at < unit * *values)
            return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

std::optional<double> number_at(const TiffView& view, const Entry& entry)
{
    if (entry.count < 1)
        return std::nullopt;
    switch (entry.type) {
    case 3:  // SHORT
        return view.read(entry.value_at, 2);
    case 4:  // LONG
        return view.read(entry.value_at, 4);
    case 9:  // SLONG
        // Read without a test, as find_entry() has checked the range and the count is at least 1.
        return static_cast<std::int32_t>(*view.read(entry.value_at, 4));
    case 5:    // RATIONAL
    case 10: {  // SRATIONAL
        const auto numerator = view.read(entry.value_at, 4);
        const auto denominator = view.read(entry.value_at + 4, 4);
        if (!numerator || !denominator || *denominator == 0)
            return std::nullopt;
        // The same 32 bits taken as signed: 0xFFFFFFFF over 2 is -0.5 here.
        if (entry.type == 10)
            return double(static_cast<std::int32_t>(*numerator)) / static_cast<std::int32_t>(*denominator);
        return double(*numerator) / *denominator;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

AppleHdrTags read_apple_hdr_tags(std::span<const std::uint8_t> tiff)
{
    AppleHdrTags tags;
    if (tiff.size() < 8 || (tiff[0] != tiff[1]) || (tiff[0] != 'M' && tiff[0] != 'I'))
        return tags;
    const TiffView exif(tiff, tiff[0] == 'M');
    const auto ifd0 = exif.read(4, 4);
    if (!ifd0)
        return tags;
    const auto exif_pointer = find_entry(exif, *ifd0, EXIF_IFD_POINTER, 0);
    if (!exif_pointer)
        return tags;
    const auto exif_ifd = exif.read(exif_pointer->value_at, 4);
    if (!exif_ifd)
        return tags;
    const auto note = find_entry(exif, *exif_ifd, MAKER_NOTE, 0);
    // The minimum length covers the signature comparison and bytes 12 and 13 below. The count
    // serves as a length in bytes, which find_entry()'s range check covers because no type is
    // smaller than one byte.
    if (!note || note->count < APPLE_HEADER)
        return tags;
    const auto bytes = tiff.subspan(note->value_at, note->count);
    if (std::memcmp(bytes.data(), APPLE_SIGNATURE, sizeof APPLE_SIGNATURE) != 0 || bytes[12] != 'M' ||
        bytes[13] != 'M')
        return tags;
    // The note's offsets count from its own start.
    const TiffView maker(bytes, true);
    // The note's own IFD starts right behind its header. Either tag may be missing without keeping
    // the other from being read.
    if (const auto entry = find_entry(maker, APPLE_HEADER, 0x21, 0))
        tags.tag33 = number_at(maker, *entry);
    if (const auto entry = find_entry(maker, APPLE_HEADER, 0x30, 0))
        tags.tag48 = number_at(maker, *entry);
    return tags;
}

double apple_headroom(double tag33, double tag48)
{
    double stops = 0;
    if (tag33 < 1.0)
        stops = tag48 <= 0.01 ? -20.0 * tag48 + 1.8 : -0.101 * tag48 + 1.601;
    else
        stops = tag48 <= 0.01 ? -70.0 * tag48 + 3.0 : -0.303 * tag48 + 2.303;
    // Tags of 0.5 and 0 give 1.8 stops, a factor of about 3.48. A large tag48 makes the line
    // negative, 1 and 10 giving -0.727; the floor of 0 stops then keeps the factor at 1.
    return std::pow(2.0, std::max(stops, 0.0));
}

}  // namespace conversion
