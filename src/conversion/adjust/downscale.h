#pragma once

// Pictures made smaller with libswscale.

#include "conversion/adjust/adjustments.h"
#include "conversion/adjust/shown_rows.h"
#include "conversion/image_reader.h"

#include <stop_token>

namespace conversion {

// Area averages each output pixel over the input pixels it covers; Lanczos
// (3 lobes) keeps more fine detail, at about three times the time.
enum class ScaleFilter { area, lanczos };

// The one the program scales with (see docs/resize-and-srgb.md).
inline constexpr ScaleFilter PROGRAM_SCALE_FILTER = ScaleFilter::area;

// The picture `rows` shows, scaled to `size`, taking its bands as they come:
// a picture still decoding is scaled while the rest decodes. 4:2:0 stays
// 4:2:0 (each plane scaled; no colour conversion), RGB stays RGB (each
// channel scaled alike), in memory of their own. Throws ConversionError
// where libswscale cannot, as ShownRows::finish() does where the decode
// ended early, and ConversionStopped once `stop` is requested.
DecodedPicture downscale(ShownRows& rows, PictureSize size, const std::stop_token& stop,
                         ScaleFilter filter = PROGRAM_SCALE_FILTER);

// A gain map scaled to `size`, with the same parameters.
GainMapPicture downscale(const GainMapPicture& gain_map, PictureSize size, ScaleFilter filter = PROGRAM_SCALE_FILTER);

}  // namespace conversion
