#pragma once

// The Multi-Picture Format index (CIPA DC-007) that a JPEG holding several
// images puts in an APP2 segment of its first one: stereo pairs, Ultra HDR
// photos with their gain map, cameras' previews.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace conversion {

// What the APP2 segment starts with when the index follows.
inline constexpr std::string_view MPF_IDENTIFIER{"MPF\0", 4};

// How many images the index says the file holds.
struct MpfImageCount {
    // At least 1: the image that holds the index.
    int images = 1;
    // Why the index cannot be trusted (cut short, pointing outside itself,
    // saying two things); the file may then hold more images. Empty when it
    // can.
    std::string damage;
};

// Reads the MP Index IFD of `payload`, an APP2 segment's bytes after
// "MPF\0": its NumberOfImages and the entries of its MPEntry list, the
// larger of the two counting. Every read stays inside the payload.
MpfImageCount count_mpf_images(std::span<const std::uint8_t> payload);

}  // namespace conversion
