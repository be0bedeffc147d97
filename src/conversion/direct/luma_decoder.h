#pragma once

#include "conversion/direct/direct_plan.h"
#include "conversion/heif/heif_items.h"

#include <cstddef>
#include <cstdint>
#include <stop_token>

namespace conversion {

// Decodes the luma of the plan's tiles into the grey picture `out`, rows
// `out_stride` bytes apart, turned, mirrored and cropped as the plan's
// mapping says: what a grey picture such as a gain map holds; chroma, where
// coded, is neither copied nor converted. Tiles decode several at once.
// Throws DirectPathDeclined where a tile decodes to something else than it
// declares (another size, more than 8 bits), DamagedImageData or
// ConversionError with libavcodec's words, or ConversionStopped.
void decode_luma(const DirectPlan& plan, const HeifItems& items, const std::stop_token& stop, std::uint8_t* out,
                 std::size_t out_stride);

}  // namespace conversion
