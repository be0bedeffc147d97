#pragma once

// Apple's own gain maps (iOS 14 to 17) in ISO 21496-1's terms. Apple's
// article "Applying Apple HDR effect to your photos": the map's values are
// coded with the Rec. 709 transfer function, and a linear value g brightens
// a pixel by a factor of 1 + (headroom - 1) * g. ISO 21496-1 reads a value
// as a log2 gain on a straight line between its minimum and maximum; the
// map's 256 values are carried onto that line by a table, so that each
// keeps its own boost.

#include "conversion/hdr/gain_map_parameters.h"

#include <array>
#include <cstdint>

namespace conversion {

// From 0 to log2(headroom), gamma 1, no offsets.
GainMapParameters apple_gain_map_parameters(double headroom);

// The value that stands, under apple_gain_map_parameters(), for the boost
// Apple's curve gives each stored value.
std::array<std::uint8_t, 256> apple_gain_map_table(double headroom);

}  // namespace conversion
