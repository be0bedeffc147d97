#pragma once

// Where a HEIF file keeps its photo's HDR gain map, and what records how
// strong it is: an ISO 21496-1 "tmap" item derived from the photo, the
// gain map's own "hdrgm" XMP (Samsung), or Apple's MakerNote.

#include "conversion/hdr/gain_map_parameters.h"
#include "conversion/heif/heif_items.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace conversion {

// The auxiliary types (auxC) that mark a gain map.
inline constexpr std::string_view APPLE_GAIN_MAP_URN = "urn:com:apple:photo:2020:aux:hdrgainmap";
inline constexpr std::string_view SAMSUNG_GAIN_MAP_URN = "urn:com:samsung:photo:2024:aux:hdrgainmap";

struct GainMapInFile {
    // The gain map's image item.
    std::uint32_t item_id = 0;
    // Its strength in ISO 21496-1's terms, where the file records it so.
    std::optional<GainMapParameters> parameters;
    // Apple's headroom (a linear factor) from the MakerNote, for a map
    // without parameters that follows Apple's own curve.
    std::optional<double> apple_headroom;
    // Why its strength cannot be known, as the log line's note ("HDR left
    // out: its strength is not recorded"), with the library's words where
    // one found a fault; both empty where it can.
    std::string why_unknown;
    std::string fault;
};

// The photo's gain map: an auxiliary image of `primary_id` marked by one of
// the URNs. Nothing when it has none. `exif_tiff` is the photo's Exif block.
std::optional<GainMapInFile> find_gain_map(const HeifItems& items, std::uint32_t primary_id,
                                           std::span<const std::uint8_t> exif_tiff);

}  // namespace conversion
