#pragma once

// What turns the photo's JPEG into an Ultra HDR JPEG: the gain map's own
// JPEG, the photo's XMP with the container directory, and the photo's APP2
// segments (ISO 21496-1's version, the MPF index to fill in once the photo
// is written; see ultra_hdr_container.h).

#include "conversion/image_reader.h"
#include "conversion/jpeg/grey_jpeg_writer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace conversion {

// The gain map's JPEG quality: its blocks are smooth, and at this quality
// its values round within a step of 8 bits.
inline constexpr int GAIN_MAP_QUALITY = 85;

struct UltraHdrParts {
    std::vector<std::uint8_t> gain_map_jpeg;
    std::vector<std::uint8_t> primary_xmp;
    std::vector<std::uint8_t> iso_version;
    std::vector<std::uint8_t> mpf_placeholder;

    // The photo's APP2 segments; they point into this object.
    std::vector<AppSegment> primary_segments() const;
};

// Nothing, with the log line's note in `why_not`, where the photo's XMP
// cannot take the container directory. Throws ConversionError where the
// gain map cannot be encoded.
std::optional<UltraHdrParts> ultra_hdr_parts(const GainMapPicture& gain_map, std::span<const std::uint8_t> photo_xmp,
                                             std::string& why_not);

}  // namespace conversion
