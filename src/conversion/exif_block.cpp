/*
 * Takes the TIFF block out of a HEIF Exif item and sets its orientation tag to 1 in place.
 * tiff_from_heif_exif_item returns a copy of the block, and reset_orientation edits such a block
 * through a TiffView, returning the value it found. Input that is cut short or not understood
 * gives an empty vector or nullopt, not an exception.
 */
#include "exif_block.h"

#include <algorithm>
#include <array>
#include <optional>

namespace conversion {

namespace {

constexpr std::array<std::uint8_t, 6> EXIF_IDENTIFIER{'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t ORIENTATION_TAG = 0x0112;
constexpr std::uint16_t TIFF_TYPE_SHORT = 3;

// Reads and writes the integers of a TIFF block in the block's own byte order,
// checking every access against its size.
class TiffView {
public:
    static std::optional<TiffView> open(std::span<std::uint8_t> bytes)
    {
        if (bytes.size() < 8)
            return std::nullopt;
        if (bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0)
            return TiffView(bytes, false);
        if (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42)
            return TiffView(bytes, true);
        return std::nullopt;
    }

    std::optional<std::uint32_t> read(std::size_t offset, std::size_t width) const
    {
        // Subtracting avoids offset + width, which could wrap around for a huge offset and pass
        // the test.
        if (offset > bytes_.size() || width > bytes_.size() - offset)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Visits the most significant byte first in either order. The little-endian bytes 12
            // 01 at offset 10 are read at 11, then 10, giving 0x0112. The result holds at most
            // four bytes.
            const std::size_t index = big_endian_ ? offset + i : offset + width - 1 - i;
            value = (value << 8) | bytes_[index];
        }
        return value;
    }

    // The offset is used unchecked: the caller must have read the same two bytes successfully
    // before.
    void write16(std::size_t offset, std::uint16_t value)
    {
        const auto high = static_cast<std::uint8_t>(value >> 8);
        const auto low = static_cast<std::uint8_t>(value & 0xff);
        bytes_[offset] = big_endian_ ? high : low;
        bytes_[offset + 1] = big_endian_ ? low : high;
    }

private:
    TiffView(std::span<std::uint8_t> bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    std::span<std::uint8_t> bytes_;
    bool big_endian_;
};

}  // namespace

std::vector<std::uint8_t> tiff_from_heif_exif_item(std::span<const std::uint8_t> item)
{
    if (item.size() < 4)
        return {};
    const std::uint32_t offset = (std::uint32_t{item[0]} << 24) | (std::uint32_t{item[1]} << 16) |
                                 (std::uint32_t{item[2]} << 8) | std::uint32_t{item[3]};
    auto rest = item.subspan(4);
    // The offset counts from the end of its own four bytes, so it is compared with what follows
    // them.
    if (offset > rest.size())
        return {};
    rest = rest.subspan(offset);
    // An offset of 6 may already have skipped the identifier; with 0 it can still stand in front
    // of the TIFF header.
    if (rest.size() >= EXIF_IDENTIFIER.size() &&
        std::equal(EXIF_IDENTIFIER.begin(), EXIF_IDENTIFIER.end(), rest.begin()))
        rest = rest.subspan(EXIF_IDENTIFIER.size());
    return {rest.begin(), rest.end()};
}

std::optional<int> reset_orientation(std::span<std::uint8_t> tiff)
{
    auto view = TiffView::open(tiff);
    if (!view)
        return std::nullopt;
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory.
    const auto ifd0 = view->read(4, 4);
    if (!ifd0)
        return std::nullopt;
    const auto count = view->read(*ifd0, 2);
    if (!count)
        return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 1 starts
        // at 8 + 2 + 12 = 22.
        const std::size_t entry = std::size_t{*ifd0} + 2 + std::size_t{i} * 12;
        const auto tag = view->read(entry, 2);
        const auto type = view->read(entry + 2, 2);
        const auto values = view->read(entry + 4, 4);
        // A single SHORT fills the first two bytes of the four-byte value field in both byte
        // orders.
        const auto value = view->read(entry + 8, 2);
        // A directory cut off before the tag is found ends the search.
        if (!tag || !type || !values || !value)
            return std::nullopt;
        if (*tag != ORIENTATION_TAG)
            continue;
        if (*type != TIFF_TYPE_SHORT || *values != 1)
            return std::nullopt;
        if (*value != 1)
            view->write16(entry + 8, 1);
        // The old value is returned as found, even outside 1 to 8. Only the first orientation
        // entry is handled.
        return static_cast<int>(*value);
    }
    return std::nullopt;
}

}  // namespace conversion
