#pragma once

#include <optional>

namespace conversion {

// Where each pixel of the picture as shown comes from on the decoded
// canvas, once the item's turns, mirrors and crops are applied in their
// order: canvas x = x0 + a*u + b*v, y = y0 + c*u + d*v for output pixel
// (u, v), where (a b; c d) is a quarter turn or a mirror.
class CanvasMapping {
public:
    struct Point {
        int x;
        int y;
        bool operator==(const Point&) const = default;
    };
    struct Rect {
        int left;
        int top;
        int right;   // exclusive
        int bottom;  // exclusive
    };

    // The few numbers that rebuild a mapping on a canvas: the canvas
    // rectangle shown, turned counter-clockwise by `quarter_turns`, then
    // mirrored left to right where `mirrored`.
    struct Parts {
        Rect shown;
        int quarter_turns;
        bool mirrored;
    };

    CanvasMapping(int canvas_width, int canvas_height);

    // The mapping these parts describe on a canvas of that size; nothing
    // where they do not describe one (no quarter turn, or a rectangle that is
    // empty or does not lie inside the canvas).
    static std::optional<CanvasMapping> from_parts(int canvas_width, int canvas_height, const Parts& parts);
    Parts parts() const;

    bool operator==(const CanvasMapping&) const = default;

    // The output picture's size.
    int width() const { return width_; }
    int height() const { return height_; }

    // Turns the current picture counter-clockwise by `quarter_turns` (irot).
    void rotate_ccw(int quarter_turns);
    // Mirrors the current picture as libheif 1.15 reads imir: axis 1 swaps
    // left and right, axis 0 top and bottom.
    void mirror(int axis);
    // Crops the current picture to the given rectangle, which must lie inside it.
    void crop(int left, int top, int width, int height);

    Point canvas_at(int u, int v) const { return {x0_ + a_ * u + b_ * v, y0_ + c_ * u + d_ * v}; }
    Point output_at(int x, int y) const { return {a_ * (x - x0_) + c_ * (y - y0_), b_ * (x - x0_) + d_ * (y - y0_)}; }
    // How the output position moves when x on the canvas grows by one.
    Point output_step_per_x() const { return {a_, b_}; }
    // The canvas rectangle the output shows.
    Rect canvas_rect() const;

    // True when every 2x2 block of the output comes from one 2x2 block of
    // the canvas that starts at even coordinates, so 4:2:0 chroma samples
    // keep their pixels.
    bool keeps_chroma_blocks() const;
    // The mapping of the chroma planes (half the size, rounded up); only
    // meaningful where keeps_chroma_blocks().
    CanvasMapping chroma() const;

private:
    int width_;
    int height_;
    int x0_ = 0, y0_ = 0;
    int a_ = 1, b_ = 0, c_ = 0, d_ = 1;
};

}  // namespace conversion
