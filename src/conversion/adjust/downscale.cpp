/*
 * Scales pictures with libswscale, from a source that hands out its rows band by band or from a
 * gain map already whole in memory. Bands go from ShownRows into one scaling context, which
 * carries its filter state from one to the next, so they must arrive in order from the top. 4:2:0
 * planes are passed on directly, while interleaved RGB is taken apart into three planes, scaled
 * and put together again. Input and output of a context share one pixel format, so sizes change
 * but colours are not converted.
 */
#include "conversion/adjust/downscale.h"

#include "conversion/adjust/swscale_handles.h"
#include "conversion/conversion_error.h"
#include "conversion/pixel_memory.h"

#include <cstring>
#include <vector>

namespace conversion {

namespace {

int flags_of(ScaleFilter filter)
{
    // Bit-exact: the same bytes on every machine, whatever its SIMD.
    return (filter == ScaleFilter::area ? SWS_AREA : SWS_LANCZOS) | SWS_ACCURATE_RND | SWS_BITEXACT;
}

// Rows of planes this far apart leave libswscale's SIMD room to read and
// write whole blocks past a row's last pixel.
std::size_t padded_stride(int width)
{
    // The width rounded up to a multiple of 64, plus 64 more, so at least 64 spare bytes follow a
    // row: width 100 gives 128 + 64 = 192, and width 64 gives 128.
    return (static_cast<std::size_t>(width) + 63) / 64 * 64 + 64;
}

int as_int(std::size_t stride)
{
    return static_cast<int>(stride);
}

// Input pointers address the band's first row, while `band.first` tells libswscale where that row
// lies in the picture. Output pointers address the top of the whole result on each call, because
// libswscale itself works out which output rows the input so far completes.
void scale_slice(SwsContext* context, const std::uint8_t* const planes[3], const int strides[3], const ShownBand& band,
                 std::uint8_t* const out[3], const int out_strides[3])
{
    if (sws_scale(context, planes, strides, band.first, band.rows, out, out_strides) < 0)
        throw ConversionError("libswscale could not scale the picture's rows " + std::to_string(band.first) + " to " +
                              std::to_string(band.first + band.rows - 1));
}

// Feeds every band of `rows` to `scale_band`, checking for a stop between
// them; throws why where the rows end early.
template <class ScaleBand>
void for_each_band(ShownRows& rows, const std::stop_token& stop, ScaleBand scale_band)
{
    ShownBand band;
    int done = 0;
    while (rows.next(band)) {
        // A stop takes effect after the wait for a band and before the work on it, so a band
        // already being scaled is finished first.
        if (stop.stop_requested())
            throw ConversionStopped();
        scale_band(band);
        done = band.first + band.rows;
    }
    // A false from next() means either the end of the picture or a decode that broke off, and the
    // rows counted here tell them apart. finish() comes first so that the decoder's own error is
    // the one reported; the general message serves where it returns without throwing.
    if (done < rows.size().height) {
        rows.finish();
        throw ConversionError("the picture's decode ended before its last row");
    }
}

Yuv420Image downscale_planes(ShownRows& rows, PictureSize size, const std::stop_token& stop, ScaleFilter filter)
{
    const auto context =
        swscale::make_context(rows.size(), AV_PIX_FMT_YUV420P, size, AV_PIX_FMT_YUV420P, flags_of(filter));
    Yuv420Image out(size.width, size.height);
    // These stay at row 0 for all bands; moving them along with the input would misplace the
    // output.
    std::uint8_t* const out_planes[3] = {out.row(0, 0), out.row(1, 0), out.row(2, 0)};
    const int out_strides[3] = {as_int(out.stride(0)), as_int(out.stride(1)), as_int(out.stride(2))};
    for_each_band(rows, stop, [&](const ShownBand& band) {
        const int strides[3] = {as_int(band.strides[0]), as_int(band.strides[1]), as_int(band.strides[2])};
        scale_slice(context.get(), band.planes, strides, band, out_planes, out_strides);
    });
    // Done after the last band, when the picture's outer rows and columns have their final values.
    out.replicate_edges();
    return out;
}

// RGB goes through libswscale as three planes of a 4:4:4 picture at full
// range: each channel is scaled alike, with no conversion between them.
RgbPixels downscale_rgb(ShownRows& rows, PictureSize size, const std::stop_token& stop, ScaleFilter filter)
{
    const PictureSize from = rows.size();
    const auto context = swscale::make_context(from, AV_PIX_FMT_YUV444P, size, AV_PIX_FMT_YUV444P, flags_of(filter));
    const std::size_t in_stride = padded_stride(from.width);
    const std::size_t out_stride = padded_stride(size.width);
    std::vector<std::uint8_t> in[3];
    std::vector<std::uint8_t> out[3];
    for (int c = 0; c < 3; ++c) {
        // Room for one band, refilled for each, so the input side does not grow with the picture's
        // height. The extra row leaves space for reads past the last row's end, as the one in
        // `out` does for writes.
        in[c].resize(in_stride * (ShownRows::BAND_ROWS + 1));
        out[c].resize(out_stride * (static_cast<std::size_t>(size.height) + 1));
    }
    const std::uint8_t* const in_planes[3] = {in[0].data(), in[1].data(), in[2].data()};
    std::uint8_t* const out_planes[3] = {out[0].data(), out[1].data(), out[2].data()};
    const int in_strides[3] = {as_int(in_stride), as_int(in_stride), as_int(in_stride)};
    const int out_strides[3] = {as_int(out_stride), as_int(out_stride), as_int(out_stride)};
    for_each_band(rows, stop, [&](const ShownBand& band) {
        for (int y = 0; y < band.rows; ++y) {
            // Splits interleaved pixels into the three planes: the pixel at x = 2 is read from
            // bytes 6, 7 and 8 of its row and lands at offset 2 of each plane's row.
            const std::uint8_t* pixel = band.planes[0] + static_cast<std::size_t>(y) * band.strides[0];
            for (int x = 0; x < from.width; ++x, pixel += 3)
                for (int c = 0; c < 3; ++c)
                    in[c][static_cast<std::size_t>(y) * in_stride + static_cast<std::size_t>(x)] = pixel[c];
        }
        // The same buffers are passed each time, since they hold the current band from their first
        // row; `band` supplies its position in the picture.
        scale_slice(context.get(), in_planes, in_strides, band, out_planes, out_strides);
    });
    // The finished pixels are packed without padding, 3 bytes a pixel, so rows are copied out of
    // the wider strides one by one.
    const std::size_t row_bytes = std::size_t{3} * static_cast<std::size_t>(size.width);
    std::vector<std::uint8_t> pixels(row_bytes * static_cast<std::size_t>(size.height));
    for (int y = 0; y < size.height; ++y) {
        std::uint8_t* pixel = pixels.data() + static_cast<std::size_t>(y) * row_bytes;
        for (int x = 0; x < size.width; ++x, pixel += 3)
            for (int c = 0; c < 3; ++c)
                pixel[c] = out[c][static_cast<std::size_t>(y) * out_stride + static_cast<std::size_t>(x)];
    }
    return RgbPixels(size.width, size.height, std::move(pixels));
}

}  // namespace

DecodedPicture downscale(ShownRows& rows, PictureSize size, const std::stop_token& stop, ScaleFilter filter)
{
    // The two branches return different alternatives of DecodedPicture, so the result keeps the
    // kind of picture that came in.
    if (rows.yuv420())
        return downscale_planes(rows, size, stop, filter);
    return downscale_rgb(rows, size, stop, filter);
}

GainMapPicture downscale(const GainMapPicture& gain_map, PictureSize size, ScaleFilter filter)
{
    const PictureSize from{gain_map.width, gain_map.height};
    const auto context = swscale::make_context(from, AV_PIX_FMT_GRAY8, size, AV_PIX_FMT_GRAY8, flags_of(filter));
    const std::size_t in_stride = padded_stride(from.width);
    const std::size_t out_stride = padded_stride(size.width);
    std::vector<std::uint8_t> in(in_stride * (static_cast<std::size_t>(from.height) + 1));
    std::vector<std::uint8_t> out(out_stride * (static_cast<std::size_t>(size.height) + 1));
    const auto source = gain_map.pixels();
    // The gain map's rows lie directly after one another, `from.width` bytes apart, so they are
    // spread out to the padded stride before libswscale reads them.
    for (int y = 0; y < from.height; ++y)
        std::memcpy(in.data() + static_cast<std::size_t>(y) * in_stride,
                    source.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(from.width),
                    static_cast<std::size_t>(from.width));
    const std::uint8_t* const in_planes[1] = {in.data()};
    std::uint8_t* const out_planes[1] = {out.data()};
    const int in_strides[1] = {as_int(in_stride)};
    const int out_strides[1] = {as_int(out_stride)};
    // The whole map goes in as one slice, so one call completes the output.
    if (sws_scale(context.get(), in_planes, in_strides, 0, from.height, out_planes, out_strides) < 0)
        throw ConversionError("libswscale could not scale the gain map");

    GainMapPicture scaled;
    scaled.width = size.width;
    scaled.height = size.height;
    scaled.parameters = gain_map.parameters;
    // Packed again at one byte a pixel, like the source: the padding of `out` is dropped row by
    // row below.
    scaled.memory = new_pixel_memory(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    for (int y = 0; y < size.height; ++y)
        std::memcpy(scaled.memory->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width),
                    out.data() + static_cast<std::size_t>(y) * out_stride, static_cast<std::size_t>(size.width));
    return scaled;
}

}  // namespace conversion
