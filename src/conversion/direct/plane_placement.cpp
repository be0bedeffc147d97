#include "conversion/direct/plane_placement.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace conversion {

namespace {

struct Span {
    int begin;
    int end;
};

// The output plane.
struct Target {
    std::uint8_t* data;
    std::size_t stride;

    std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
};

// A decoded plane whose top-left sample lies at (left, top) of the canvas.
struct Source {
    const std::uint8_t* data;
    std::ptrdiff_t stride;
    int left;
    int top;

    const std::uint8_t* at(int x, int y) const { return data + (y - top) * stride + (x - left); }
};

// A canvas row stays an output row, read forwards or backwards.
void place_rows(const Source& source, Span xs, Span ys,
                const CanvasMapping& mapping, const Target& out)
{
    const int count = xs.end - xs.begin;
    const bool reversed = mapping.output_step_per_x().x < 0;
    for (int y = ys.begin; y < ys.end; ++y) {
        const std::uint8_t* from = source.at(xs.begin, y);
        const auto at = mapping.output_at(xs.begin, y);
        std::uint8_t* to = out.row(at.y) + at.x;
        if (!reversed) {
            std::memcpy(to, from, static_cast<std::size_t>(count));
            continue;
        }
        int i = 0;
#ifdef __SSE2__
        for (; i + 16 <= count; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
            v = _mm_shuffle_epi32(v, 0x4E);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to - i - 15), v);
        }
#endif
        for (; i < count; ++i)
            to[-i] = from[i];
    }
}

void place_one_by_one(const Source& source, Span xs, Span ys,
                      const CanvasMapping& mapping, const Target& out)
{
    // An empty rim (a side that is a whole number of blocks) has no output
    // row to start from.
    if (xs.begin >= xs.end || ys.begin >= ys.end)
        return;
    const auto step = mapping.output_step_per_x();
    const std::ptrdiff_t out_step = step.y * static_cast<std::ptrdiff_t>(out.stride) + step.x;
    for (int y = ys.begin; y < ys.end; ++y) {
        const std::uint8_t* from = source.at(xs.begin, y);
        const auto at = mapping.output_at(xs.begin, y);
        std::uint8_t* to = out.row(at.y) + at.x;
        for (int i = 0; i < xs.end - xs.begin; ++i, to += out_step)
            *to = from[i];
    }
}

#ifdef __SSE2__
// Transposes the 8x8 block whose rows start at `rows[0..7]` and stores
// its columns at `columns[0..7]`.
void transpose_8x8(const std::uint8_t* const rows[8], std::uint8_t* const columns[8])
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i]));
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i pairs[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                              _mm_unpackhi_epi32(b1, b3)};
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(columns[2 * i]), pairs[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(columns[2 * i + 1]), _mm_srli_si128(pairs[i], 8));
    }
}
#endif

// A quarter turn: each canvas row becomes an output column. Copied in 8x8
// blocks, so that reads and writes both stay on a few cache lines; the
// block-less rims one sample at a time.
void place_turned(const Source& source, Span xs, Span ys,
                  const CanvasMapping& mapping, const Target& out)
{
#ifdef __SSE2__
    const int x_blocks_end = xs.begin + (xs.end - xs.begin) / 8 * 8;
    const int y_blocks_end = ys.begin + (ys.end - ys.begin) / 8 * 8;
    // Output column = u0 + down * (y - y0): loading the block's rows in
    // output order makes every output run forwards.
    const int down = mapping.output_at(0, 1).x - mapping.output_at(0, 0).x;
    // Output row = v0 + across * (x - x0). Down the canvas column first, so
    // that the eight output rows fill from left to right.
    const int across = mapping.output_step_per_x().y;
    const std::ptrdiff_t row_step = across * static_cast<std::ptrdiff_t>(out.stride);
    for (int x = xs.begin; x < x_blocks_end; x += 8) {
        std::uint8_t* const first_row = out.row(mapping.output_at(x, ys.begin).y);
        for (int y = ys.begin; y < y_blocks_end; y += 8) {
            const int left = std::min(mapping.output_at(x, y).x, mapping.output_at(x, y + 7).x);
            const std::uint8_t* rows[8];
            std::uint8_t* columns[8];
            for (int i = 0; i < 8; ++i) {
                rows[i] = source.at(x, down > 0 ? y + i : y + 7 - i);
                columns[i] = first_row + i * row_step + left;
            }
            transpose_8x8(rows, columns);
        }
    }
    place_one_by_one(source, {x_blocks_end, xs.end}, {ys.begin, y_blocks_end}, mapping, out);
    place_one_by_one(source, xs, {y_blocks_end, ys.end}, mapping, out);
#else
    place_one_by_one(source, xs, ys, mapping, out);
#endif
}

}  // namespace

void place_plane(const std::uint8_t* source, int source_stride, int left, int top, int width, int height,
                 const CanvasMapping& mapping, std::uint8_t* out, std::size_t out_stride)
{
    const auto shown = mapping.canvas_rect();
    const Span xs{std::max(left, shown.left), std::min(left + width, shown.right)};
    const Span ys{std::max(top, shown.top), std::min(top + height, shown.bottom)};
    if (xs.begin >= xs.end || ys.begin >= ys.end)
        return;
    const Source from{source, source_stride, left, top};
    const Target to{out, out_stride};
    if (mapping.output_step_per_x().y == 0)
        place_rows(from, xs, ys, mapping, to);
    else
        place_turned(from, xs, ys, mapping, to);
}

void move_plane_to_corner(const std::uint8_t* from, std::uint8_t* to, std::size_t stride, int width, int height)
{
    if (from == to)
        return;
    for (int y = 0; y < height; ++y)
        std::memmove(to + static_cast<std::size_t>(y) * stride, from + static_cast<std::size_t>(y) * stride,
                     static_cast<std::size_t>(width));
}

}  // namespace conversion
