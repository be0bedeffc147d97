/*
 * Rejects picture dimensions that are zero or negative, or whose product passes MAX_IMAGE_PIXELS,
 * with a ConversionError naming the size.
 */
#include "image_limits.h"

#include "conversion_error.h"

#include <string>

namespace conversion {

void check_image_size(int width, int height)
{
    if (width <= 0 || height <= 0)
        throw ConversionError("the image has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    // Widened before multiplying, since 65535 x 65535 overflows a 32-bit int; exactly 16384 x
    // 16384 still passes.
    if (static_cast<long long>(width) * height > MAX_IMAGE_PIXELS)
        throw ConversionError("image of " + std::to_string(width) + "x" + std::to_string(height) +
                              " pixels is larger than the " + std::to_string(MAX_IMAGE_PIXELS / 1000000) +
                              "-megapixel limit");
}

}  // namespace conversion
