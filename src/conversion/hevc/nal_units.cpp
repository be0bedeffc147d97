/*
 * Walks the data once, reading a length and then taking that many bytes as a view, until it lands
 * exactly on the end.
 */
#include "conversion/hevc/nal_units.h"

namespace conversion {

std::optional<std::vector<std::span<const std::uint8_t>>> split_length_prefixed(std::span<const std::uint8_t> data,
                                                                                int length_size)
{
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t at = 0;
    while (at < data.size()) {
        if (static_cast<std::size_t>(length_size) > data.size() - at)
            return std::nullopt;
        std::size_t length = 0;
        for (int i = 0; i < length_size; ++i)
            length = (length << 8) | data[at++];
        // Compared with the bytes left, since at + length could wrap where size_t has 32 bits.
        if (length > data.size() - at)
            return std::nullopt;
        units.push_back(data.subspan(at, length));
        at += length;
    }
    return units;
}

}  // namespace conversion
