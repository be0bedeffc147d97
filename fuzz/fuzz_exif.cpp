// Feeds arbitrary bytes through our own metadata handling: the HEIF Exif
// item's offset to its TIFF header, the Orientation patch and the pixel
// dimensions inside the TIFF block and the fitting of the block into a JPEG
// segment; as text, through the XMP reader and its Orientation patch; and as
// an APP2 payload, through the MPF index's count of images.

#include "conversion/jpeg/mpf_index.h"
#include "conversion/metadata/exif_block.h"
#include "conversion/metadata/exif_fit.h"
#include "conversion/metadata/xmp_packet.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace {

// A block fitted into `limit` bytes is as it was, or a cut of it no larger
// than the limit whose every byte is as it was, but IFD0's link to IFD1
// where the thumbnail went; the cut reads whole, to its last byte.
void check_fit(std::span<const std::uint8_t> block, std::size_t limit)
{
    const auto fitted = conversion::fit_exif_block(block, limit);
    const bool unchanged = std::equal(block.begin(), block.end(), fitted.tiff.begin(), fitted.tiff.end());
    if (block.size() <= limit || !fitted.damage.empty() || unchanged) {
        if (!unchanged || fitted.thumbnail_left_out)
            __builtin_trap();
        if (block.size() <= limit && !fitted.damage.empty())
            __builtin_trap();
        return;
    }
    if (fitted.tiff.size() > limit)
        __builtin_trap();
    const auto layout = conversion::read_exif_layout(block);
    for (std::size_t i = 0; i < fitted.tiff.size(); ++i) {
        const bool link = fitted.thumbnail_left_out && i >= layout.ifd1_link && i < layout.ifd1_link + 4;
        if (fitted.tiff[i] != (link ? 0 : block[i]))
            __builtin_trap();
    }
    const auto again = conversion::read_exif_layout(fitted.tiff);
    if (!again.damage.empty() || again.end != fitted.tiff.size())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto tiff = conversion::tiff_from_heif_exif_item({data, size});
    const auto before = tiff;
    const auto orientation = conversion::reset_orientation(tiff);
    // Nothing changes where no tag was found.
    if (!orientation && tiff != before)
        __builtin_trap();
    for (const std::size_t limit : {std::size_t{0}, tiff.size() / 2, tiff.size() - (tiff.empty() ? 0 : 1)})
        check_fit(tiff, limit);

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
