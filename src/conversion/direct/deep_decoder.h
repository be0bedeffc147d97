#pragma once

#include "conversion/heif/heif_items.h"
#include "conversion/heif/heif_library.h"
#include "conversion/image_reader.h"

#include <optional>
#include <stop_token>
#include <string>

namespace conversion {

// A single coded picture deeper than 8 bits (a camera's 10-bit photo), on
// its canvas before any turn or crop, decoded with libavcodec and made
// 8-bit RGB here with the bytes libheif 1.15 gives (see deep_ycbcr.h).
// libheif holds its decoded picture and RGB planes at the picture's depth at
// once, three times the 8-bit RGB of a 33 MP photo; this holds the decoded
// picture and the 8-bit RGB.
//
// `item` is the primary image, `colours` its nclx colour box. Returns
// nullopt, with the reason in `why_not`, where the picture is not of that
// kind (a grid, alpha, 8 bits, another matrix, a size other than declared):
// libheif decodes it then. Throws DamagedImageData and ConversionError as
// the direct path's decoder does, ConversionStopped on a stop.
std::optional<RgbPixels> decode_deep_picture(const HeifItem& item, const HeifItems& items,
                                             const heif_color_profile_nclx& colours, const std::stop_token& stop,
                                             std::string& why_not);

}  // namespace conversion
