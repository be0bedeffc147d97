#include "conversion/metadata/exif_block.h"

#include "conversion/metadata/tiff_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace conversion {

namespace {

constexpr std::uint16_t ORIENTATION_TAG = 0x0112;

// The byte width of one value of the TIFF integer types a writer may give the
// Orientation tag (BYTE, SHORT, LONG and their signed forms); 0 for any other.
std::size_t integer_width(std::uint32_t type)
{
    constexpr std::uint32_t INTEGER_TYPES[] = {1, 3, 4, 6, 8, 9};
    const bool integer = std::find(std::begin(INTEGER_TYPES), std::end(INTEGER_TYPES), type) != std::end(INTEGER_TYPES);
    return integer ? tiff_type_width(type) : 0;
}

bool starts_with_exif_identifier(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= EXIF_IDENTIFIER.size() &&
           std::equal(EXIF_IDENTIFIER.begin(), EXIF_IDENTIFIER.end(), bytes.begin());
}

// The tags whose value is the offset of another IFD: Exif, GPS and
// interoperability IFDs, and the SubIFDs of a TIFF image's other pictures.
constexpr std::uint16_t SUB_IFD_TAGS[] = {0x8769, 0x8825, 0xA005, 0x014A};
// More IFDs than any camera writes; a block that links more is read no further.
constexpr std::size_t MAX_IFDS = 32;
// More SubIFDs of one tag than any writer lists.
constexpr std::uint32_t MAX_SUB_IFDS = 8;
// The IFD offsets gathered to be read, repeats included, at most.
constexpr std::size_t MAX_POINTERS = 256;

// Sets the Orientation tag of the IFD at `ifd` to 1, and adds the IFDs it
// points to (the next in the chain, its sub-IFDs) to `pending`. Returns the
// first value the tag had, if it has a readable one. An IFD cut short is read
// as far as it goes.
std::optional<int> reset_in_ifd(const TiffReader& view, std::span<std::uint8_t> tiff, std::uint32_t ifd,
                                std::vector<std::uint32_t>& pending)
{
    const auto count = view.read(ifd, 2);
    if (!count)
        return std::nullopt;
    std::optional<int> found;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t entry = std::size_t{ifd} + 2 + std::size_t{i} * 12;
        const auto tag = view.read(entry, 2);
        const auto type = view.read(entry + 2, 2);
        const auto values = view.read(entry + 4, 4);
        if (!tag || !type || !values)
            return found;
        const std::size_t width = integer_width(*type);
        if (std::find(std::begin(SUB_IFD_TAGS), std::end(SUB_IFD_TAGS), *tag) != std::end(SUB_IFD_TAGS)) {
            // LONG or IFD offsets, in the entry when there is one.
            if ((*type != 4 && *type != 13) || *values == 0)
                continue;
            const auto list = *values == 1 ? std::optional<std::uint32_t>(entry + 8) : view.read(entry + 8, 4);
            for (std::uint32_t n = 0; list && n < std::min(*values, MAX_SUB_IFDS); ++n) {
                const auto sub = view.read(std::size_t{*list} + std::size_t{n} * 4, 4);
                if (sub && pending.size() < MAX_POINTERS)
                    pending.push_back(*sub);
            }
            continue;
        }
        if (*tag != ORIENTATION_TAG || width == 0 || *values == 0)
            continue;
        // The values sit in the entry when they fit in its four bytes, and
        // behind an offset otherwise; a viewer reads the first.
        std::size_t first = entry + 8;
        if (std::uint64_t{*values} * width > 4) {
            const auto offset = view.read(entry + 8, 4);
            if (!offset)
                continue;
            first = *offset;
        }
        const auto value = view.read(first, width);
        if (!value)
            continue;
        if (*value != 1)
            write_tiff_integer(tiff, view.big_endian(), first, width, 1);
        if (!found)
            found = static_cast<int>(std::min<std::uint32_t>(*value, INT32_MAX));
    }
    const auto next = view.read(std::size_t{ifd} + 2 + std::size_t{*count} * 12, 4);
    if (next && pending.size() < MAX_POINTERS)
        pending.push_back(*next);
    return found;
}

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
    const auto view = TiffReader::open(tiff);
    if (!view)
        return std::nullopt;
    const auto ifd0 = view->read(4, 4);
    if (!ifd0)
        return std::nullopt;
    // The IFDs still to read: IFD0 first, so that its value is the one
    // returned, then the chain and the sub-IFDs as their pointers are met.
    std::vector<std::uint32_t> pending{*ifd0};
    std::vector<std::uint32_t> seen;
    std::optional<int> first_found;
    for (std::size_t next = 0; next < pending.size() && seen.size() < MAX_IFDS; ++next) {
        const std::uint32_t ifd = pending[next];
        // An IFD pointing back at one already read would loop.
        if (ifd == 0 || std::find(seen.begin(), seen.end(), ifd) != seen.end())
            continue;
        seen.push_back(ifd);
        const auto found = reset_in_ifd(*view, tiff, ifd, pending);
        if (!first_found)
            first_found = found;
    }
    return first_found;
}

bool set_pixel_dimensions(std::span<std::uint8_t> tiff, std::uint32_t width, std::uint32_t height)
{
    constexpr std::uint16_t EXIF_IFD_TAG = 0x8769;
    constexpr std::uint16_t PIXEL_X_TAG = 0xA002;
    constexpr std::uint16_t PIXEL_Y_TAG = 0xA003;
    const auto view = TiffReader::open(tiff);
    if (!view)
        return false;
    // The value of `tag` in the IFD at `ifd`, where it is one SHORT or LONG
    // (or IFD offset) held in its entry: the entry's value field and its width.
    const auto find = [&](std::uint32_t ifd, std::uint16_t tag) -> std::optional<std::pair<std::size_t, std::size_t>> {
        const auto count = view->read(ifd, 2);
        for (std::uint32_t i = 0; count && i < *count; ++i) {
            const std::size_t entry = std::size_t{ifd} + 2 + std::size_t{i} * 12;
            const auto entry_tag = view->read(entry, 2);
            const auto type = view->read(entry + 2, 2);
            const auto values = view->read(entry + 4, 4);
            if (!entry_tag || !type || !values || !view->read(entry + 8, 4))
                return std::nullopt;
            if (*entry_tag == tag)
                return (*type == 3 || *type == 4 || *type == 13) && *values == 1
                           ? std::optional(std::pair{entry + 8, std::size_t{*type == 3 ? 2u : 4u}})
                           : std::nullopt;
        }
        return std::nullopt;
    };
    const auto ifd0 = view->read(4, 4);
    const auto exif_pointer = ifd0 ? find(*ifd0, EXIF_IFD_TAG) : std::nullopt;
    if (!exif_pointer || exif_pointer->second != 4)
        return false;
    const auto exif_ifd = view->read(exif_pointer->first, 4);
    const auto x = exif_ifd ? find(*exif_ifd, PIXEL_X_TAG) : std::nullopt;
    const auto y = exif_ifd ? find(*exif_ifd, PIXEL_Y_TAG) : std::nullopt;
    const auto fits = [](const auto& field, std::uint32_t value) { return field->second == 4 || value <= 0xFFFF; };
    if (!x || !y || !fits(x, width) || !fits(y, height))
        return false;
    write_tiff_integer(tiff, view->big_endian(), x->first, x->second, width);
    write_tiff_integer(tiff, view->big_endian(), y->first, y->second, height);
    return true;
}

}  // namespace conversion
