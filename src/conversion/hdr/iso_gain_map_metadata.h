#pragma once

// The binary gain map metadata of ISO 21496-1: the payload of a HEIF "tmap"
// item, and of the JPEG APP2 segment that follows "urn:iso:std:iso:ts:21496:-1\0".

#include "conversion/hdr/gain_map_parameters.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace conversion {

// The APP2 segment's identifier, with its NUL.
inline constexpr std::string_view ISO_GAIN_MAP_IDENTIFIER{"urn:iso:std:iso:ts:21496:-1", 28};

// Metadata this program cannot read: cut short, a version it does not know,
// a zero denominator, or a map that brightens an HDR primary picture.
class GainMapMetadataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the payload; throws GainMapMetadataError saying why it cannot.
GainMapParameters parse_iso_gain_map_metadata(std::span<const std::uint8_t> payload);

// The payload for `parameters`, every value a fraction over 1,000,000 (the
// denominator Apple writes).
std::vector<std::uint8_t> iso_gain_map_metadata(const GainMapParameters& parameters);

// The short payload that goes in the primary picture's own segment: the
// versions only, saying that the gain map's image carries the values.
std::vector<std::uint8_t> iso_gain_map_version();

}  // namespace conversion
