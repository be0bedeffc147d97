// Feeds arbitrary bytes through our own Exif handling: the HEIF Exif item's
// offset to its TIFF header, and the Orientation patch inside the TIFF block;
// and, as text, through the XMP Orientation patch.

#include "conversion/metadata/exif_block.h"
#include "conversion/metadata/xmp_packet.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto tiff = conversion::tiff_from_heif_exif_item({data, size});
    const auto before = tiff;
    const auto orientation = conversion::reset_orientation(tiff);
    // Only the bytes of the tag's first value (at most four, for a LONG) may
    // change, and only when the tag was there and said something other than 1.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < tiff.size(); ++i)
        changed += tiff[i] != before[i];
    if (changed > 4 || (changed > 0 && (!orientation || *orientation == 1)))
        __builtin_trap();
    // The raw block is a TIFF structure too: patch it directly as well.
    std::vector<std::uint8_t> raw(data, data + size);
    conversion::reset_orientation(raw);
    // The XMP patch changes digits into digits only, in place.
    std::vector<std::uint8_t> packet(data, data + size);
    conversion::reset_xmp_orientation(packet);
    for (std::size_t i = 0; i < size; ++i)
        if (packet[i] != data[i] && (packet[i] < '0' || packet[i] > '9' || data[i] < '0' || data[i] > '9'))
            __builtin_trap();
    return 0;
}
