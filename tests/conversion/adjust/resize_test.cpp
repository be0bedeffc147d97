// JPEGs made smaller: their size and their way up, their pixels against
// libheif's own decode scaled down by exact area averaging, the gain map
// scaled with the photo, Exif's pixel dimensions set and nothing else of it
// changed, and, with deletion on, the original kept.

#include "conversion/adjust/adjustments.h"
#include "conversion/adjust/downscale.h"
#include "conversion/batch_step.h"
#include "conversion/convert_file.h"
#include "conversion/heif/heif_library.h"
#include "../hdr/hdr_photo.h"
#include "heif_edit.h"
#include "reference_pictures.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace test_images;

const HeifLibrary heif_library;

void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A little-endian Exif block: IFD0 with Orientation and the Exif IFD's
// pointer, the Exif IFD with PixelXDimension as a SHORT and
// PixelYDimension as a LONG, as cameras write them; with where the values
// and the orientation sit.
struct SizedExif {
    std::vector<std::uint8_t> tiff;
    std::size_t orientation_at = 0;
    std::size_t x_at = 0;
    std::size_t y_at = 0;
};

SizedExif sized_exif(int orientation, int width, int height)
{
    SizedExif exif;
    auto& t = exif.tiff;
    t = {'I', 'I', 42, 0};
    put(t, 8, 4);
    put(t, 2, 2);
    put(t, 0x0112, 2), put(t, 3, 2), put(t, 1, 4);
    exif.orientation_at = t.size();
    put(t, static_cast<std::uint32_t>(orientation), 4);
    put(t, 0x8769, 2), put(t, 4, 2), put(t, 1, 4), put(t, 8 + 2 + 24 + 4, 4);
    put(t, 0, 4);
    put(t, 2, 2);
    put(t, 0xA002, 2), put(t, 3, 2), put(t, 1, 4);
    exif.x_at = t.size();
    put(t, static_cast<std::uint32_t>(width), 4);
    put(t, 0xA003, 2), put(t, 4, 2), put(t, 1, 4);
    exif.y_at = t.size();
    put(t, static_cast<std::uint32_t>(height), 4);
    put(t, 0, 4);
    return exif;
}

// A 'clap' of `width` x `height` at the middle of the picture.
std::vector<std::uint8_t> centred_crop(int width, int height)
{
    std::vector<std::uint8_t> box;
    for (const int value : {width, 1, height, 1, 0, 1, 0, 1})
        for (int shift = 24; shift >= 0; shift -= 8)
            box.push_back(static_cast<std::uint8_t>(value >> shift));
    return box;
}

// The image that follows the first in a JPEG file (an Ultra HDR JPEG's gain
// map): the bytes after the first image's end, found by walking its
// segments and its entropy-coded data.
std::vector<std::uint8_t> second_image(const std::vector<std::uint8_t>& jpeg)
{
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xda)
        at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    for (; at + 1 < jpeg.size(); ++at)
        if (jpeg[at] == 0xff && jpeg[at + 1] == 0xd9)
            return {jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2), jpeg.end()};
    return {};
}

struct ResizeCase {
    const char* label;
    int width;
    int height;
    PixelKind kind;
    heif_orientation orientation;
    // A centred crop to this size in place of the turn's last property.
    int crop_width = 0;
    int crop_height = 0;
    bool gain_map = false;
};

class ResizeTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTest, ScalesThePhotoAsShownAndKeepsTheOriginal)
{
    const ResizeCase& given = GetParam();
    TempFolder temp;
    const RgbImage picture = detailed_picture(given.width, given.height);
    const SizedExif exif = sized_exif(given.orientation, given.width, given.height);
    HeicFixture fixture{.width = given.width,
                        .height = given.height,
                        .kind = given.kind,
                        .exif = exif.tiff,
                        .orientation = given.orientation,
                        .picture = &picture};
    const fs::path source = temp / "in.heic";
    if (given.gain_map)
        write_hdr_photo(source, temp, fixture);
    else
        write_heic(source, fixture);
    if (given.crop_width > 0) {
        HeifEdit edit(read_bytes(source));
        const std::size_t last_turn =
            edit.property_index("imir") ? edit.property_index("imir") : edit.property_index("irot");
        ASSERT_NE(last_turn, 0u);
        edit.replace_property(last_turn, "clap", centred_crop(given.crop_width, given.crop_height));
        write_bytes(source, edit.bytes());
    }
    const RgbImage reference = decode_heif_reference(source);
    const PictureSize shown{reference.width, reference.height};
    fs::create_directory(temp / "default");
    const auto as_default = read_bytes(convert_file(source, temp / "default", 90).jpeg);

