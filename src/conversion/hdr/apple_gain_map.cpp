/*
 * Turns one linear headroom into the parameters and the value table for a map on a straight log2
 * line; both take the same log2 of it, so a table made for one headroom only fits parameters made
 * for the same one.
 */
#include "conversion/hdr/apple_gain_map.h"

#include <algorithm>
#include <cmath>

namespace conversion {

namespace {

// The inverse of the Rec. 709 transfer function.
double linear(double coded)
{
    return coded < 0.081 ? coded / 4.5 : std::pow((coded + 0.099) / 1.099, 1.0 / 0.45);
}

}  // namespace

GainMapParameters apple_gain_map_parameters(double headroom)
{
    GainMapParameters parameters;
    const double stops = std::log2(std::max(headroom, 1.0));
    parameters.gain_map_max = {stops, stops, stops};
    parameters.base_offset = {0, 0, 0};
    parameters.alternate_offset = {0, 0, 0};
    parameters.alternate_headroom = stops;
    return parameters;
}

std::array<std::uint8_t, 256> apple_gain_map_table(double headroom)
{
    std::array<std::uint8_t, 256> table{};
    const double stops = std::log2(std::max(headroom, 1.0));
    if (stops <= 0)
        return table;
    for (int value = 0; value < 256; ++value) {
        // With a headroom of 4, stops is 2: a linear 1 gives log2(4) = 2 and 255, a linear 1/3
        // gives about 1 and 128.
        const double boost = std::log2(1.0 + (headroom - 1.0) * linear(value / 255.0));
        table[static_cast<std::size_t>(value)] =
            static_cast<std::uint8_t>(std::clamp(std::lround(255.0 * boost / stops), 0L, 255L));
    }
    return table;
}

}  // namespace conversion
