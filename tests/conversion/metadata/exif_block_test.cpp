/*
 * Checks two steps on a photo's Exif data: taking the TIFF block out of a HEIF Exif item, and
 * setting its Orientation to 1 in place while returning the value it held. Builder functions write
 * the blocks byte by byte in either byte order, so a test can build the block it expects with the
 * same function and compare whole vectors, which also shows a stray change elsewhere in the block.
 * The first step is tried with and without the leading offset, the second on several value types,
 * on chained IFDs, on truncated blocks and on garbage.
 */
#include "conversion/metadata/exif_block.h"

#include "test_images.h"

#include <gtest/gtest.h>

namespace {

using conversion::reset_orientation;
using conversion::tiff_from_heif_exif_item;
using test_images::make_exif_tiff;

// Big-endian puts the most significant byte first, little-endian the least significant: 0x010f in
// two bytes becomes 01 0f or 0f 01. Bits above `width` bytes are dropped without notice, and
// `width` must not exceed 4, the size of `value`.
void put(std::vector<std::uint8_t>& out, std::size_t width, std::uint32_t value, bool big_endian)
{
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

struct OrientationEntry {
    // The TIFF field type; the builder takes the bytes per value from it.
    std::uint16_t type;
    // Their number becomes the entry's count, also when there are none.
    std::vector<std::uint32_t> values;
    bool big_endian;
};

// IFD0 with a Make entry and an Orientation entry of the given type and
// values; values that do not fit in the entry follow the IFD, as writers put
// them, and some bytes of other data follow.
std::vector<std::uint8_t> tiff_with_orientation(const OrientationEntry& entry)
{
    const bool be = entry.big_endian;
    // Types 3 and 8 are the 16-bit integers, 4 and 9 the 32-bit ones; the others used here, byte
    // and ASCII, take one byte a value.
    const std::size_t width = entry.type == 3 || entry.type == 8 ? 2 : entry.type == 4 || entry.type == 9 ? 4 : 1;
    const std::size_t value_bytes = width * entry.values.size();
    std::vector<std::uint8_t> t{static_cast<std::uint8_t>(be ? 'M' : 'I'), static_cast<std::uint8_t>(be ? 'M' : 'I')};
    put(t, 2, 42, be);
    put(t, 4, 8, be);
    put(t, 2, 2, be);
    put(t, 2, 0x010f, be), put(t, 2, 2, be), put(t, 4, 4, be);
    t.insert(t.end(), {'A', 'b', 'c', 0});
    put(t, 2, 0x0112, be), put(t, 2, entry.type, be), put(t, 4, static_cast<std::uint32_t>(entry.values.size()), be);
    // The entry's value field and the next-IFD pointer, 4 bytes each, are still to be written, so
    // the first byte behind the IFD is 30 + 4 + 4 = 38.
    const std::size_t after_ifd = t.size() + 4 + 4;
    std::vector<std::uint8_t> values;
    for (std::uint32_t value : entry.values)
        put(values, width, value, be);
    // A TIFF entry holds at most 4 bytes of values itself: two shorts fit, three take 6 bytes and
    // go behind the offset 38.
    if (value_bytes > 4) {
        put(t, 4, static_cast<std::uint32_t>(after_ifd), be);
    } else {
        // Short values stand at the start of the field in both byte orders, so the padding goes
        // after them.
        values.resize(4, 0);
        t.insert(t.end(), values.begin(), values.end());
    }
    put(t, 4, 0, be);  // no next IFD
    if (value_bytes > 4)
        t.insert(t.end(), values.begin(), values.end());
    // Known bytes at the end, so that a write beyond the values shows when whole blocks are
    // compared.
    for (int i = 0; i < 16; ++i)
        t.push_back(static_cast<std::uint8_t>(0xa0 + i));
    return t;
}

// The offset is big-endian whatever the TIFF block's own byte order, and counts from the byte
// after its four. It is not derived from the prefix, which lets a test point it anywhere.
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
    // The header is at byte 4 + 3 = 7; the three bytes skipped are not part of the block.
    EXPECT_EQ(tiff_from_heif_exif_item(with_offset(3, {1, 2, 3}, tiff)), tiff);
    // Some writers put the JPEG identifier in front and point at it.
    EXPECT_EQ(tiff_from_heif_exif_item(with_offset(0, {'E', 'x', 'i', 'f', 0, 0}, tiff)), tiff);
}

TEST(TiffFromHeifExifItem, TakesAnItemThatStartsWithTheTiffHeaderWhole)
{
    // Writers that leave out the offset: the block is the item itself.
    for (bool big_endian : {false, true}) {
        const auto tiff = make_exif_tiff(6, big_endian);
        EXPECT_EQ(tiff_from_heif_exif_item(tiff), tiff);
        // The identifier stands first with no offset before it, and must still be taken off.
        auto identified = std::vector<std::uint8_t>{'E', 'x', 'i', 'f', 0, 0};
        identified.insert(identified.end(), tiff.begin(), tiff.end());
        EXPECT_EQ(tiff_from_heif_exif_item(identified), tiff);
    }
}

TEST(TiffFromHeifExifItem, ShortOrMisdirectedItemsGiveNoBlock)
{
    EXPECT_TRUE(tiff_from_heif_exif_item({}).empty());
    EXPECT_TRUE(tiff_from_heif_exif_item(std::vector<std::uint8_t>{0, 0, 0}).empty());
    // In 32 bits, 4 + 0xffffffff wraps round to 3, which lies inside the item; the result must be
    // empty all the same.
    EXPECT_TRUE(tiff_from_heif_exif_item(with_offset(0xffffffff, {}, make_exif_tiff(1))).empty());
    // Here the offset is in order but leads exactly to the item's end, where no header follows.
    EXPECT_TRUE(tiff_from_heif_exif_item(with_offset(0, {}, {})).empty());
}

TEST(ResetOrientation, SetsOrientationToOneAndChangesNothingElse)
{
    for (bool big_endian : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const auto original = make_exif_tiff(orientation, big_endian);
            auto patched = original;
            // The old value is returned even when it was 1 already, which keeps "upright" apart
            // from "no Orientation found".
            EXPECT_EQ(reset_orientation(patched), orientation);
            EXPECT_EQ(patched, make_exif_tiff(1, big_endian)) << orientation << (big_endian ? " MM" : " II");
        }
    }
    // 0 is no valid orientation; "as stored" is the safe reading of it too.
    auto zero = make_exif_tiff(0);
    EXPECT_EQ(reset_orientation(zero), 0);
    EXPECT_EQ(zero, make_exif_tiff(1));
}

