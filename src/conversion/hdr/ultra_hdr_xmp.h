#pragma once

// The XMP of an Ultra HDR JPEG (Android's Ultra HDR Image Format 1.1): the
// gain map's own packet with its hdrgm parameters, and in the photo's packet
// hdrgm:Version with the container directory that says where the gain map
// lies.

#include "conversion/hdr/gain_map_parameters.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace conversion {

inline constexpr std::string_view CONTAINER_NAMESPACE = "http://ns.google.com/photos/1.0/container/";
inline constexpr std::string_view CONTAINER_ITEM_NAMESPACE = "http://ns.google.com/photos/1.0/container/item/";

// The gain map image's packet.
std::string gain_map_xmp(const GainMapParameters& parameters);

// The photo's packet with the Ultra HDR properties added (any container
// directory it had is replaced); a packet of its own where the photo has
// none. The gain map's JPEG is `gain_map_length` bytes. Empty where the
// photo's packet cannot take them (it has no rdf:RDF).
std::vector<std::uint8_t> primary_xmp(std::span<const std::uint8_t> photo_packet, std::size_t gain_map_length);

}  // namespace conversion
