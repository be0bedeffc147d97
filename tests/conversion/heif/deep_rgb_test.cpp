// Pictures deeper than 8 bits come from libheif as RGB planes at their depth
// and are made 8-bit by the program (heif/deep_rgb): the bytes must be
// libheif's own 8-bit decode, for fixtures and for the deep sample photos.

#include "conversion/conversion_error.h"
#include "conversion/heif/decode_path.h"
#include "conversion/heif/deep_rgb.h"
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
    ASSERT_EQ(ours.width, libheifs.width);
    ASSERT_EQ(ours.height, libheifs.height);
    EXPECT_TRUE(ours.rgb == libheifs.rgb);
}

TEST(DeepRgbTest, FixturesGiveLibheifsOwnEightBitBytes)
{
    TempFolder temp;
    // Odd sides leave a chroma sample with one pixel under it.
    for (const auto& [width, height] : {std::pair{64, 48}, std::pair{45, 29}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        write_heic(temp / "deep.heic", {.width = width, .height = height, .kind = PixelKind::rgb10});
        expect_libheifs_bytes(temp / "deep.heic");
    }
}

TEST(DeepRgbTest, DeepSamplePhotosGiveLibheifsOwnEightBitBytes)
{
    const auto folder = samples_folder();
    if (folder.empty() || !std::filesystem::is_directory(folder))
        GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    // 10-bit 4:2:0 (a 33 MP single image, a synthetic one, odd sides in a
    // grid) and 4:2:2 in a grid.
    for (const char* name : {"exiv2-sony-a7c2-orient1.heif", "ph-rgb10.heif", "ph-RGB_10__29x100.heif",
                             "exiv2-canon-eos-r5.HEIF"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::is_regular_file(folder / name)) {
            ADD_FAILURE() << "sample missing: " << name;
            continue;
        }
        expect_libheifs_bytes(folder / name);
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
