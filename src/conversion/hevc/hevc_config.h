#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace conversion {

// What an "hvcC" box says of its HEVC stream: the coded picture format and
// the parameter sets that come before the picture's own data.
struct HevcConfig {
    // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4.
    int chroma_format = 0;
    int luma_bits = 0;
    int chroma_bits = 0;
    // Bytes of the length before each NAL unit of the item's data: 1, 2 or 4.
    int nal_length_size = 4;
    // Views into the box's payload.
    std::vector<std::span<const std::uint8_t>> parameter_sets;
};

// Reads an hvcC payload. Throws HeifStructureError.
HevcConfig parse_hevc_config(std::span<const std::uint8_t> payload);

}  // namespace conversion
