// Exif's pixel dimensions set to a smaller JPEG's size, in place, and
// nothing else of the block changed.

#include "conversion/metadata/exif_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A TIFF block written in one byte order.
class TiffWriter {
public:
    explicit TiffWriter(bool big_endian) : big_endian_(big_endian)
    {
        bytes_ = {static_cast<std::uint8_t>(big_endian ? 'M' : 'I'), static_cast<std::uint8_t>(big_endian ? 'M' : 'I')};
        u16(42).u32(8);
    }
    TiffWriter& u16(std::uint32_t value) { return integer(value, 2); }
    TiffWriter& u32(std::uint32_t value) { return integer(value, 4); }
    TiffWriter& text(const char* value)
    {
        for (const char* c = value; *c; ++c)
            bytes_.push_back(static_cast<std::uint8_t>(*c));
        bytes_.push_back(0);
        return *this;
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    TiffWriter& integer(std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * (big_endian_ ? width - 1 - i : i))));
        return *this;
    }

    bool big_endian_;
    std::vector<std::uint8_t> bytes_;
};

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG, 5 RATIONAL (which no dimension is)
    std::uint32_t count;
    std::uint32_t value;
};

// IFD0 with Make and the Exif IFD's pointer, the Exif IFD with `entries`,
// their values in the entries (left-justified, as TIFF puts them).
std::vector<std::uint8_t> tiff_with_exif_ifd(const std::vector<Entry>& entries, bool be)
{
    TiffWriter t(be);
    t.u16(2).u16(0x010f).u16(2).u32(4).text("Abc");
    t.u16(0x8769).u16(4).u32(1).u32(8 + 2 + 24 + 4).u32(0);
    t.u16(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
        t.u16(entry.tag).u16(entry.type).u32(entry.count);
        if (entry.type == 3)
            t.u16(entry.value).u16(0);
        else
            t.u32(entry.value);
    }
    t.u32(0);
    return t.bytes();
}

struct DimensionCase {
    std::string name;
    std::vector<Entry> entries;
    bool big_endian;
    std::uint32_t width;
    std::uint32_t height;
    // The Exif IFD's entries after; empty where the block stays as it was.
    std::vector<Entry> after;
};

class PixelDimensionsTest : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(PixelDimensionsTest, SetsBothOrNeither)
{
    const DimensionCase& given = GetParam();
    std::vector<std::uint8_t> tiff = tiff_with_exif_ifd(given.entries, given.big_endian);
    const std::vector<std::uint8_t> before = tiff;

    const bool set = conversion::set_pixel_dimensions(tiff, given.width, given.height);

    EXPECT_EQ(set, !given.after.empty());
    EXPECT_EQ(tiff, given.after.empty() ? before : tiff_with_exif_ifd(given.after, given.big_endian));
}

constexpr std::uint16_t X = 0xA002;
constexpr std::uint16_t Y = 0xA003;
constexpr std::uint16_t COLOUR_SPACE = 0xA001;

INSTANTIATE_TEST_SUITE_P(
    Entries, PixelDimensionsTest,
    ::testing::Values(
        DimensionCase{"short_and_long",
                      {{COLOUR_SPACE, 3, 1, 1}, {X, 3, 1, 4032}, {Y, 4, 1, 3024}},
                      false,
                      2048,
                      1536,
                      {{COLOUR_SPACE, 3, 1, 1}, {X, 3, 1, 2048}, {Y, 4, 1, 1536}}},
        DimensionCase{
            "big_endian", {{X, 4, 1, 4032}, {Y, 3, 1, 3024}}, true, 1536, 2048, {{X, 4, 1, 1536}, {Y, 3, 1, 2048}}},
        // A LONG takes a size a SHORT cannot; a SHORT that cannot hold it
        // leaves both as they were.
        DimensionCase{"long_beyond_a_short",
                      {{X, 4, 1, 70000}, {Y, 4, 1, 50000}},
                      false,
                      66000,
                      16,
                      {{X, 4, 1, 66000}, {Y, 4, 1, 16}}},
        DimensionCase{"short_too_small", {{X, 3, 1, 4032}, {Y, 3, 1, 3024}}, false, 66000, 16, {}},
        DimensionCase{"only_one_of_them", {{X, 3, 1, 4032}}, false, 2048, 1536, {}},
        DimensionCase{"neither", {{COLOUR_SPACE, 3, 1, 1}}, false, 2048, 1536, {}},
        DimensionCase{"not_an_integer", {{X, 5, 1, 4032}, {Y, 3, 1, 3024}}, false, 2048, 1536, {}},
        DimensionCase{"two_values", {{X, 3, 2, 4032}, {Y, 3, 1, 3024}}, false, 2048, 1536, {}}),
    [](const auto& info) { return info.param.name; });

TEST(PixelDimensions, BlockThatIsNoTiffOrCutShortStaysAsItIs)
{
    std::vector<std::uint8_t> not_tiff{'J', 'F', 'I', 'F', 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(conversion::set_pixel_dimensions(not_tiff, 16, 16));
    EXPECT_EQ(not_tiff, (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 0, 0, 0, 0, 0}));

    const std::vector<std::uint8_t> whole = tiff_with_exif_ifd({{X, 3, 1, 4032}, {Y, 3, 1, 3024}}, false);
    // Every cut, the Exif IFD's last value included, reads nothing outside
    // the block and sets nothing.
    for (std::size_t size = 0; size < whole.size() - 4; ++size) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const std::vector<std::uint8_t> before = cut;
        EXPECT_FALSE(conversion::set_pixel_dimensions(cut, 16, 16)) << size;
        EXPECT_EQ(cut, before) << size;
    }
}

}  // namespace
