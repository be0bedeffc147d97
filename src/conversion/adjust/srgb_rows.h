#pragma once

#include "conversion/adjust/row_workers.h"
#include "conversion/adjust/shown_rows.h"
#include "conversion/adjust/srgb_transform.h"
#include "conversion/adjust/swscale_handles.h"
#include "conversion/jpeg/jpeg_writer.h"

#include <cstdint>
#include <vector>

namespace conversion {

// A picture's shown rows in sRGB, made a few bands ahead of the JPEG writer
// as it asks for them, so that no converted copy of the whole picture is
// made: 4:2:0 bands become RGB with libswscale (JPEG's BT.601 at full range,
// each chroma sample under the 2x2 pixels it covers), then sRGB with the
// transform, their rows shared among threads.
class SrgbRows final : public RgbRowSource {
public:
    // Both must outlive the object.
    SrgbRows(ShownRows& rows, const SrgbTransform& transform);

    int width() const override { return rows_.size().width; }
    int height() const override { return rows_.size().height; }
    bool rows(int first, int count, std::uint8_t* out, std::size_t out_stride) noexcept override;
    void finish() override;

private:
    // Bands converted at a time: fewer hand-overs to the workers than one
    // band at a time would take.
    static constexpr int CHUNK_BANDS = 8;

    // The next CHUNK_BANDS bands, in sRGB in chunk_; false where they cannot
    // be had.
    bool fill_chunk() noexcept;

    ShownRows& rows_;
    const SrgbTransform& transform_;
    RowWorkers workers_;
    // 4:2:0 only: a band into RGB.
    swscale::Context to_rgb_;
    // Rows [chunk_first_, chunk_first_ + chunk_rows_) in sRGB, rgb_stride_
    // bytes apart.
    std::vector<std::uint8_t> chunk_;
    std::size_t rgb_stride_ = 0;
    int chunk_first_ = 0;
    int chunk_rows_ = 0;
    bool failed_ = false;
};

}  // namespace conversion
