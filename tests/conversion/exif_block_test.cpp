/*
 * Checks how a TIFF block is taken out of a HEIF Exif item and how its orientation is set to 1 in
 * place. Items are put together by with_offset around blocks from make_exif_tiff. The same builder
 * supplies the expected blocks, so each comparison covers the whole block and not just the
 * orientation.
 */
#include "conversion/exif_block.h"

#include "test_images.h"

#include <gtest/gtest.h>

namespace {

using conversion::reset_orientation;
using conversion::tiff_from_heif_exif_item;
using test_images::make_exif_tiff;

// The offset is written big-endian and as given, not worked out from the prefix, so a test can
// make the two disagree. Offset 3 with prefix {1, 2, 3} gives 0 0 0 3 1 2 3 and then the TIFF.
std::vector<std::uint8_t> with_offset(std::uint32_t offset, std::vector<std::uint8_t> prefix,
                                      const std::vector<std::uint8_t>& tiff)
{
    std::vector<std::uint8_t> item{static_cast<std::uint8_t>(offset >> 24), static_cast<std::uint8_t>(offset >> 16),
                                   static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)};
    for (const auto& part : {prefix, tiff})
        for (std::uint8_t byte : part)
            item.push_back(byte);
    return item;
}

TEST(TiffFromHeifExifItem, FollowsTheLeadingOffsetToTheTiffHeader)
{
    const auto tiff = make_exif_tiff(6);
    EXPECT_EQ(tiff_from_heif_exif_item(with_offset(0, {}, tiff)), tiff);
    // The offset counts from the end of its own four bytes: 3 skips exactly the three prefix
    // bytes.
    EXPECT_EQ(tiff_from_heif_exif_item(with_offset(3, {1, 2, 3}, tiff)), tiff);
    // Some writers put the JPEG identifier in front and point at it.
    EXPECT_EQ(tiff_from_heif_exif_item(with_offset(0, {'E', 'x', 'i', 'f', 0, 0}, tiff)), tiff);
}

TEST(TiffFromHeifExifItem, ShortOrMisdirectedItemsGiveNoBlock)
{
    EXPECT_TRUE(tiff_from_heif_exif_item({}).empty());
    EXPECT_TRUE(tiff_from_heif_exif_item(std::vector<std::uint8_t>{0, 0, 0}).empty());
    // An offset near the top of 32 bits: adding the four bytes of the field in 32-bit arithmetic
    // would wrap round to 3.
    EXPECT_TRUE(tiff_from_heif_exif_item(with_offset(0xffffffff, {}, make_exif_tiff(1))).empty());
    EXPECT_TRUE(tiff_from_heif_exif_item(with_offset(0, {}, {})).empty());
}

TEST(ResetOrientation, SetsOrientationToOneAndChangesNothingElse)
{
    for (bool big_endian : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const auto original = make_exif_tiff(orientation, big_endian);
            auto patched = original;
            EXPECT_EQ(reset_orientation(patched), orientation);
            EXPECT_EQ(patched, make_exif_tiff(1, big_endian)) << orientation << (big_endian ? " MM" : " II");
        }
    }
    // 0 is no valid orientation; "as stored" is the safe reading of it too.
    auto zero = make_exif_tiff(0);
    // The old value comes back even when it is invalid; nullopt is kept for blocks that cannot be
    // read.
    EXPECT_EQ(reset_orientation(zero), 0);
    EXPECT_EQ(zero, make_exif_tiff(1));
}

TEST(ResetOrientation, LeavesBlocksItCannotReadUntouched)
{
    auto tiff = make_exif_tiff(6);
    // Every truncation of a real block, and garbage headers, must be read safely.
    for (std::size_t size = 0; size < tiff.size(); ++size) {
        std::vector<std::uint8_t> cut(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(size));
        const auto before = cut;
        reset_orientation(cut);
        // The Orientation entry is the third of IFD0; its value ends at byte 44.
        if (size < 44) {
            // Header 8 bytes, entry count 2, two entries of 12: the third entry starts at 34, its
            // value at 42. A shorter cut lacks part of that value, so nothing may be written.
            EXPECT_EQ(cut, before) << size;
        }
    }
    // Little-endian with a right magic number, but IFD0 is said to be at 0x7fffffff, far beyond
    // these 11 bytes.
    std::vector<std::uint8_t> garbage{'I', 'I', 42, 0, 0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    const auto before = garbage;
    EXPECT_EQ(reset_orientation(garbage), std::nullopt);
    EXPECT_EQ(garbage, before);
    std::vector<std::uint8_t> not_tiff{'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0};
    EXPECT_EQ(reset_orientation(not_tiff), std::nullopt);
}

}  // namespace
