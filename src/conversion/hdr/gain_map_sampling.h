#pragma once

#include "conversion/heif/canvas_mapping.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <vector>

namespace conversion {

// Where each pixel of a gain map, as the photo is shown, lies on the gain
// map's canvas: the photo's turn, mirror and crop at the gain map's own
// scale, each pixel taking the value under its centre.
class GainMapSampling {
public:
    // `photo` shows the photo's canvas of `photo_width` x `photo_height`,
    // which the gain map's canvas of `map_width` x `map_height` covers.
    GainMapSampling(const CanvasMapping& photo, int photo_width, int photo_height, int map_width, int map_height);

    // The gain map's size as shown.
    int width() const { return static_cast<int>(columns_.size()); }
    int height() const { return static_cast<int>(rows_.size()); }

    // Whether `mapping` of the gain map's canvas shows every pixel from
    // where the sampling takes it: the gain map's pieces can then be placed
    // with it as they decode, without a whole canvas.
    bool same_as(const CanvasMapping& mapping) const;

    // Fills `out` (width() x height(), rows one after the other) with
    // value_at(x, y), the value at (x, y) of the gain map's canvas. Throws
    // ConversionStopped once `stop` is requested.
    template <typename ValueAt>
    void fill(std::uint8_t* out, const std::stop_token& stop, ValueAt value_at) const
    {
        // Bands of rows, column by column within each: a turned gain map
        // is then read along its canvas rows, a band's height at a time.
        constexpr int BAND = 16;
        for (int top = 0; top < height(); top += BAND) {
            throw_if_stopped(stop);
            const int bottom = std::min(height(), top + BAND);
            for (int u = 0; u < width(); ++u)
                for (int v = top; v < bottom; ++v) {
                    const CanvasMapping::Point at = map_at(u, v);
                    out[static_cast<std::size_t>(v) * static_cast<std::size_t>(width()) + u] = value_at(at.x, at.y);
                }
        }
    }

private:
    // The mapping is affine: the photo canvas position of a shown pixel is
    // its column's part plus its row's.
    CanvasMapping::Point map_at(int u, int v) const
    {
        const CanvasMapping::Point column = columns_[static_cast<std::size_t>(u)];
        const CanvasMapping::Point row = rows_[static_cast<std::size_t>(v)];
        return {map_x_[static_cast<std::size_t>(column.x + row.x)], map_y_[static_cast<std::size_t>(column.y + row.y)]};
    }
    static void throw_if_stopped(const std::stop_token& stop);

    std::vector<CanvasMapping::Point> columns_;
    std::vector<CanvasMapping::Point> rows_;
    // The gain map's column (row) under each column (row) of the photo's canvas.
    std::vector<int> map_x_;
    std::vector<int> map_y_;
};

}  // namespace conversion
