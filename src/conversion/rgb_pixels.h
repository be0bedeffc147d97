#pragma once

#include "heif_handles.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace conversion {

// A decoded picture as three 8-bit channels per pixel, interleaved R, G, B,
// row after row `stride` bytes apart. It owns its memory: either the plane of
// a libheif image (no copy) or a buffer of its own.
class RgbPixels {
public:
    RgbPixels() = default;
    // Takes the interleaved RGB plane of a decoded libheif image.
    explicit RgbPixels(heif::DecodedImage image);
    RgbPixels(int width, int height, std::vector<std::uint8_t> buffer);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return stride_; }
    bool empty() const { return data_ == nullptr; }
    const std::uint8_t* row(int y) const { return data_ + static_cast<std::size_t>(y) * stride_; }

private:
    heif::DecodedImage heif_image_;
    std::vector<std::uint8_t> buffer_;
    const std::uint8_t* data_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
};

}  // namespace conversion
