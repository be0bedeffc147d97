/*
 * Points data_ into memory the object holds itself, a libheif plane or a moved-in vector, so row()
 * works alike for both.
 */
#include "rgb_pixels.h"

#include "conversion_error.h"

namespace conversion {

RgbPixels::RgbPixels(heif::DecodedImage image) : heif_image_(std::move(image))
{
    int stride = 0;
    data_ = heif_image_get_plane_readonly(heif_image_.get(), heif_channel_interleaved, &stride);
    if (!data_ || stride <= 0)
        throw ConversionError("libheif returned no interleaved RGB plane");
    width_ = heif_image_get_width(heif_image_.get(), heif_channel_interleaved);
    height_ = heif_image_get_height(heif_image_.get(), heif_channel_interleaved);
    stride_ = static_cast<std::size_t>(stride);
}

// Rows are packed, so a width of 100 gives a stride of 300. buffer_ is declared before data_ and
// so is filled before its address is taken.
RgbPixels::RgbPixels(int width, int height, std::vector<std::uint8_t> buffer)
    : buffer_(std::move(buffer)), data_(buffer_.data()), width_(width), height_(height),
      stride_(static_cast<std::size_t>(width) * 3)
{
}

}  // namespace conversion
