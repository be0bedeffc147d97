#pragma once

namespace conversion {

// The largest picture decoded. It bounds what a damaged or hostile header can
// make a decoder allocate (libheif alone allows 32768 x 32768, several GB once
// decoded), while 200-megapixel phone photos stay inside.
inline constexpr long long MAX_IMAGE_PIXELS = 16384LL * 16384LL;

// Throws ConversionError when a picture of that size is not to be decoded.
void check_image_size(int width, int height);

}  // namespace conversion
