#pragma once

// The HDR values that iPhones keep in their Exif MakerNote, for photos whose
// gain map has no other record of its strength (iOS 14 to 17).

#include <cstdint>
#include <optional>
#include <span>

namespace conversion {

struct AppleHdrTags {
    // MakerNote tag 0x21 (33) and 0x30 (48); absent where the note lacks them.
    std::optional<double> tag33;
    std::optional<double> tag48;
};

// Reads the Apple MakerNote ("Apple iOS\0") in the Exif block's Exif IFD. A
// block without one, or one that cannot be read, gives no tags.
AppleHdrTags read_apple_hdr_tags(std::span<const std::uint8_t> tiff);

// The headroom, as a linear factor, that Apple's published formula gives for
// the two tags ("Applying Apple HDR effect to your photos").
double apple_headroom(double tag33, double tag48);

}  // namespace conversion