    for (const int max_size : {1000, 128, 97}) {
        SCOPED_TRACE(max_size);
        const PictureSize fitted = fitted_size(shown, max_size);
        const bool resized = fitted != shown;
        const fs::path out = temp / ("out" + std::to_string(max_size));
        fs::create_directory(out);
        const fs::path kept = temp / "kept.heic";
        // Removed first: MinGW's copy_file refuses to overwrite ("File exists").
        fs::remove(kept);
        fs::copy_file(source, kept);

        BatchStep step(out, RunSettings{90, true, true, {.max_size = max_size}});
        const StepOutcome outcome = step.convert_one(kept);

        const fs::path jpeg_path = out / "kept.jpg";
        const auto bytes = read_bytes(jpeg_path);
        const JpegFile jpeg = read_jpeg(jpeg_path);
        ASSERT_EQ(jpeg.image.width, fitted.width);
        ASSERT_EQ(jpeg.image.height, fitted.height);
        if (!resized) {
            // Nothing to shrink: today's JPEG, and the original goes.
            EXPECT_EQ(outcome.line, "OK  kept.heic");
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_EQ(bytes, as_default);
            continue;
        }
        EXPECT_EQ(outcome.line, "OK  kept.heic (resized to " + std::to_string(max_size) + " pixels; original kept)");
        EXPECT_TRUE(fs::exists(kept));
        EXPECT_GE(psnr(jpeg.image, area_downscale(reference, fitted.width, fitted.height)), 38.0);

        std::vector<std::uint8_t> expected = exif.tiff;
        expected[exif.orientation_at] = 1;
        expected[exif.x_at] = static_cast<std::uint8_t>(fitted.width);
        expected[exif.x_at + 1] = static_cast<std::uint8_t>(fitted.width >> 8);
        expected[exif.y_at] = static_cast<std::uint8_t>(fitted.height);
        expected[exif.y_at + 1] = static_cast<std::uint8_t>(fitted.height >> 8);
        EXPECT_EQ(jpeg.exif_tiff, expected);

        const auto gain_map = second_image(bytes);
        EXPECT_EQ(gain_map.empty(), !given.gain_map);
        if (given.gain_map) {
            write_bytes(temp / "gain_map.jpg", gain_map);
            const JpegFile carried = read_jpeg(temp / "gain_map.jpg");
            // The fixture's gain map is the photo's size.
            EXPECT_EQ((PictureSize{carried.image.width, carried.image.height}), scaled_alike(shown, shown, fitted));
        }
    }
}

