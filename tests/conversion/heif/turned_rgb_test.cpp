// The general path leaves a turn or mirror without a crop to the JPEG
// writer, which reads the turned rows straight from libheif's canvas: the
// pixels must be the canvas's, each where the orientation shows it, and
// libheif's own turned ones where libheif can turn the picture (1.15
// mirrors no 10-bit picture: such photos failed to convert before).

#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"
#include "conversion/heif/decode_path.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_reader.h"
#include "conversion/jpeg/jpeg_writer.h"
#include "general_path_pixels.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace {

using namespace conversion;
using namespace test_images;
using namespace general_path;

const HeifLibrary heif_library;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

RgbImage jpeg_of(const std::filesystem::path& path, RgbPixels pixels)
{
    {
        std::unique_ptr<std::FILE, FileCloser> file(conversion::open_file(path, "wb"));
        EXPECT_TRUE(file);
        write_jpeg(file.get(), path, DecodedPicture(std::move(pixels)), 90, {}, {});
    }
    return read_jpeg(path).image;
}

// libheif's decode of the stored picture, before any turn or mirror.
RgbImage decode_canvas(const std::filesystem::path& path)
{
    const auto bytes = read_bytes(path);
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code,
              heif_error_Ok);
    EXPECT_EQ(heif_context_get_primary_image_handle(context.get(), &handle).code, heif_error_Ok);
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle_owner(handle,
                                                                                         heif_image_handle_release);
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                     heif_decoding_options_free);
    options->ignore_transformations = 1;
    options->convert_hdr_to_8bit = 1;
    heif_image* image = nullptr;
    EXPECT_EQ(heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get()).code,
              heif_error_Ok);
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image_owner(image, heif_image_release);
    RgbImage canvas{heif_image_get_width(image, heif_channel_interleaved),
                    heif_image_get_height(image, heif_channel_interleaved),
                    {}};
    int stride = 0;
    const std::uint8_t* data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < canvas.height; ++y)
        canvas.rgb.insert(canvas.rgb.end(), data + static_cast<std::ptrdiff_t>(y) * stride,
                          data + static_cast<std::ptrdiff_t>(y) * stride + canvas.width * 3);
    return canvas;
}

// Where a viewer shows the stored pixel (x, y) of a w x h picture.
std::pair<int, int> shown_at(heif_orientation orientation, int x, int y, int w, int h)
{
    switch (orientation) {
    case heif_orientation_flip_horizontally: return {w - 1 - x, y};
    case heif_orientation_rotate_180: return {w - 1 - x, h - 1 - y};
    case heif_orientation_flip_vertically: return {x, h - 1 - y};
    case heif_orientation_rotate_90_cw_then_flip_horizontally: return {y, x};
    case heif_orientation_rotate_90_cw: return {h - 1 - y, x};
    case heif_orientation_rotate_90_cw_then_flip_vertically: return {h - 1 - y, w - 1 - x};
    case heif_orientation_rotate_270_cw: return {y, w - 1 - x};
    default: return {x, y};
    }
}

RgbImage turned(const RgbImage& canvas, heif_orientation orientation)
{
    const bool swaps = orientation >= heif_orientation_rotate_90_cw_then_flip_horizontally;
    RgbImage shown{swaps ? canvas.height : canvas.width, swaps ? canvas.width : canvas.height, {}};
    shown.rgb.resize(canvas.rgb.size());
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x) {
            const auto [u, v] = shown_at(orientation, x, y, canvas.width, canvas.height);
            std::copy_n(canvas.at(x, y), 3, shown.rgb.data() + (static_cast<std::size_t>(v) * shown.width + u) * 3);
        }
    return shown;
}

struct TurnCase {
    const char* label;
    heif_orientation orientation;
};

class TurnedRgbTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnedRgbTest, GeneralPathShowsLibheifsOwnTurnedPixels)
{
    const GeneralPathOnly general;
    TempFolder temp;
    for (const auto kind : {PixelKind::rgb10, PixelKind::rgba8, PixelKind::grey8}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Odd sides: a mirror has no middle column or row to hide behind.
        write_heic(temp / "in.heic", {.width = 45, .height = 29, .kind = kind, .orientation = GetParam().orientation});
        const HeifReader reader(read_bytes(temp / "in.heic"));
        RgbPixels pixels = reader.decode_rgb({});
        // libheif 1.15 converts an alpha picture turned a quarter only once
        // it has turned it itself.
        const bool quarter_turn = GetParam().orientation >= heif_orientation_rotate_90_cw_then_flip_horizontally;
        // libheif 1.23's encoder pads these odd sides and crops them back
        // with a 'clap', and a crop is turned by libheif with the picture.
        const bool libheif_turns = LIBHEIF_HAVE_VERSION(1, 23, 0) || (kind == PixelKind::rgba8 && quarter_turn);
        EXPECT_EQ(pixels.turned(), !libheif_turns);

        const auto reference = libheif_turns ? decode_heif_reference(temp / "in.heic", "avcodec")
                                             : turned(decode_canvas(temp / "in.heic"), GetParam().orientation);
        const auto ours = shown_pixels(pixels);
        ASSERT_EQ(ours.width, reference.width);
        ASSERT_EQ(ours.height, reference.height);
        EXPECT_EQ(pixel_differences(ours, reference), "");
        if (kind != PixelKind::rgb10) {
            EXPECT_EQ(pixel_differences(ours, decode_heif_reference(temp / "in.heic", "avcodec")), "");
        }

        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(reader.decode_rgb(stop.get_token()), ConversionStopped);

        // And the JPEG writer, reading 16 rows at a time, encodes those pixels.
        RgbPixels reference_pixels(reference.width, reference.height, reference.rgb);
        EXPECT_TRUE(jpeg_of(temp / "ours.jpg", std::move(pixels)).rgb ==
                    jpeg_of(temp / "reference.jpg", std::move(reference_pixels)).rgb);
    }
}

INSTANTIATE_TEST_SUITE_P(Orientations, TurnedRgbTest,
                         ::testing::Values(TurnCase{"mirrored", heif_orientation_flip_horizontally},
                                           TurnCase{"rotate180", heif_orientation_rotate_180},
                                           TurnCase{"flipped", heif_orientation_flip_vertically},
                                           TurnCase{"transposed", heif_orientation_rotate_90_cw_then_flip_horizontally},
                                           TurnCase{"rotate90", heif_orientation_rotate_90_cw},
                                           TurnCase{"transversed", heif_orientation_rotate_90_cw_then_flip_vertically},
                                           TurnCase{"rotate270", heif_orientation_rotate_270_cw}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
