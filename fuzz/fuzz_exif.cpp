// Feeds arbitrary bytes through our own metadata handling: the HEIF Exif
// item's offset to its TIFF header, the Orientation patch and the pixel
// dimensions inside the TIFF block; as text, through the XMP reader and its
// Orientation patch; and as an APP2 payload, through the MPF index's count
// of images.

#include "conversion/jpeg/mpf_index.h"
#include "conversion/metadata/exif_block.h"
#include "conversion/metadata/xmp_packet.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto tiff = conversion::tiff_from_heif_exif_item({data, size});
    const auto before = tiff;
    const auto orientation = conversion::reset_orientation(tiff);
    // Nothing changes where no tag was found.
    if (!orientation && tiff != before)
        __builtin_trap();
    // The raw block is a TIFF structure too: patch it directly as well.
    std::vector<std::uint8_t> raw(data, data + size);
    conversion::reset_orientation(raw);

    // The XMP patch keeps the length, touches only well-formed packets, and
    // leaves a packet the parser still reads the same way.
    std::vector<std::uint8_t> packet(data, data + size);
    const auto reading = conversion::reset_xmp_orientation(packet);
    if (!reading.damage.empty() && packet != std::vector<std::uint8_t>(data, data + size))
        __builtin_trap();
    if (reading.damage.empty() && (!conversion::read_xmp(packet).damage.empty() ||
                                   conversion::reset_xmp_orientation(packet).changed != 0))
        __builtin_trap();
    if (conversion::read_xmp({data, size}).damage != reading.damage)
        __builtin_trap();

    const auto mpf = conversion::count_mpf_images({data, size});
    if (mpf.images < 1)
        __builtin_trap();

    // The pixel dimensions of a smaller JPEG: both set, at most their two
    // values' bytes changed, or nothing changed.
    std::vector<std::uint8_t> sized(data, data + size);
    const bool set = conversion::set_pixel_dimensions(sized, 0x12345678, 0x9abc);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < size; ++i)
        changed += sized[i] != data[i] ? 1 : 0;
    if ((!set && changed != 0) || changed > 8)
        __builtin_trap();
    return 0;
}
