// The program's own reader of HEIF item structure, and the canvas check
// that stands before any decoding.

#include "conversion/heif/heif_items.h"

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

namespace {

using namespace conversion;
using namespace test_images;

const HeifLibrary heif_library;

const std::filesystem::path REGRESSIONS = HEIC_TO_JPG_FUZZ_REGRESSIONS_DIR;

TEST(HeifItems, ReadsTheEncodersItemWithItsPropertiesAndBytes)
{
    TempFolder temp;
    write_heic(temp / "turned.heic", {.width = 96, .height = 64, .orientation = heif_orientation_rotate_90_cw});
    const auto file = read_bytes(temp / "turned.heic");

    const auto items = HeifItems::read(file);

    const HeifItem* primary = items.find(items.primary_id());
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(fourcc_text(primary->type), "hvc1");
    ASSERT_TRUE(primary->properties.ispe);
#if LIBHEIF_HAVE_VERSION(1, 23, 0)
    // libheif 1.23's encoder stores the picture as it was given.
    EXPECT_EQ(primary->properties.ispe->width, 96u);
    EXPECT_EQ(primary->properties.ispe->height, 64u);
#else
    // libheif 1.15's encoder stores the picture turned back, so that the irot
    // shows it as given.
    EXPECT_EQ(primary->properties.ispe->width, 64u);
    EXPECT_EQ(primary->properties.ispe->height, 96u);
#endif
    EXPECT_TRUE(primary->properties.has_hvcc);
    // 90 degrees clockwise is three counter-clockwise quarter turns.
    EXPECT_EQ(primary->properties.rotation, 3);
    const auto data = items.item_data(*primary, file.size());
    ASSERT_GT(data.size(), 4u);
    // HEVC data in length-prefixed NAL units: the first length fits the item.
    const std::uint32_t first_nal = (data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
    EXPECT_LE(first_nal + 4, data.size());
    EXPECT_THROW(items.item_data(*primary, data.size() - 1), HeifStructureError);
}

TEST(HeifItems, EveryTruncationIsRefusedOrReadWithinItsBytes)
{
    TempFolder temp;
    write_heic(temp / "a.heic", {});
    const auto file = read_bytes(temp / "a.heic");
    for (std::size_t size = 0; size < file.size(); ++size) {
        // A copy of exactly `size` bytes, so that a read past it is caught by
        // the sanitizer builds.
        const std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        try {
            const auto items = HeifItems::read(part);
            for (const auto& item : items.items())
                if (item.has_location)
                    (void)items.item_data(item, part.size());
        } catch (const HeifStructureError&) {
        }
    }
}

TEST(DeclaredCanvas, GridCanvasLargerThanItsSizeFailsBeforeDecoding)
{
    TempFolder temp;
    std::filesystem::copy_file(REGRESSIONS / "fuzz-convert-grid-canvas-4800mb", temp / "grid.heic");

    // The items are views into the file's bytes, which must outlive them.
    const auto bytes = read_bytes(temp / "grid.heic");
    const auto items = HeifItems::read(bytes);
    const HeifItem* primary = items.find(items.primary_id());
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(fourcc_text(primary->type), "grid");
    const auto grid = parse_image_grid(items.item_data(*primary, 64));
    EXPECT_EQ(grid.output_width, 26991u);
    EXPECT_EQ(grid.output_height, 30316u);

    try {
        convert_file(temp / "grid.heic", temp.path(), 90);
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "the image grid declares a canvas of 26991x30316 pixels, but its size is 64x32");
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "grid.jpg"));
}

// The same grid with a damaged 'iref' box: libheif still reads it and would
// allocate the 1.6 GB canvas; a structure that cannot be read strictly is
// refused before anything is decoded.
TEST(DeclaredCanvas, DamagedStructureAroundAGridFailsBeforeDecoding)
{
    TempFolder temp;
    std::filesystem::copy_file(REGRESSIONS / "fuzz-convert-grid-canvas-damaged-iref", temp / "grid.heic");
    try {
        convert_file(temp / "grid.heic", temp.path(), 90);
        FAIL() << "no error";
    } catch (const ConversionError& error) {
#if LIBHEIF_HAVE_VERSION(1, 23, 0)
        // libheif 1.23 refuses the damaged box itself, as more references
        // than its security limits allow, before the program's reader sees it.
        EXPECT_STREQ(error.what(), "Invalid input: Security limit exceeded: Number of references in iref box (25961) "
                                   "exceeds the security limits of 1000 references.");
#else
        EXPECT_STREQ(error.what(), "the file's item structure is damaged: the 'iref' box ends early");
#endif
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "grid.jpg"));
}

TEST(DeclaredCanvas, GridAndOverlayLayoutsReadBothFieldSizes)
{
    const std::vector<std::uint8_t> grid16 = {0, 0, 1, 2, 0x0F, 0xC0, 0x0B, 0xD0};
    const auto small = parse_image_grid(grid16);
    EXPECT_EQ(small.rows, 2);
    EXPECT_EQ(small.columns, 3);
    EXPECT_EQ(small.output_width, 4032u);
    EXPECT_EQ(small.output_height, 3024u);
    const std::vector<std::uint8_t> grid32 = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0x80, 0};
    EXPECT_EQ(parse_image_grid(grid32).output_width, 65536u);
    EXPECT_EQ(parse_image_grid(grid32).output_height, 32768u);
    EXPECT_THROW(parse_image_grid({grid32.data(), 11}), HeifStructureError);

    const std::vector<std::uint8_t> overlay = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x80};
    EXPECT_EQ(parse_overlay_canvas(overlay).width, 256u);
    EXPECT_EQ(parse_overlay_canvas(overlay).height, 128u);
}

}  // namespace
