#pragma once

// Pictures the tests of resizing and colour conversion make, and the
// reference they are measured against.

#include "test_images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace test_images {

// Detail at every scale the tests shrink to (periods of 14 and 20 pixels,
// in all three channels, so that 4:2:0 keeps it), and a way up: red grows
// to the right, green downwards.
inline RgbImage detailed_picture(int width, int height)
{
    RgbImage picture{width, height, std::vector<std::uint8_t>(std::size_t{3} * width * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double detail = 50 * std::sin(x * 0.45) * std::sin(y * 0.31);
            const double rgb[3] = {50 + 150.0 * x / width + detail, 50 + 150.0 * y / height + detail, 128 + detail};
            for (int c = 0; c < 3; ++c)
                picture.rgb[(std::size_t{3} * (std::size_t(y) * width + x)) + c] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(rgb[c], 0.0, 255.0)));
        }
    return picture;
}

// Each output pixel the average of the input pixels it covers, weighted by
// how much of each it covers, in floating point: what an ideal shrink gives.
inline RgbImage area_downscale(const RgbImage& in, int width, int height)
{
    RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t{3} * width * height)};
    const double sx = double(in.width) / width;
    const double sy = double(in.height) / height;
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            double sum[3] = {};
            double total = 0;
            for (int y = int(v * sy); y < std::min(in.height, int(std::ceil((v + 1) * sy))); ++y)
                for (int x = int(u * sx); x < std::min(in.width, int(std::ceil((u + 1) * sx))); ++x) {
                    const double w = (std::min(x + 1.0, (u + 1) * sx) - std::max(double(x), u * sx)) *
                                     (std::min(y + 1.0, (v + 1) * sy) - std::max(double(y), v * sy));
                    for (int c = 0; c < 3; ++c)
                        sum[c] += w * in.at(x, y)[c];
                    total += w;
                }
            for (int c = 0; c < 3; ++c)
                out.rgb[std::size_t{3} * (std::size_t(v) * width + u) + c] =
                    static_cast<std::uint8_t>(std::lround(sum[c] / total));
        }
    return out;
}

}  // namespace test_images
