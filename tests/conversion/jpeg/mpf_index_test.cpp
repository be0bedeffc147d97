// JPEG content holding several images by its MPF index: how many the index
// says, what a damaged one says, and that such an original is kept.

#include "conversion/jpeg/mpf_index.h"

#include "conversion/batch_step.h"
#include "conversion/convert_file.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

namespace fs = std::filesystem;
using conversion::count_mpf_images;
using namespace test_images;

const conversion::HeifLibrary heif_library;

void put(std::vector<std::uint8_t>& out, std::size_t width, std::uint32_t value, bool big_endian)
{
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * (big_endian ? width - 1 - i : i))));
}

struct MpEntry {
    std::uint32_t size;
    std::uint32_t offset;  // from the index's TIFF header; 0 for the first image
};

// An MP Index IFD as the APP2 payload after "MPF\0": MPFVersion, then
// NumberOfImages and MPEntry where given.
std::vector<std::uint8_t> mp_index(std::optional<std::uint32_t> number, std::optional<std::vector<MpEntry>> entries,
                                   bool be = false)
{
    std::vector<std::uint8_t> t{static_cast<std::uint8_t>(be ? 'M' : 'I'), static_cast<std::uint8_t>(be ? 'M' : 'I')};
    put(t, 2, 42, be), put(t, 4, 8, be);
    const std::uint32_t tags = 1 + (number ? 1 : 0) + (entries ? 1 : 0);
    put(t, 2, tags, be);
    put(t, 2, 0xb000, be), put(t, 2, 7, be), put(t, 4, 4, be);
    t.insert(t.end(), {'0', '1', '0', '0'});
    if (number)
        put(t, 2, 0xb001, be), put(t, 2, 4, be), put(t, 4, 1, be), put(t, 4, *number, be);
    if (entries) {
        const auto values = static_cast<std::uint32_t>(8 + 2 + tags * 12 + 4);
        put(t, 2, 0xb002, be), put(t, 2, 7, be), put(t, 4, static_cast<std::uint32_t>(entries->size() * 16), be);
        put(t, 4, values, be);
    }
    put(t, 4, 0, be);
    for (std::size_t i = 0; entries && i < entries->size(); ++i) {
        // The first image is the primary one (type 0x030000, "baseline MP primary image").
        put(t, 4, i == 0 ? 0x20030000 : 0x00020002, be);
        put(t, 4, (*entries)[i].size, be), put(t, 4, (*entries)[i].offset, be);
        put(t, 2, 0, be), put(t, 2, 0, be);
    }
    return t;
}

struct CountCase {
    const char* label;
    std::vector<std::uint8_t> payload;
    int images;
    const char* damage;  // words the reason holds, "" for none
};

class CountMpfImages : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountMpfImages, CountsTheListedImagesAndSaysWhenTheIndexCannotBeTrusted)
{
    const auto count = count_mpf_images(GetParam().payload);

    EXPECT_EQ(count.images, GetParam().images);
    if (*GetParam().damage == '\0')
        EXPECT_EQ(count.damage, "");
    else
        EXPECT_NE(count.damage.find(GetParam().damage), std::string::npos) << count.damage;
}

const std::vector<MpEntry> PAIR{{1000, 0}, {900, 1000}};

INSTANTIATE_TEST_SUITE_P(
    Indexes, CountMpfImages,
    ::testing::Values(
        CountCase{"stereo_pair", mp_index(2, PAIR), 2, ""},
        CountCase{"big_endian_three", mp_index(3, std::vector<MpEntry>{{1, 0}, {1, 2}, {1, 3}}, true), 3, ""},
        CountCase{"one_image", mp_index(1, std::vector<MpEntry>{{1000, 0}}), 1, ""},
        CountCase{"number_alone", mp_index(2, std::nullopt), 2, ""},
        CountCase{"entries_alone", mp_index(std::nullopt, PAIR), 2, ""},
        // The larger count stands; a file saying two things is not trusted either way.
        CountCase{"fewer_said_than_listed", mp_index(1, PAIR), 2, "says 1 images and lists 2"},
        CountCase{"no_count", mp_index(std::nullopt, std::nullopt), 1, "no number of images"},
        CountCase{"zero_images", mp_index(0, std::vector<MpEntry>{}), 1, "no image"},
        CountCase{"entries_cut_off", [] { auto p = mp_index(2, PAIR); p.resize(p.size() - 1); return p; }(), 1,
                  "outside the segment"},
        CountCase{"ifd_cut_short", [] { auto p = mp_index(2, PAIR); p.resize(20); return p; }(), 1, "cut short"},
        CountCase{"ifd_outside", [] { auto p = mp_index(2, PAIR); p[4] = 0xf0; return p; }(), 1, "outside"},
        CountCase{"no_tiff_header", std::vector<std::uint8_t>{'X', 'X', 0, 42, 8, 0, 0, 0}, 1, "no TIFF header"},
        CountCase{"empty", std::vector<std::uint8_t>{}, 1, "no TIFF header"}),
    [](const auto& info) { return std::string(info.param.label); });

