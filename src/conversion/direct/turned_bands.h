#pragma once

#include "conversion/direct/yuv420_image.h"
#include "conversion/heif/canvas_mapping.h"

#include <optional>

namespace conversion {

// A 4:2:0 picture shown through a mapping (turned, mirrored, cropped, 4:2:0
// chroma blocks kept), turned one band of 16 rows at a time, so that no
// turned copy of the whole picture is ever made.
class TurnedBands {
public:
    static constexpr int BAND_ROWS = 16;

    // Both must outlive the object.
    TurnedBands(const Yuv420Image& planes, const CanvasMapping& shown);

    int width() const { return shown_.width(); }
    int height() const { return shown_.height(); }

    // The shown rows [first, first + BAND_ROWS) (fewer at the bottom) as a
    // band whose row 0 is `first`, its padding filled; valid until the next
    // call. Allocates nothing, throws nothing.
    const Yuv420Image& rows_from(int first);

private:
    const Yuv420Image& planes_;
    const CanvasMapping& shown_;
    Yuv420Image band_;
    // For the last rows where they are fewer than a band.
    std::optional<Yuv420Image> last_band_;
};

}  // namespace conversion
