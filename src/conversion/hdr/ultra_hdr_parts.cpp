/*
 * Prepares everything the photo's JPEG needs before it is written. The gain map is encoded first,
 * with its parameters in both XMP and ISO form, because the photo's XMP has to state the length of
 * the finished gain map JPEG. The MPF index stays a placeholder until append_gain_map() knows the
 * photo's size.
 */
#include "conversion/hdr/ultra_hdr_parts.h"

#include "conversion/hdr/iso_gain_map_metadata.h"
#include "conversion/hdr/ultra_hdr_container.h"
#include "conversion/hdr/ultra_hdr_xmp.h"
#include "conversion/jpeg/mpf_index.h"
#include "conversion/metadata/xmp_packet.h"

namespace conversion {

std::vector<AppSegment> UltraHdrParts::primary_segments() const
{
    return {{2, ISO_GAIN_MAP_IDENTIFIER, iso_version}, {2, MPF_IDENTIFIER, mpf_placeholder}};
}

std::optional<UltraHdrParts> ultra_hdr_parts(const GainMapPicture& gain_map, std::span<const std::uint8_t> photo_xmp,
                                             std::string& why_not)
{
    UltraHdrParts parts;
    const std::string xmp = gain_map_xmp(gain_map.parameters);
    const std::vector<std::uint8_t> xmp_bytes(xmp.begin(), xmp.end());
    const std::vector<std::uint8_t> metadata = iso_gain_map_metadata(gain_map.parameters);
    const AppSegment segments[] = {{1, XMP_IDENTIFIER, xmp_bytes}, {2, ISO_GAIN_MAP_IDENTIFIER, metadata}};
    parts.gain_map_jpeg = encode_grey_jpeg(gain_map.pixels(), gain_map.width, gain_map.height, GAIN_MAP_QUALITY, segments);
    parts.primary_xmp = primary_xmp(photo_xmp, parts.gain_map_jpeg.size());
    // An empty packet means that primary_xmp() could not add the directory. `why_not` is set only
    // on this path.
    if (parts.primary_xmp.empty() || parts.primary_xmp.size() > MAX_JPEG_XMP_PACKET_SIZE) {
        why_not = "HDR left out: the photo's XMP cannot take its directory";
        return std::nullopt;
    }
    parts.iso_version = iso_gain_map_version();
    // Zeros will do, as only the length has to be right now.
    parts.mpf_placeholder = mpf_index(0, 0, 0);
    return parts;
}

}  // namespace conversion
