#include "conversion/hevc/coded_pictures.h"

#include "conversion/heif/heif_items.h"
#include "conversion/hevc/nal_units.h"

namespace conversion {

int pictures_in_item(std::span<const std::uint8_t> data, int length_size)
{
    const auto units = split_length_prefixed(data, length_size);
    if (!units)
        throw HeifStructureError("a NAL unit runs past its item");
    int pictures = 0;
    for (const auto& nal : *units) {
        // Two bytes of NAL unit header, then a slice segment's first bit.
        if (nal.size() >= 3 && ((nal[0] >> 1) & 0x3F) <= 31 && (nal[2] & 0x80))
            ++pictures;
    }
    return pictures;
}

}  // namespace conversion
