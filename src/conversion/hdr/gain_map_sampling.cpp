/*
 * Works out in advance where the shown pixels of a gain map lie, so that reading one takes only an
 * addition and two table lookups. The constructor scales the photo's shown size to the map, stores
 * the photo canvas position of each shown column and row, and then the map column and row under
 * each photo canvas position. same_as() tests whether another mapping would give the same
 * positions.
 */
#include "conversion/hdr/gain_map_sampling.h"

#include "conversion/conversion_error.h"

#include <cmath>

namespace conversion {

GainMapSampling::GainMapSampling(const CanvasMapping& photo, int photo_width, int photo_height, int map_width,
                                 int map_height)
{
    const double scale_x = double(map_width) / photo_width;
    const double scale_y = double(map_height) / photo_height;
    // A quarter turn swaps which canvas axis runs along the shown rows.
    const bool turned = photo.output_step_per_x().x == 0;
    // A 4000 x 3000 canvas shown turned as 3000 x 4000, with a 2000 x 1000 map, gives 3000 / 3 =
    // 1000 by 4000 / 2 = 2000. The minimum of 1 keeps a narrow crop from vanishing.
    const int width = std::max(1, static_cast<int>(std::lround(photo.width() * (turned ? scale_y : scale_x))));
    const int height = std::max(1, static_cast<int>(std::lround(photo.height() * (turned ? scale_x : scale_y))));

    const CanvasMapping::Point origin = photo.canvas_at(0, 0);
    columns_.resize(static_cast<std::size_t>(width));
    for (int u = 0; u < width; ++u) {
        const int shown_x = std::min(photo.width() - 1, static_cast<int>((u + 0.5) * photo.width() / width));
        const auto at = photo.canvas_at(shown_x, 0);
        // The origin is taken off here because the row's part keeps it; their sum would otherwise
        // count it twice.
        columns_[static_cast<std::size_t>(u)] = {at.x - origin.x, at.y - origin.y};
    }
    rows_.resize(static_cast<std::size_t>(height));
    for (int v = 0; v < height; ++v) {
        const int shown_y = std::min(photo.height() - 1, static_cast<int>((v + 0.5) * photo.height() / height));
        rows_[static_cast<std::size_t>(v)] = photo.canvas_at(0, shown_y);
    }
    map_x_.resize(static_cast<std::size_t>(photo_width));
    for (int x = 0; x < photo_width; ++x)
        map_x_[static_cast<std::size_t>(x)] = std::min(map_width - 1, static_cast<int>((x + 0.5) * scale_x));
    map_y_.resize(static_cast<std::size_t>(photo_height));
    for (int y = 0; y < photo_height; ++y)
        map_y_[static_cast<std::size_t>(y)] = std::min(map_height - 1, static_cast<int>((y + 0.5) * scale_y));
}

bool GainMapSampling::same_as(const CanvasMapping& mapping) const
{
    if (mapping.width() != width() || mapping.height() != height())
        return false;
    // Each canvas coordinate follows either the column or the row alone.
    const auto same = [&](int u, int v) {
        const CanvasMapping::Point sampled = map_at(u, v);
        const CanvasMapping::Point mapped = mapping.canvas_at(u, v);
        return sampled.x == mapped.x && sampled.y == mapped.y;
    };
    // Row 0 tests each column and column 0 each row, which therefore settles all the pixels.
    for (int u = 0; u < width(); ++u)
        if (!same(u, 0))
            return false;
    for (int v = 0; v < height(); ++v)
        if (!same(0, v))
            return false;
    return true;
}

// Called by fill() before each band, so a stop waits for at most one band of rows.
void GainMapSampling::throw_if_stopped(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw ConversionStopped();
}

}  // namespace conversion