struct OrientationCase {
    const char* label;
    OrientationEntry entry;
    std::optional<int> found;  // and so reset to 1 in the first value
};

class ResetOrientationTypes : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(ResetOrientationTypes, ResetsTheFirstValueInTheTagsOwnWidth)
{
    const auto& param = GetParam();
    auto tiff = tiff_with_orientation(param.entry);

    EXPECT_EQ(reset_orientation(tiff), param.found);

    // Only the first value changes: {6, 7, 8} must become {1, 7, 8}. Where nothing is found, the
    // block must equal the one put in.
    auto expected_entry = param.entry;
    if (param.found)
        expected_entry.values.front() = 1;
    EXPECT_EQ(tiff, tiff_with_orientation(expected_entry));
}

// The counts lie on both sides of the 4-byte limit, so values are patched in the entry as well as
// behind an offset. The digit '6' as ASCII is text, and an entry with a count of 0 has no first
// value: both give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Entries, ResetOrientationTypes,
    ::testing::Values(OrientationCase{"short_II", {3, {6}, false}, 6}, OrientationCase{"short_MM", {3, {6}, true}, 6},
                      OrientationCase{"long_II", {4, {8}, false}, 8}, OrientationCase{"long_MM", {4, {8}, true}, 8},
                      OrientationCase{"byte", {1, {3}, true}, 3}, OrientationCase{"signed_short", {8, {5}, true}, 5},
                      OrientationCase{"signed_long", {9, {7}, false}, 7},
                      OrientationCase{"two_shorts_in_the_entry", {3, {6, 6}, true}, 6},
                      OrientationCase{"three_shorts_behind_an_offset", {3, {6, 7, 8}, true}, 6},
                      OrientationCase{"two_longs_behind_an_offset", {4, {5, 5}, false}, 5},
                      OrientationCase{"long_already_upright", {4, {1}, true}, 1},
                      OrientationCase{"ascii_is_no_number", {2, {'6'}, false}, std::nullopt},
                      OrientationCase{"no_values", {3, {}, false}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ResetOrientation, LeavesBlocksItCannotReadUntouched)
{
    auto tiff = make_exif_tiff(6);
    // Every truncation of a real block, and garbage headers, must be read safely.
    for (std::size_t size = 0; size < tiff.size(); ++size) {
        std::vector<std::uint8_t> cut(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(size));
        const auto before = cut;
        // The result is not checked, as cuts of 44 bytes and more hold the whole value and may
        // well be patched.
        reset_orientation(cut);
        // The Orientation entry is the third of IFD0; its value ends at byte 44.
        if (size < 44) {
            EXPECT_EQ(cut, before) << size;
        }
    }
    // The byte order and the 42 are right, but the IFD offset is 0x7fffffff in a block of 11
    // bytes.
    std::vector<std::uint8_t> garbage{'I', 'I', 42, 0, 0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    const auto before = garbage;
    EXPECT_EQ(reset_orientation(garbage), std::nullopt);
    EXPECT_EQ(garbage, before);
    // Apart from the two X this is a big-endian header with its IFD at 8, so the byte order mark
    // alone has to turn it down.
    std::vector<std::uint8_t> not_tiff{'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0};
    EXPECT_EQ(reset_orientation(not_tiff), std::nullopt);
    // Values behind an offset that points past the block's end.
    auto misdirected = tiff_with_orientation({3, {6, 7, 8}, false});
    // Byte 30 is the low byte of the little-endian offset: 38 becomes 240, while the block has 60
    // bytes.
    misdirected[30] = 0xf0;
    const auto misdirected_before = misdirected;
    EXPECT_EQ(reset_orientation(misdirected), std::nullopt);
    EXPECT_EQ(misdirected, misdirected_before);
}

// IFD0 (Make, Orientation, a pointer to the Exif IFD) chained to IFD1, the
// thumbnail's (Compression, Orientation), whose next-IFD pointer leads back
// to IFD0 as a damaged block's may; the Exif IFD has an Orientation too, as
// some editors write. 0 leaves that IFD's Orientation out (an ImageWidth in
// its place).
std::vector<std::uint8_t> tiff_with_three_orientations(int ifd0, int exif, int ifd1, bool be)
{
    std::vector<std::uint8_t> t{static_cast<std::uint8_t>(be ? 'M' : 'I'), static_cast<std::uint8_t>(be ? 'M' : 'I')};
    // A short fills the first two bytes of the value field and zeros the rest. Written as four
    // big-endian bytes, 6 would be 00 00 00 06 and read back as the short 0.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        put(t, 2, tag, be), put(t, 2, type, be), put(t, 4, count, be);
        if (type == 3)
            put(t, 2, value, be), put(t, 2, 0, be);
        else
            put(t, 4, value, be);
    };
    auto orientation_or_width = [&](int orientation) {
        if (orientation == 0)
            entry(0x0100, 3, 1, 640);
        else
            entry(0x0112, 3, 1, static_cast<std::uint32_t>(orientation));
    };
    // An IFD takes 2 bytes, 12 for each entry and 4 for the next pointer: 8 + 2 + 36 + 4 = 50 and
    // 50 + 2 + 12 + 4 = 68. Adding an entry moves the offsets behind it. This is also why a
    // left-out Orientation is replaced and not dropped.
    constexpr std::uint32_t IFD0 = 8, EXIF_IFD = 50, IFD1 = 68;
    put(t, 2, 42, be), put(t, 4, IFD0, be);
    put(t, 2, 3, be);
    // The text must not follow the byte order, so the number written as its value is taken off
    // again and the characters are added as they are.
    entry(0x010f, 2, 4, 0);
    t.erase(t.end() - 4, t.end());
    t.insert(t.end(), {'A', 'b', 'c', 0});
    orientation_or_width(ifd0);
    entry(0x8769, 4, 1, EXIF_IFD);
    put(t, 4, IFD1, be);
    put(t, 2, 1, be);
    orientation_or_width(exif);
    put(t, 4, 0, be);
    put(t, 2, 2, be);
    entry(0x0103, 3, 1, 6);
    orientation_or_width(ifd1);
    // A reader that follows this pointer without noting where it has been would go round without
    // end.
    put(t, 4, IFD0, be);
    for (int i = 0; i < 8; ++i)
        t.push_back(static_cast<std::uint8_t>(0xb0 + i));
    return t;
}

TEST(ResetOrientation, ResetsTheOrientationOfEveryIfdItReaches)
{
    struct Case {
        int ifd0, exif, ifd1;
        std::optional<int> found;
    };
    for (bool big_endian : {false, true}) {
        // IFD0's value is the one returned where it has one, even an upright 1 beside a
        // thumbnail's 6; otherwise another IFD's value is. The ones not returned are still reset.
        for (const Case c : {Case{6, 3, 8, 6}, Case{0, 0, 8, 8}, Case{0, 5, 0, 5}, Case{1, 1, 6, 1},
                             Case{0, 0, 0, std::nullopt}}) {
            SCOPED_TRACE(testing::Message() << c.ifd0 << " " << c.exif << " " << c.ifd1 << (big_endian ? " MM" : " II"));
            auto tiff = tiff_with_three_orientations(c.ifd0, c.exif, c.ifd1, big_endian);

            EXPECT_EQ(reset_orientation(tiff), c.found);

            // 0 stands for an IFD without Orientation, and none may be added there.
            const auto upright = [](int orientation) { return orientation == 0 ? 0 : 1; };
            EXPECT_EQ(tiff, tiff_with_three_orientations(upright(c.ifd0), upright(c.exif), upright(c.ifd1), big_endian));
        }
    }
}

}  // namespace
