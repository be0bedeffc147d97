// Feeds arbitrary bytes through our own Exif handling: the HEIF Exif item's
// offset to its TIFF header, and the Orientation patch inside the TIFF block.

#include "conversion/exif_block.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto tiff = conversion::tiff_from_heif_exif_item({data, size});
    const auto before = tiff;
    const auto orientation = conversion::reset_orientation(tiff);
    // Only the bytes of the tag's first value (at most four, for a LONG) may
    // change, only when the tag was there and said something other than 1,
    // and a second reading finds the 1.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < tiff.size(); ++i)
        changed += tiff[i] != before[i];
    if (changed > 4 || (changed > 0 && (!orientation || *orientation == 1)))
        __builtin_trap();
    if (orientation && conversion::reset_orientation(tiff) != 1)
        __builtin_trap();
    // The raw block is a TIFF structure too: patch it directly as well.
    std::vector<std::uint8_t> raw(data, data + size);
    conversion::reset_orientation(raw);
    return 0;
}
