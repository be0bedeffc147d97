#include "conversion/metadata/exif_block.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace conversion {

namespace {

constexpr std::uint16_t ORIENTATION_TAG = 0x0112;

// The byte width of one value of the TIFF integer types a writer may give the
// Orientation tag (BYTE, SHORT, LONG and their signed forms); 0 for any other.
std::size_t integer_width(std::uint32_t type)
{
    switch (type) {
    case 1:  // BYTE
    case 6:  // SBYTE
        return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
        return 4;
    default:
        return 0;
    }
}

bool starts_with_tiff_header(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                                 (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42));
}

bool starts_with_exif_identifier(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= EXIF_IDENTIFIER.size() &&
           std::equal(EXIF_IDENTIFIER.begin(), EXIF_IDENTIFIER.end(), bytes.begin());
}

// Reads and writes the integers of a TIFF block in the block's own byte order,
// checking every access against its size.
class TiffView {
public:
    static std::optional<TiffView> open(std::span<std::uint8_t> bytes)
    {
        if (bytes.size() < 8 || !starts_with_tiff_header(bytes))
            return std::nullopt;
        return TiffView(bytes, bytes[0] == 'M');
    }

    std::optional<std::uint32_t> read(std::size_t offset, std::size_t width) const
    {
        if (offset > bytes_.size() || width > bytes_.size() - offset)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = big_endian_ ? offset + i : offset + width - 1 - i;
            value = (value << 8) | bytes_[index];
        }
        return value;
    }

    // Writes `value` as an integer of `width` bytes; the caller has read
    // those bytes before, so they lie within the block.
    void write(std::size_t offset, std::size_t width, std::uint32_t value)
    {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = big_endian_ ? offset + width - 1 - i : offset + i;
            bytes_[index] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

private:
    TiffView(std::span<std::uint8_t> bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    std::span<std::uint8_t> bytes_;
    bool big_endian_;
};

}  // namespace

std::vector<std::uint8_t> tiff_from_heif_exif_item(std::span<const std::uint8_t> item)
{
    // Some writers leave out the offset and start the item with the TIFF
    // header itself (or with "Exif\0\0" and then the header). Read as an
    // offset, either start would point over a gigabyte away, so the forms
    // cannot be mistaken for each other.
    if (starts_with_tiff_header(item))
        return {item.begin(), item.end()};
    if (starts_with_exif_identifier(item) && starts_with_tiff_header(item.subspan(EXIF_IDENTIFIER.size())))
        return {item.begin() + EXIF_IDENTIFIER.size(), item.end()};
    if (item.size() < 4)
        return {};
    const std::uint32_t offset = (std::uint32_t{item[0]} << 24) | (std::uint32_t{item[1]} << 16) |
                                 (std::uint32_t{item[2]} << 8) | std::uint32_t{item[3]};
    auto rest = item.subspan(4);
    if (offset > rest.size())
        return {};
    rest = rest.subspan(offset);
    if (starts_with_exif_identifier(rest))
        rest = rest.subspan(EXIF_IDENTIFIER.size());
    return {rest.begin(), rest.end()};
}

std::optional<int> reset_orientation(std::span<std::uint8_t> tiff)
{
    auto view = TiffView::open(tiff);
    if (!view)
        return std::nullopt;
    const auto ifd0 = view->read(4, 4);
    if (!ifd0)
        return std::nullopt;
    const auto count = view->read(*ifd0, 2);
    if (!count)
        return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t entry = std::size_t{*ifd0} + 2 + std::size_t{i} * 12;
        const auto tag = view->read(entry, 2);
        const auto type = view->read(entry + 2, 2);
        const auto values = view->read(entry + 4, 4);
        if (!tag || !type || !values)
            return std::nullopt;
        if (*tag != ORIENTATION_TAG)
            continue;
        const std::size_t width = integer_width(*type);
        if (width == 0 || *values == 0)
            return std::nullopt;
        // The values sit in the entry when they fit in its four bytes, and
        // behind an offset otherwise; a viewer reads the first.
        std::size_t first = entry + 8;
        if (std::uint64_t{*values} * width > 4) {
            const auto offset = view->read(entry + 8, 4);
            if (!offset)
                return std::nullopt;
            first = *offset;
        }
        const auto value = view->read(first, width);
        if (!value)
            return std::nullopt;
        if (*value != 1)
            view->write(first, width, 1);
        return static_cast<int>(std::min<std::uint32_t>(*value, INT32_MAX));
    }
    return std::nullopt;
}

}  // namespace conversion
