#include "conversion/heif/canvas_mapping.h"

#include <algorithm>
#include <utility>

namespace conversion {

CanvasMapping::CanvasMapping(int canvas_width, int canvas_height) : width_(canvas_width), height_(canvas_height)
{}

void CanvasMapping::rotate_ccw(int quarter_turns)
{
    for (int turn = 0; turn < (quarter_turns & 3); ++turn) {
        // New pixel (u, v) is old pixel (width - 1 - v, u).
        x0_ += a_ * (width_ - 1);
        y0_ += c_ * (width_ - 1);
        const int a = b_, b = -a_, c = d_, d = -c_;
        a_ = a, b_ = b, c_ = c, d_ = d;
        std::swap(width_, height_);
    }
}

void CanvasMapping::mirror(int axis)
{
    if (axis == 1) {
        // New pixel (u, v) is old pixel (width - 1 - u, v).
        x0_ += a_ * (width_ - 1);
        y0_ += c_ * (width_ - 1);
        a_ = -a_;
        c_ = -c_;
    } else {
        // New pixel (u, v) is old pixel (u, height - 1 - v).
        x0_ += b_ * (height_ - 1);
        y0_ += d_ * (height_ - 1);
        b_ = -b_;
        d_ = -d_;
    }
}

void CanvasMapping::crop(int left, int top, int width, int height)
{
    x0_ += a_ * left + b_ * top;
    y0_ += c_ * left + d_ * top;
    width_ = width;
    height_ = height;
}

std::optional<CanvasMapping> CanvasMapping::from_parts(int canvas_width, int canvas_height, const Parts& parts)
{
    const Rect& shown = parts.shown;
    if (parts.quarter_turns < 0 || parts.quarter_turns > 3 || shown.left < 0 || shown.top < 0 ||
        shown.left >= shown.right || shown.top >= shown.bottom || shown.right > canvas_width ||
        shown.bottom > canvas_height)
        return std::nullopt;
    CanvasMapping mapping(canvas_width, canvas_height);
    mapping.crop(shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top);
    mapping.rotate_ccw(parts.quarter_turns);
    if (parts.mirrored)
        mapping.mirror(1);
    return mapping;
}

CanvasMapping::Parts CanvasMapping::parts() const
{
    const Rect shown = canvas_rect();
    // Every quarter turn or mirror is one of these eight.
    for (int turns = 0; turns < 4; ++turns)
        for (const bool mirrored : {false, true}) {
            const Parts candidate{shown, turns, mirrored};
            if (from_parts(shown.right, shown.bottom, candidate) == *this)
                return candidate;
        }
    // Not reached: rotate_ccw, mirror and crop keep (a b; c d) one of them.
    return {shown, 0, false};
}

CanvasMapping::Rect CanvasMapping::canvas_rect() const
{
    const Point first = canvas_at(0, 0);
    const Point last = canvas_at(width_ - 1, height_ - 1);
    return {std::min(first.x, last.x), std::min(first.y, last.y), std::max(first.x, last.x) + 1,
            std::max(first.y, last.y) + 1};
}

bool CanvasMapping::keeps_chroma_blocks() const
{
    // The canvas corner of the output's first 2x2 block.
    const int x = x0_ + std::min(a_, 0) + std::min(b_, 0);
    const int y = y0_ + std::min(c_, 0) + std::min(d_, 0);
    return x % 2 == 0 && y % 2 == 0;
}

CanvasMapping CanvasMapping::chroma() const
{
    CanvasMapping half((width_ + 1) / 2, (height_ + 1) / 2);
    half.x0_ = (x0_ + std::min(a_, 0) + std::min(b_, 0)) / 2;
    half.y0_ = (y0_ + std::min(c_, 0) + std::min(d_, 0)) / 2;
    half.a_ = a_, half.b_ = b_, half.c_ = c_, half.d_ = d_;
    return half;
}

}  // namespace conversion