// 256x160: one HEVC image of libheif's encoder; 250x158, sides no multiple
// of 8, a one-tile grid around a larger coded picture (libheif 1.23: one
// image cropped back). 8-bit turned single images cross from the decoder
// as decoded and are shown through a mapping; 10-bit and alpha ones take
// the general path.
INSTANTIATE_TEST_SUITE_P(
    SizesAndTurns, ResizeTest,
    ::testing::Values(ResizeCase{"upright", 256, 160, PixelKind::rgb8, heif_orientation_normal},
                      ResizeCase{"rotate90", 256, 160, PixelKind::rgb8, heif_orientation_rotate_90_cw},
                      ResizeCase{"rotate180", 256, 160, PixelKind::rgb8, heif_orientation_rotate_180},
                      ResizeCase{"rotate270", 256, 160, PixelKind::rgb8, heif_orientation_rotate_270_cw},
                      ResizeCase{"mirrored", 256, 160, PixelKind::rgb8, heif_orientation_flip_horizontally},
                      ResizeCase{"cropped", 256, 160, PixelKind::rgb8, heif_orientation_rotate_180, 200, 120},
                      ResizeCase{"turned_and_cropped", 256, 160, PixelKind::rgb8,
                                 heif_orientation_rotate_90_cw_then_flip_horizontally, 120, 200},
                      ResizeCase{"grid", 250, 158, PixelKind::rgb8, heif_orientation_normal},
                      ResizeCase{"grid_rotate270", 250, 158, PixelKind::rgb8, heif_orientation_rotate_270_cw},
                      ResizeCase{"ten_bit", 256, 160, PixelKind::rgb10, heif_orientation_normal},
                      ResizeCase{"ten_bit_rotate90", 256, 160, PixelKind::rgb10, heif_orientation_rotate_90_cw},
                      ResizeCase{"alpha_mirrored", 256, 160, PixelKind::rgba8, heif_orientation_flip_vertically},
                      ResizeCase{"gain_map", 256, 160, PixelKind::rgba8, heif_orientation_normal, 0, 0, true},
                      ResizeCase{"gain_map_rotate90", 256, 160, PixelKind::rgba8, heif_orientation_rotate_90_cw, 0, 0,
                                 true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ResizeSize, LongEdgeTakesTheSizeAndTheOtherFollowsToTheNearestPixel)
{
    struct Case {
        PictureSize size;
        int max_size;
        PictureSize fitted;
    };
    for (const Case& c :
         {Case{{4032, 3024}, 2048, {2048, 1536}}, Case{{3024, 4032}, 2048, {1536, 2048}},
          Case{{4032, 3024}, 4032, {4032, 3024}}, Case{{4032, 3024}, 16384, {4032, 3024}},
          Case{{4032, 3024}, 0, {4032, 3024}}, Case{{1000, 999}, 500, {500, 500}}, Case{{1000, 997}, 500, {500, 499}},
          Case{{1000, 3}, 16, {16, 1}}, Case{{7008, 4672}, 1280, {1280, 853}}, Case{{300, 300}, 97, {97, 97}}}) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + " at " +
                     std::to_string(c.max_size));
        EXPECT_EQ(fitted_size(c.size, c.max_size), c.fitted);
    }
    // A gain map follows its photo side by side, never growing.
    EXPECT_EQ(scaled_alike({2142, 2856}, {4284, 5712}, {1536, 2048}), (PictureSize{768, 1024}));
    EXPECT_EQ(scaled_alike({3060, 4080}, {12240, 16320}, {1536, 2048}), (PictureSize{384, 512}));
    EXPECT_EQ(scaled_alike({10, 3}, {4000, 1200}, {16, 5}), (PictureSize{1, 1}));
}

// libswscale's two filters against the exact area average, on a whole
// picture fed in bands: both close, area closer.
TEST(ResizeFilter, BothFiltersGiveTheAreaAverageClosely)
{
    const RgbImage picture = detailed_picture(301, 203);
    const DecodedPicture decoded(std::in_place_type<RgbPixels>, picture.width, picture.height, picture.rgb);
    const RgbImage reference = area_downscale(picture, 120, 81);
    double scores[2] = {};
    for (const ScaleFilter filter : {ScaleFilter::area, ScaleFilter::lanczos}) {
        ShownRows rows(decoded);
        const DecodedPicture small = downscale(rows, {120, 81}, {}, filter);
        const auto& rgb = std::get<RgbPixels>(small);
        RgbImage ours{120, 81, {}};
        for (int y = 0; y < 81; ++y)
            ours.rgb.insert(ours.rgb.end(), rgb.canvas_row(y), rgb.canvas_row(y) + 3 * 120);
        scores[filter == ScaleFilter::area ? 0 : 1] = psnr(ours, reference);
    }
    EXPECT_GE(scores[0], 45.0);
    EXPECT_GE(scores[1], 30.0);
    EXPECT_GT(scores[0], scores[1]);
}

// The real photos: an iPhone's turned grid, and its gain map at half size,
// which follows the photo.
TEST(ResizeSamples, PhoneGainMapFollowsThePhoto)
{
    const fs::path folder = samples_folder();
    const fs::path photo = folder / "libvips-apple-heic-gainmap-iphone16.heic";
    if (folder.empty() || !fs::exists(photo))
        GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    TempFolder temp;
    convert_file(photo, temp.path(), 90, {}, true, {}, {.max_size = 2048});
    const auto bytes = read_bytes(temp / "libvips-apple-heic-gainmap-iphone16.jpg");
    write_bytes(temp / "gain_map.jpg", second_image(bytes));
    const JpegFile jpeg = read_jpeg(temp / "libvips-apple-heic-gainmap-iphone16.jpg");
    const JpegFile gain_map = read_jpeg(temp / "gain_map.jpg");
    EXPECT_EQ((PictureSize{jpeg.image.width, jpeg.image.height}), (PictureSize{1536, 2048}));
    EXPECT_EQ((PictureSize{gain_map.image.width, gain_map.image.height}), (PictureSize{768, 1024}));
}

}  // namespace
