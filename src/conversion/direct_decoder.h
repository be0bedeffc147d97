#pragma once

#include "direct_plan.h"
#include "yuv420_image.h"

#include <stdexcept>
#include <stop_token>

namespace conversion {

// The decoded stream shows something the direct path does not take (another
// pixel format or colour range, a picture of another size than declared):
// the general path decodes the file instead.
class DirectPathDeclined : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes the plan's tiles with libavcodec straight into one 4:2:0 picture,
// turned, mirrored and cropped as the plan says. Grid tiles decode on
// several threads at once; a single picture uses every core its stream
// allows. Throws DirectPathDeclined, ConversionError with libavcodec's
// message, or ConversionStopped within one tile of a stop request.
Yuv420Image decode_direct_path(const DirectPlan& plan, const HeifItems& items, const std::stop_token& stop);

}  // namespace conversion
