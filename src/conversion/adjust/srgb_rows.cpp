#include "conversion/adjust/srgb_rows.h"

#include "conversion/conversion_error.h"

namespace conversion {

SrgbRows::SrgbRows(ShownRows& rows, const SrgbTransform& transform) : rows_(rows), transform_(transform)
{
    if (!rows.yuv420())
        return;
    // A whole band, padding included, and an even width: each band is then
    // a picture of its own whose chroma needs no rows of the next, and the
    // bands give the same pixels as the whole picture would. Point sampling
    // keeps each chroma sample under the pixels it covers.
    const PictureSize band{(width() + 1) / 2 * 2, ShownRows::BAND_ROWS};
    to_rgb_ = swscale::make_context(band, AV_PIX_FMT_YUV420P, band, AV_PIX_FMT_RGB24,
                                    SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT);
    rgb_stride_ = (std::size_t{3} * static_cast<std::size_t>(band.width) + 63) / 64 * 64 + 64;
    rgb_band_.resize(rgb_stride_ * (ShownRows::BAND_ROWS + 1));
}

bool SrgbRows::rows(int first, int count, std::uint8_t* out, std::size_t out_stride) noexcept
{
    ShownBand band;
    if (failed_ || !rows_.next(band) || band.first != first || band.rows != count) {
        failed_ = true;
        return false;
    }
    if (!to_rgb_) {
        transform(band.planes[0], band.strides[0], out, out_stride, count);
        return true;
    }
    const int strides[3] = {static_cast<int>(band.strides[0]), static_cast<int>(band.strides[1]),
                            static_cast<int>(band.strides[2])};
    std::uint8_t* const rgb[1] = {rgb_band_.data()};
    const int rgb_strides[1] = {static_cast<int>(rgb_stride_)};
    if (sws_scale(to_rgb_.get(), band.planes, strides, 0, ShownRows::BAND_ROWS, rgb, rgb_strides) < 0) {
        failed_ = true;
        return false;
    }
    transform(rgb_band_.data(), rgb_stride_, out, out_stride, count);
    return true;
}

void SrgbRows::transform(const std::uint8_t* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride,
                         int count) noexcept
{
    auto part = [&](int first, int rows) {
        const auto offset = [first](std::size_t stride) { return static_cast<std::size_t>(first) * stride; };
        transform_.convert(in + offset(in_stride), in_stride, out + offset(out_stride), out_stride, width(), rows);
    };
    workers_.run(count, part);
}

void SrgbRows::finish()
{
    rows_.finish();
    if (failed_)
        throw ConversionError("the picture's rows could not be converted to sRGB");
}

}  // namespace conversion
