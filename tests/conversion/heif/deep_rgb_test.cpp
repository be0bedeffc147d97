// Pictures deeper than 8 bits are made 8-bit by the program, from the
// decoder's YCbCr (direct/deep_decoder) or libheif's RGB planes at their
// depth (heif/deep_rgb): the bytes must be libheif's own 8-bit decode, for
// fixtures and for the deep sample photos.

#include "conversion/conversion_error.h"
#include "conversion/heif/decode_path.h"
#include "conversion/heif/deep_rgb.h"
#include "conversion/heif/deep_ycbcr.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_reader.h"
#include "general_path_pixels.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace {

using namespace conversion;
using namespace test_images;
using namespace general_path;

const HeifLibrary heif_library;

void expect_libheifs_bytes(const std::filesystem::path& path)
{
    const GeneralPathOnly general;
    const HeifReader reader(read_bytes(path));
    const RgbImage ours = shown_pixels(reader.decode_rgb({}));
    const RgbImage libheifs = decode_heif_reference(path, "avcodec");
    EXPECT_EQ(pixel_differences(ours, libheifs), "");
}

TEST(DeepRgbTest, FixturesGiveLibheifsOwnEightBitBytes)
{
    TempFolder temp;
    struct Case {
        const char* what;
        int width;
        int height;
        int matrix;
        bool limited;
        const char* chroma;
        heif_orientation orientation;
    };
    // Single pictures with a colour box the program decodes and converts
    // itself; libheif keeps the others (no colour box, odd sides, which
    // libheif crops, and its turned ones, whose declared size is turned).
    const Case cases[] = {
        {"libheif's colours", 128, 64, 0, false, "", heif_orientation_normal},
        {"odd sides", 45, 29, 0, false, "", heif_orientation_normal},
        {"BT.709", 128, 64, 1, false, "", heif_orientation_normal},
        {"BT.709 limited range", 128, 64, 1, true, "", heif_orientation_normal},
        {"BT.601 limited range", 128, 64, 6, true, "", heif_orientation_normal},
        {"BT.2020", 128, 64, 9, true, "", heif_orientation_normal},
        {"unspecified matrix", 128, 64, 2, false, "", heif_orientation_normal},
        {"matrix from primaries", 128, 64, 12, false, "", heif_orientation_normal},
        {"odd sides, cropped", 45, 29, 1, true, "", heif_orientation_normal},
        {"4:2:2", 128, 64, 1, true, "422", heif_orientation_normal},
        {"4:4:4", 128, 64, 6, false, "444", heif_orientation_normal},
        {"turned", 128, 64, 1, true, "", heif_orientation_rotate_90_cw},
        {"turned the other way", 128, 64, 6, false, "", heif_orientation_rotate_270_cw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_heic(temp / "deep.heic", {.width = c.width,
                                        .height = c.height,
                                        .kind = PixelKind::rgb10,
                                        .orientation = c.orientation,
                                        .matrix_coefficients = c.matrix,
                                        .limited_range = c.limited,
                                        .chroma = c.chroma});
        expect_libheifs_bytes(temp / "deep.heic");
    }
}

TEST(DeepRgbTest, DeepSamplePhotosGiveLibheifsOwnEightBitBytes)
{
    const auto folder = samples_folder();
    if (folder.empty() || !std::filesystem::is_directory(folder))
        GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    // 10-bit 4:2:0 (a 33 MP single image as stored and turned, a synthetic
    // one, odd sides in a grid) and 4:2:2 in a grid.
    for (const char* name : {"exiv2-sony-a7c2-orient1.heif", "exiv2-sony-a7c2-orient8.heif", "ph-rgb10.heif",
                             "ph-RGB_10__29x100.heif", "exiv2-canon-eos-r5.HEIF"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::is_regular_file(folder / name)) {
            ADD_FAILURE() << "sample missing: " << name;
            continue;
        }
        expect_libheifs_bytes(folder / name);
    }
}

TEST(DeepRgbTest, ConvertsOnlyKrKbMatricesItself)
{
    // 0 GBR, 8 YCgCo, 12 and 13 from the primaries: libheif's own ways.
    for (const int matrix : {0, 1, 2, 5, 6, 8, 9, 12, 13}) {
        SCOPED_TRACE(matrix);
        const heif::Nclx colours(heif_nclx_color_profile_alloc());
        colours->matrix_coefficients = static_cast<heif_matrix_coefficients>(matrix);
        const bool kr_kb = matrix != 0 && matrix != 8 && matrix != 12 && matrix != 13;
        EXPECT_EQ(converts_deep_colours(*colours), kr_kb && !LIBHEIF_HAVE_VERSION(1, 16, 0));
        const std::uint16_t sample[1] = {512};
        DeepYcbcr picture{
            .width = 1, .height = 1, .bits = 10, .planes = {sample, sample, sample}, .strides = {1, 1, 1}};
        if (!converts_deep_colours(*colours)) {
            EXPECT_THROW(rgb_from_deep_ycbcr(picture, *colours), ConversionError);
        }
    }
}

TEST(DeepRgbTest, RefusesPlanesThatAreNotDeepRgb)
{
    for (const int bits : {8, 10}) {
        SCOPED_TRACE(bits);
        heif_image* created = nullptr;
        ASSERT_EQ(heif_image_create(4, 2, heif_colorspace_RGB, heif_chroma_444, &created).code, heif_error_Ok);
        heif::DecodedImage image(created);
        // A depth the planes do not share (10 bits) or no depth above 8.
        ASSERT_EQ(heif_image_add_plane(created, heif_channel_R, 4, 2, bits).code, heif_error_Ok);
        ASSERT_EQ(heif_image_add_plane(created, heif_channel_G, 4, 2, 8).code, heif_error_Ok);
        ASSERT_EQ(heif_image_add_plane(created, heif_channel_B, 4, 2, 8).code, heif_error_Ok);
        EXPECT_THROW(rgb_from_deep_planes(std::move(image)), ConversionError);
    }
}

}  // namespace
