/*
 * Works out how many images a JPEG's MPF index claims, checking offsets and counts against the
 * payload before relying on them. The header picks the byte order, the IFD's entries are walked
 * once, and two independent counts are collected and compared at the end. Structural damage ends
 * the walk with a count of one, while a mere disagreement keeps the larger count and adds a
 * message.
 */
#include "conversion/jpeg/mpf_index.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace conversion {

namespace {

constexpr std::uint16_t NUMBER_OF_IMAGES_TAG = 0xB001;
constexpr std::uint16_t MP_ENTRY_TAG = 0xB002;
// Each image's MP entry: attributes, size, offset, two dependent images.
constexpr std::uint32_t MP_ENTRY_SIZE = 16;

constexpr std::uint16_t SHORT = 3;
constexpr std::uint16_t LONG = 4;
constexpr std::uint16_t UNDEFINED = 7;

// The payload's integers in its own byte order; nullopt outside it.
class MpfView {
public:
    MpfView(std::span<const std::uint8_t> bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    std::optional<std::uint32_t> read(std::uint64_t offset, std::size_t width) const
    {
        // Comparing width with the bytes left, rather than adding it to offset, means a huge
        // offset cannot wrap past the check.
        if (offset > bytes_.size() || width > bytes_.size() - offset)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // The most significant byte is taken first: little-endian bytes 2A 00 are read at
            // index 1, then 0, giving 0x002A.
            const std::size_t index = static_cast<std::size_t>(offset) + (big_endian_ ? i : width - 1 - i);
            value = (value << 8) | bytes_[index];
        }
        return value;
    }

    std::size_t size() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    bool big_endian_;
};

MpfImageCount damaged(std::string why)
{
    return {1, "its MPF index is damaged: " + std::move(why)};
}

}  // namespace

MpfImageCount count_mpf_images(std::span<const std::uint8_t> payload)
{
    if (payload.size() < 8 || !((payload[0] == 'I' && payload[1] == 'I' && payload[2] == 42 && payload[3] == 0) ||
                                (payload[0] == 'M' && payload[1] == 'M' && payload[2] == 0 && payload[3] == 42)))
        return damaged("no TIFF header");
    const MpfView view(payload, payload[0] == 'M');
    const auto ifd = view.read(4, 4);
    const auto entries = ifd ? view.read(*ifd, 2) : std::nullopt;
    if (!entries)
        return damaged("its MP Index IFD lies outside the segment");
    std::optional<std::uint32_t> number_of_images;
    std::optional<std::uint32_t> listed;
    for (std::uint32_t i = 0; i < *entries; ++i) {
        // The IFD is a two-byte entry count, then 12-byte entries. The 64-bit sum keeps an offset
        // near 4 GiB from wrapping back into the payload.
        const std::uint64_t entry = std::uint64_t{*ifd} + 2 + std::uint64_t{i} * 12;
        const auto tag = view.read(entry, 2);
        const auto type = view.read(entry + 2, 2);
        const auto count = view.read(entry + 4, 4);
        if (!tag || !type || !count)
            return damaged("its MP Index IFD is cut short");
        if (*tag == NUMBER_OF_IMAGES_TAG) {
            if ((*type != LONG && *type != SHORT) || *count != 1)
                return damaged("its NumberOfImages is no single number");
            // A SHORT fills only the first two bytes of the four-byte value field: big-endian 00
            // 03 00 00 read as a LONG would give 196608 instead of 3.
            number_of_images = view.read(entry + 8, *type == LONG ? 4 : 2);
        } else if (*tag == MP_ENTRY_TAG) {
            if (*type != UNDEFINED || *count % MP_ENTRY_SIZE != 0)
                return damaged("its MP entries are not " + std::to_string(MP_ENTRY_SIZE) + " bytes each");
            const auto offset = view.read(entry + 8, 4);
            if (!offset || *offset > view.size() || *count > view.size() - *offset)
                return damaged("its MP entries lie outside the segment");
            // A byte count of 48 means three images; the entries themselves are not read.
            listed = *count / MP_ENTRY_SIZE;
        }
    }
    if (!number_of_images && !listed)
        return damaged("it gives no number of images");
    const std::uint32_t images = std::max(number_of_images.value_or(0), listed.value_or(0));
    // The clamp keeps a count above INT_MAX from turning negative in the int.
    MpfImageCount result{static_cast<int>(std::min<std::uint32_t>(images, INT_MAX)), {}};
    if (images == 0)
        return damaged("it lists no image");
    if (number_of_images && listed && *number_of_images != *listed)
        result.damage = "its MPF index is damaged: it says " + std::to_string(*number_of_images) +
                        " images and lists " + std::to_string(*listed);
    return result;
}

}  // namespace conversion
