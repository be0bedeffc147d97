#pragma once

// What the tests of the general path (libheif to RGB) share: taking that path
// alone, and the pixels a decode shows.

#include "conversion/heif/decode_path.h"
#include "conversion/image_reader.h"
#include "test_images.h"

namespace general_path {

// The general path for the scope's life, the usual choice again after it.
struct GeneralPathOnly {
    GeneralPathOnly() { conversion::set_decode_path(conversion::DecodePath::general); }
    ~GeneralPathOnly() { conversion::set_decode_path(conversion::DecodePath::fastest); }
    GeneralPathOnly(const GeneralPathOnly&) = delete;
    GeneralPathOnly& operator=(const GeneralPathOnly&) = delete;
};

// The picture as shown (turned where it is), row after row.
inline test_images::RgbImage shown_pixels(const conversion::RgbPixels& pixels)
{
    test_images::RgbImage image{pixels.width(), pixels.height(), {}};
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    pixels.copy_rows(0, image.height, image.rgb.data(), static_cast<std::size_t>(image.width) * 3);
    return image;
}

}  // namespace general_path
