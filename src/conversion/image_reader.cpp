/*
 * Refuses picture sizes outside the limits, and hands out decoded RGB rows whichever memory holds
 * them. The constructors here move their source into a member and point data_ into it, so that
 * reading needs only that pointer, the canvas size and the stride. copy_rows() takes the rows
 * straight from the canvas or, once show_through() has set a mapping, gathers them through it.
 */
#include "conversion/image_reader.h"

#include "conversion/conversion_error.h"

#include <cstring>
#include <string>

namespace conversion {

void check_image_size(int width, int height)
{
    if (width <= 0 || height <= 0)
        throw ConversionError("the image has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    // Widened before multiplying, since 50000 x 50000 already overflows an int.
    if (static_cast<long long>(width) * height > MAX_IMAGE_PIXELS)
        throw ConversionError("image of " + std::to_string(width) + "x" + std::to_string(height) +
                              " pixels is larger than the " + std::to_string(MAX_IMAGE_PIXELS / 1000000) +
                              "-megapixel limit");
    // The pixel count alone would let through a picture of 65501 x 1.
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE)
        throw ConversionError("image of " + std::to_string(width) + "x" + std::to_string(height) +
                              " pixels is wider or taller than the " + std::to_string(MAX_IMAGE_SIDE) +
                              " pixels a JPEG can hold");
}

RgbPixels::RgbPixels(heif::DecodedImage image) : heif_image_(std::move(image))
{
    int stride = 0;
    // The plane belongs to the libheif image, so data_ stays valid only while heif_image_ is held.
    // Its rows may be padded, hence libheif's own stride instead of width * 3.
    data_ = heif_image_get_plane_readonly(heif_image_.get(), heif_channel_interleaved, &stride);
    if (!data_ || stride <= 0)
        throw ConversionError("libheif returned no interleaved RGB plane");
    width_ = heif_image_get_width(heif_image_.get(), heif_channel_interleaved);
    height_ = heif_image_get_height(heif_image_.get(), heif_channel_interleaved);
    stride_ = static_cast<std::size_t>(stride);
}

// Members are initialised in the order the class declares them, so buffer_ and memory_ must stay
// declared before data_, which points into them. The buffer has to hold height rows of width * 3
// bytes.
RgbPixels::RgbPixels(int width, int height, std::vector<std::uint8_t> buffer)
    : buffer_(std::move(buffer)), data_(buffer_.data()), width_(width), height_(height),
      stride_(static_cast<std::size_t>(width) * 3)
{}

// `memory` must not be null, as its data() is called at once.
RgbPixels::RgbPixels(int width, int height, std::unique_ptr<PixelMemory> memory)
    : memory_(std::move(memory)), data_(memory_->data()), width_(width), height_(height),
      stride_(static_cast<std::size_t>(width) * 3)
{}

void RgbPixels::copy_rows(int first, int count, std::uint8_t* out, std::size_t out_stride) const
{
    const std::size_t row_bytes = static_cast<std::size_t>(width()) * 3;
    if (!shown_) {
        // Only the pixels are copied: padding at the end of a canvas row stays behind, and so do
        // the bytes between rows in `out`.
        for (int i = 0; i < count; ++i)
            std::memcpy(out + static_cast<std::size_t>(i) * out_stride, canvas_row(first + i), row_bytes);
        return;
    }
    // Offsets into the canvas of shown pixel (0, first) and of one step right
    // and one step down from it.
    const auto offset = [&](CanvasMapping::Point p) {
        return static_cast<std::ptrdiff_t>(p.y) * static_cast<std::ptrdiff_t>(stride_) + std::ptrdiff_t{3} * p.x;
    };
    // Turning and mirroring keep steps constant, so three points describe the whole mapping. The
    // steps are signed: a half turn gives -3 to the right and -stride_ down.
    const std::ptrdiff_t start = offset(shown_->canvas_at(0, first));
    const std::ptrdiff_t step_right = offset(shown_->canvas_at(1, first)) - start;
    const std::ptrdiff_t step_down = offset(shown_->canvas_at(0, first + 1)) - start;
    // Pixel by pixel along the shown rows, each taking its column of `count`
    // rows: on a turned picture that column is a run of adjacent canvas
    // pixels, so both sides stay on a few cache lines.
    for (int u = 0; u < width(); ++u) {
        std::ptrdiff_t from = start + u * step_right;
        std::uint8_t* to = out + std::size_t{3} * static_cast<std::size_t>(u);
        for (int i = 0; i < count; ++i, from += step_down, to += out_stride) {
            to[0] = data_[from];
            to[1] = data_[from + 1];
            to[2] = data_[from + 2];
        }
    }
}

}  // namespace conversion
