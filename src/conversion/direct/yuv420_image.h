#pragma once

#include "conversion/pixel_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace conversion {

// An 8-bit YCbCr 4:2:0 picture in three planes, full range, laid out for
// libjpeg's raw-data input: each plane is padded to at least whole 16-pixel
// (chroma: 8) blocks in both directions, and further for libavcodec to
// decode into it (see yuv420_image.cpp).
class Yuv420Image {
public:
    Yuv420Image() = default;
    // Allocates the planes (new_pixel_memory); their content is undefined
    // until written.
    Yuv420Image(int width, int height);
    // The planes in `memory`, one after the other in the layout bytes_needed()
    // measures; `memory` must hold at least that many bytes.
    Yuv420Image(int width, int height, std::unique_ptr<PixelMemory> memory);

    // The memory the planes live in.
    const PixelMemory* memory() const { return memory_.get(); }

    // The bytes of the three padded planes of a picture of that size.
    static std::size_t bytes_needed(int width, int height);
    // The first byte of the planes, which lie one after the other.
    const std::uint8_t* planes_begin() const { return planes_[0]; }

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0; }

    // Plane 0 is Y, 1 is Cb, 2 is Cr.
    int plane_width(int plane) const { return plane == 0 ? width_ : (width_ + 1) / 2; }
    int plane_height(int plane) const { return plane == 0 ? height_ : (height_ + 1) / 2; }
    std::size_t stride(int plane) const { return plane == 0 ? luma_stride_ : luma_stride_ / 2; }
    int padded_height(int plane) const { return plane == 0 ? padded_height_ : padded_height_ / 2; }
    std::uint8_t* row(int plane, int y) { return planes_[plane] + static_cast<std::size_t>(y) * stride(plane); }
    const std::uint8_t* row(int plane, int y) const
    {
        return planes_[plane] + static_cast<std::size_t>(y) * stride(plane);
    }

    // Fills the padding with copies of the last column and row, as libjpeg
    // does for the pictures it is given row by row. Call once the picture
    // is complete.
    void replicate_edges() { replicate_edges(0, height_); }
    // The same for luma rows [begin, end) and their chroma rows once those
    // are final; the padding below the picture once `end` is its height.
    // `begin` is even.
    void replicate_edges(int begin, int end);

private:
    int width_ = 0;
    int height_ = 0;
    std::size_t luma_stride_ = 0;
    int padded_height_ = 0;
    std::unique_ptr<PixelMemory> memory_;
    std::uint8_t* planes_[3] = {};
};

}  // namespace conversion
