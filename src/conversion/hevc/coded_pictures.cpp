#include "conversion/hevc/coded_pictures.h"

#include "conversion/heif/heif_items.h"

namespace conversion {

int pictures_in_item(std::span<const std::uint8_t> data, int length_size)
{
    int pictures = 0;
    std::size_t at = 0;
    while (at < data.size()) {
        if (static_cast<std::size_t>(length_size) > data.size() - at)
            throw HeifStructureError("a NAL unit's length runs past its item");
        std::size_t length = 0;
        for (int i = 0; i < length_size; ++i)
            length = (length << 8) | data[at++];
        if (length > data.size() - at)
            throw HeifStructureError("a NAL unit runs past its item");
        // Two bytes of NAL unit header, then a slice segment's first bit.
        if (length >= 3) {
            const int type = (data[at] >> 1) & 0x3F;
            if (type <= 31 && (data[at + 2] & 0x80))
                ++pictures;
        }
        at += length;
    }
    return pictures;
}

}  // namespace conversion
