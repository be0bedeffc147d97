#pragma once

// How strongly a gain map brightens the photo for an HDR screen, in the terms
// of ISO 21496-1 (which Adobe's and Android's "hdrgm" XMP share): log2 values,
// one per colour channel.

#include <array>

namespace conversion {

struct GainMapParameters {
    // One set of values per channel (R, G, B); a single-channel map repeats
    // the first.
    bool multichannel = false;
    // Whether the gain applies in the primary picture's colour space.
    bool use_base_colour_space = true;
    // The log2 gain that the map's darkest and brightest value stand for.
    std::array<double, 3> gain_map_min{};
    std::array<double, 3> gain_map_max{};
    // The map's values are raised to 1/gamma before the gain is read.
    std::array<double, 3> gamma{1, 1, 1};
    // Added to the SDR and HDR values before the ratio is taken.
    std::array<double, 3> base_offset{};
    std::array<double, 3> alternate_offset{};
    // The log2 headroom of the primary picture and of the rendition the full
    // gain gives.
    double base_headroom = 0;
    double alternate_headroom = 0;
};

}  // namespace conversion
