#pragma once

// The gain map parameters of Adobe's "hdrgm" XMP namespace, which Android's
// Ultra HDR format and Samsung's HEIF gain maps use.

#include "conversion/hdr/gain_map_parameters.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace conversion {

inline constexpr std::string_view HDRGM_NAMESPACE = "http://ns.adobe.com/hdr-gain-map/1.0/";

// What a packet's hdrgm properties say.
struct HdrgmReading {
    // The parameters, when the packet gives at least GainMapMax and
    // HDRCapacityMax; the others take the format's defaults.
    std::optional<GainMapParameters> parameters;
    // Why the packet cannot be read (expat's words), or why its values do
    // not make parameters; empty when they do, or the packet has none.
    std::string problem;
};

// Reads the hdrgm properties of an XMP packet, written as attributes or as
// elements of an rdf:Description, a value per channel in an rdf:Seq too.
HdrgmReading read_hdrgm_parameters(std::span<const std::uint8_t> packet);

}  // namespace conversion
