#pragma once

#include "conversion/adjust/row_workers.h"
#include "conversion/adjust/shown_rows.h"
#include "conversion/adjust/srgb_transform.h"
#include "conversion/adjust/swscale_handles.h"
#include "conversion/jpeg/jpeg_writer.h"

#include <cstdint>
#include <vector>

namespace conversion {

// A picture's shown rows in sRGB, made band by band as the JPEG writer asks
// for them, so that no converted copy of the whole picture is made: 4:2:0
// bands become RGB with libswscale (JPEG's BT.601 at full range, each
// chroma sample under the 2x2 pixels it covers), then sRGB with the
// transform, each band's rows shared among threads.
class SrgbRows final : public RgbRowSource {
public:
    // Both must outlive the object.
    SrgbRows(ShownRows& rows, const SrgbTransform& transform);

    int width() const override { return rows_.size().width; }
    int height() const override { return rows_.size().height; }
    bool rows(int first, int count, std::uint8_t* out, std::size_t out_stride) noexcept override;
    void finish() override;

private:
    // Transforms `count` rows from `in` to `out`, shared among the workers.
    void transform(const std::uint8_t* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride,
                   int count) noexcept;

    ShownRows& rows_;
    const SrgbTransform& transform_;
    RowWorkers workers_;
    // 4:2:0 only: a band in RGB, an even number of pixels wide.
    swscale::Context to_rgb_;
    std::vector<std::uint8_t> rgb_band_;
    std::size_t rgb_stride_ = 0;
    bool failed_ = false;
};

}  // namespace conversion
