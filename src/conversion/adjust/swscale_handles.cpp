/*
 * Makes a libswscale context for one pair of sizes and pixel formats and sets both its sides to
 * full-range BT.601, throwing if either step fails, so that a caller never gets a half-configured
 * one.
 */
#include "conversion/adjust/swscale_handles.h"

#include "conversion/conversion_error.h"

#include <string>

namespace conversion::swscale {

Context make_context(PictureSize from, AVPixelFormat in, PictureSize to, AVPixelFormat out, int flags)
{
    Context context(
        sws_getContext(from.width, from.height, in, to.width, to.height, out, flags, nullptr, nullptr, nullptr));
    const auto size = [](PictureSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
    if (!context)
        throw ConversionError("libswscale cannot scale a " + size(from) + " picture to " + size(to));
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    constexpr int full_range = 1;
    // Contrast and saturation are 16.16 fixed point: 1 << 16 = 65536 is a factor of 1.0.
    constexpr int unchanged = 1 << 16;
    if (sws_setColorspaceDetails(context.get(), bt601, full_range, bt601, full_range, 0, unchanged, unchanged) < 0)
        throw ConversionError("libswscale cannot take full-range BT.601 colours for a " + size(from) + " picture");
    return context;
}

}  // namespace conversion::swscale