// JPEG content of two images under a .heic name, the way a stereo camera
// writes them: the first with the MPF index in an APP2 segment after its
// SOI, the second right after its end. `index` replaces the real one;
// without `second`, the first image stands alone with it.
std::vector<std::uint8_t> stereo_pair(const fs::path& folder, std::optional<std::vector<std::uint8_t>> index = {},
                                      bool second = true)
{
    write_heic(folder / "left.heic", {.width = 64});
    write_heic(folder / "right.heic", {.width = 48});
    const auto left = read_bytes(conversion::convert_file(folder / "left.heic", folder, 90));
    const auto right = read_bytes(conversion::convert_file(folder / "right.heic", folder, 90));
    // The segment's own size does not depend on the values in it.
    const std::size_t segment_size = 4 + 4 + mp_index(2, PAIR).size();
    const auto left_size = static_cast<std::uint32_t>(left.size() + segment_size);
    // Offsets count from the index's TIFF header, 8 bytes into the segment after the SOI.
    const auto payload = index.value_or(mp_index(
        2, std::vector<MpEntry>{{left_size, 0}, {static_cast<std::uint32_t>(right.size()), left_size - 2 - 8}}));
    std::vector<std::uint8_t> segment{0xff, 0xe2, 0, 0, 'M', 'P', 'F', 0};
    segment.insert(segment.end(), payload.begin(), payload.end());
    segment[2] = static_cast<std::uint8_t>((segment.size() - 2) >> 8);
    segment[3] = static_cast<std::uint8_t>(segment.size() - 2);
    // The segment goes right after the first image's SOI.
    std::vector<std::uint8_t> pair = left;
    pair.insert(pair.begin() + 2, segment.begin(), segment.end());
    if (second)
        pair.insert(pair.end(), right.begin(), right.end());
    return pair;
}

constexpr conversion::RunSettings deleting{90, true};

TEST(MpfJpeg, StereoPairIsConvertedAndItsOriginalKept)
{
    TempFolder temp;
    write_bytes(temp / "pair.heic", stereo_pair(temp.path()));

    const auto kept = conversion::BatchStep(temp.path(), deleting).convert_one(temp / "pair.heic");

    EXPECT_EQ(kept.line, "OK  pair.heic (original kept: it holds 2 images)");
    EXPECT_TRUE(fs::exists(temp / "pair.heic"));
    EXPECT_EQ(read_jpeg(temp / "pair.jpg").image.width, 64) << "the first image is the one converted";
}

TEST(MpfJpeg, DamagedIndexKeepsTheOriginalAndSaysWhy)
{
    TempFolder temp;
    auto index = mp_index(2, PAIR);
    index.resize(20);
    write_bytes(temp / "pair.heic", stereo_pair(temp.path(), index));

    const auto kept = conversion::BatchStep(temp.path(), deleting).convert_one(temp / "pair.heic");

    EXPECT_EQ(kept.line, "OK  pair.heic (original kept: it may hold more images): its MPF index is damaged: "
                         "its MP Index IFD is cut short");
    EXPECT_TRUE(fs::exists(temp / "pair.heic"));
    // Without deletion nothing is lost, and nothing to say.
    EXPECT_EQ(conversion::BatchStep(temp.path(), {90, false}).convert_one(temp / "pair.heic").line,
              "OK  pair.heic");
}

TEST(MpfJpeg, OneImageIndexLetsTheOriginalGo)
{
    TempFolder temp;
    write_bytes(temp / "single.heic", stereo_pair(temp.path(), mp_index(1, std::vector<MpEntry>{{1000, 0}}), false));

    const auto outcome = conversion::BatchStep(temp.path(), deleting).convert_one(temp / "single.heic");

    EXPECT_EQ(outcome.line, "OK  single.heic");
    EXPECT_FALSE(fs::exists(temp / "single.heic"));
}

TEST(MpfJpeg, FindingStereoPairUnderAHeicNameIsKept)
{
    const auto finding = findings_folder() / "stereo-pair-jpeg-under-heic-name.heic";
    if (findings_folder().empty() || !fs::exists(finding))
        GTEST_SKIP() << finding << " is not here";
    TempFolder temp;
    fs::copy_file(finding, temp / "stereo.heic");

    const auto kept = conversion::BatchStep(temp.path(), deleting).convert_one(temp / "stereo.heic");

    EXPECT_EQ(kept.line, "OK  stereo.heic (original kept: it holds 2 images)");
    EXPECT_EQ(read_bytes(temp / "stereo.heic"), read_bytes(finding));
}

}  // namespace
