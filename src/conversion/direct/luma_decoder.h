#pragma once

#include "conversion/direct/direct_plan.h"
#include "conversion/heif/heif_items.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace conversion {

// An 8-bit grey picture, one byte a pixel, rows one after the other.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint8_t[]> pixels;

    std::uint8_t* row(int y) { return pixels.get() + static_cast<std::size_t>(y) * width; }
    const std::uint8_t* row(int y) const { return pixels.get() + static_cast<std::size_t>(y) * width; }
};

// Decodes the luma of the plan's tiles onto its canvas, as it is before any
// turn or crop (the plan's mapping is not applied): what a grey picture,
// such as a gain map, holds; chroma, where coded, is neither copied nor
// converted. Tiles decode several at once. Throws DirectPathDeclined where
// a tile decodes to something else than it declares (another size, more
// than 8 bits), DamagedImageData or ConversionError with libavcodec's words,
// or ConversionStopped.
GreyPicture decode_luma(const DirectPlan& plan, const HeifItems& items, const std::stop_token& stop);

}  // namespace conversion
