#include "conversion/hevc_check/unreached_blocks.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <cstring>

namespace conversion {

namespace {

// In an 8x8 block, the in-loop deblocking filter changes at most three
// samples on each side of its edges: offsets 3 and 4 stay as decoded (or as
// never decoded).
bool is_probe(int offset_in_block)
{
    const int at = offset_in_block & 7;
    return at == 3 || at == 4;
}

// An 8-bit sample of the pattern: a hash of its place, so that no smooth or
// flat picture area can match a whole block of it.
std::uint8_t pattern8(int x, int y)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<std::uint8_t>(h >> 24);
}

// Samples of more than 8 bits are stored in 16: all ones is above anything
// a decode of up to 12 bits writes.
constexpr std::uint16_t PATTERN16 = 0xFFFF;

bool wide_samples(const AVFrame& frame)
{
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    return format && format->comp[0].depth > 8;
}

bool holds_pattern(const AVFrame& frame, bool wide, int x, int y)
{
    const std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    if (!wide)
        return row[x] == pattern8(x, y);
    std::uint16_t sample;
    std::memcpy(&sample, row + 2 * static_cast<std::ptrdiff_t>(x), sizeof sample);
    return sample == PATTERN16;
}

}  // namespace

void mark_blocks_unreached(AVFrame& frame)
{
    if (!frame.data[0])
        return;
    const bool wide = wide_samples(frame);
    for (int y = 0; y < frame.height; ++y) {
        if (!is_probe(y))
            continue;
        std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
        for (int x = 3; x < frame.width; x += (x & 7) == 3 ? 1 : 7) {
            if (wide)
                std::memcpy(row + 2 * static_cast<std::ptrdiff_t>(x), &PATTERN16, sizeof PATTERN16);
            else
                row[x] = pattern8(x, y);
        }
    }
}

std::optional<std::string> find_unreached_blocks(const AVFrame& frame)
{
    if (!frame.data[0])
        return std::nullopt;
    const bool wide = wide_samples(frame);
    long long unreached = 0;
    long long blocks = 0;
    for (int by = 0; by < frame.height; by += 16) {
        for (int bx = 0; bx < frame.width; bx += 16) {
            ++blocks;
            // Every probe of the block's 8x8 quarters inside the frame (the
            // frame's size is a multiple of 8) must still hold the pattern.
            bool all = true;
            for (int y = by + 3; all && y < by + 16 && y < frame.height; y += (y & 7) == 3 ? 1 : 7)
                for (int x = bx + 3; all && x < bx + 16 && x < frame.width; x += (x & 7) == 3 ? 1 : 7)
                    all = holds_pattern(frame, wide, x, y);
            if (all)
                ++unreached;
        }
    }
    if (unreached == 0)
        return std::nullopt;
    return "the HEVC data ends before the picture does (" + std::to_string(unreached) + " of " +
           std::to_string(blocks) + " blocks of 16x16 never decoded)";
}

}  // namespace conversion
