#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace conversion {

// An APPn segment: its identifier (with its NUL) and what follows it.
struct AppSegment {
    int marker;  // 1 for APP1, 2 for APP2, ...
    std::string_view identifier;
    std::span<const std::uint8_t> payload;
};

// Encodes a one-channel picture of `width` x `height` bytes, row after row,
// as a baseline grey JPEG at `quality` in memory, with `segments` after its
// JFIF header. Throws ConversionError with libjpeg's message.
std::vector<std::uint8_t> encode_grey_jpeg(std::span<const std::uint8_t> pixels, int width, int height, int quality,
                                           std::span<const AppSegment> segments);

}  // namespace conversion
