#include "conversion/direct/yuv420_image.h"

#include <algorithm>
#include <cstring>

namespace conversion {

namespace {

// libjpeg takes 16x16 blocks. libavcodec decodes straight into the planes
// where they meet its rules as well (HevcDecoder::decode_next_into): rows
// whole multiples of 64 bytes in every plane (its widest SIMD), and height
// for a whole number of 32-row blocks.
constexpr int STRIDE_BLOCK = 128;
constexpr int HEIGHT_BLOCK = 32;

int round_up(int value, int block)
{
    return (value + block - 1) / block * block;
}

}  // namespace

std::size_t Yuv420Image::bytes_needed(int width, int height)
{
    const auto luma = static_cast<std::size_t>(round_up(width, STRIDE_BLOCK)) *
                      static_cast<std::size_t>(round_up(height, HEIGHT_BLOCK));
    return luma + luma / 2;
}

Yuv420Image::Yuv420Image(int width, int height)
    : Yuv420Image(width, height, new_pixel_memory(bytes_needed(width, height)))
{}

Yuv420Image::Yuv420Image(int width, int height, std::unique_ptr<PixelMemory> memory)
    : width_(width), height_(height), luma_stride_(static_cast<std::size_t>(round_up(width, STRIDE_BLOCK))),
      padded_height_(round_up(height, HEIGHT_BLOCK)), memory_(std::move(memory))
{
    planes_[0] = memory_->data();
    planes_[1] = planes_[0] + stride(0) * static_cast<std::size_t>(padded_height(0));
    planes_[2] = planes_[1] + stride(1) * static_cast<std::size_t>(padded_height(1));
}

void Yuv420Image::replicate_edges(int begin, int end)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane_width(plane);
        const int h = plane_height(plane);
        // A chroma row takes two luma rows; the last one may take only one.
        const int first = plane == 0 ? begin : begin / 2;
        // In a picture 5 rows high, luma rows [4, 5) give chroma rows [2, 3): the odd last row
        // still has its chroma row.
        const int last = plane == 0 ? end : std::min(h, (end + 1) / 2);
        const std::size_t padding = stride(plane) - static_cast<std::size_t>(w);
        for (int y = first; y < last; ++y) {
            std::uint8_t* line = row(plane, y);
            std::memset(line + w, line[w - 1], padding);
        }
        // Rows are copied at full stride after the loop above has padded the last one on the
        // right, so the bottom right corner is filled as well.
        if (end == height_)
            for (int y = h; y < padded_height(plane); ++y)
                std::memcpy(row(plane, y), row(plane, h - 1), stride(plane));
    }
}

}  // namespace conversion
