/*
 * Supplies sRGB rows on request, converting them a chunk at a time. A request beyond the current
 * chunk makes rows() fill the next one: bands are brought to RGB in order, the workers convert the
 * chunk in place, and the requested rows are copied out. Requests must therefore move forward.
 * Failures inside the noexcept calls are remembered and become an exception in finish().
 */
#include "conversion/adjust/srgb_rows.h"

#include "conversion/conversion_error.h"

#include <cstring>

namespace conversion {

SrgbRows::SrgbRows(ShownRows& rows, const SrgbTransform& transform) : rows_(rows), transform_(transform)
{
    // An even width: a 4:2:0 band converts with its padding as a picture of
    // its own whose chroma needs no rows of the next, and the bands give the
    // same pixels as the whole picture would. Point sampling keeps each
    // chroma sample under the pixels it covers.
    const PictureSize band{(width() + 1) / 2 * 2, ShownRows::BAND_ROWS};
    if (rows.yuv420())
        to_rgb_ = swscale::make_context(band, AV_PIX_FMT_YUV420P, band, AV_PIX_FMT_RGB24,
                                        SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT);
    // Rounded up to 64 bytes with 64 to spare: a band 100 pixels wide has 300 bytes a row, which
    // gives 320 + 64 = 384.
    rgb_stride_ = (std::size_t{3} * static_cast<std::size_t>(band.width) + 63) / 64 * 64 + 64;
    chunk_.resize(rgb_stride_ * (CHUNK_BANDS * ShownRows::BAND_ROWS + 1));
}

bool SrgbRows::fill_chunk() noexcept
{
    // Steps past the previous chunk, whose rows are overwritten; on the first call both numbers
    // are 0.
    chunk_first_ += chunk_rows_;
    chunk_rows_ = 0;
    ShownBand band;
    for (int i = 0; i < CHUNK_BANDS && chunk_first_ + chunk_rows_ < height(); ++i) {
        // The chunk's rows must be consecutive, so a band that starts elsewhere counts as a
        // failure.
        if (!rows_.next(band) || band.first != chunk_first_ + chunk_rows_)
            return false;
        std::uint8_t* rgb = chunk_.data() + static_cast<std::size_t>(chunk_rows_) * rgb_stride_;
        if (to_rgb_) {
            const int strides[3] = {static_cast<int>(band.strides[0]), static_cast<int>(band.strides[1]),
                                    static_cast<int>(band.strides[2])};
            std::uint8_t* const out[1] = {rgb};
            const int out_strides[1] = {static_cast<int>(rgb_stride_)};
            // Each band is a complete picture to this context, hence slice start 0 and the full
            // BAND_ROWS even for a shorter last band. The surplus rows fit in the chunk and are
            // not counted in `chunk_rows_`, so they are not handed out.
            if (sws_scale(to_rgb_.get(), band.planes, strides, 0, ShownRows::BAND_ROWS, out, out_strides) < 0)
                return false;
        } else {
            for (int y = 0; y < band.rows; ++y)
                std::memcpy(rgb + static_cast<std::size_t>(y) * rgb_stride_,
                            band.planes[0] + static_cast<std::size_t>(y) * band.strides[0],
                            std::size_t{3} * static_cast<std::size_t>(width()));
        }
        chunk_rows_ += band.rows;
    }
    // In place, the chunk's rows shared among the workers.
    auto part = [this](int first, int count) {
        // The workers' row ranges do not overlap, so they can write to the one buffer without a
        // lock.
        std::uint8_t* rows = chunk_.data() + static_cast<std::size_t>(first) * rgb_stride_;
        transform_.convert(rows, rgb_stride_, rows, rgb_stride_, width(), count);
    };
    workers_.run(chunk_rows_, part);
    return true;
}

bool SrgbRows::rows(int first, int count, std::uint8_t* out, std::size_t out_stride) noexcept
{
    // One chunk at most is filled for a request, and after a failure no more are tried.
    if (!failed_ && first >= chunk_first_ + chunk_rows_)
        failed_ = !fill_chunk();
    // The request must lie wholly within the chunk: one that reaches back before it, runs over its
    // end or goes past the picture's last row fails, and so do all later ones.
    if (failed_ || first < chunk_first_ || first + count > chunk_first_ + chunk_rows_) {
        failed_ = true;
        return false;
    }
    for (int y = 0; y < count; ++y)
        std::memcpy(out + static_cast<std::size_t>(y) * out_stride,
                    chunk_.data() + static_cast<std::size_t>(first - chunk_first_ + y) * rgb_stride_,
                    std::size_t{3} * static_cast<std::size_t>(width()));
    return true;
}

void SrgbRows::finish()
{
    // The source goes first, so that a decode error is reported with its own reason rather than
    // the general message below.
    rows_.finish();
    if (failed_)
        throw ConversionError("the picture's rows could not be converted to sRGB");
}

}  // namespace conversion
