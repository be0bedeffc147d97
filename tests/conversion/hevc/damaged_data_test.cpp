// Damaged HEVC data fails the file, with libavcodec's words or the slice
// data check's, on the direct path and through libheif's decoder plugin, and
// never decodes to a wrong picture reported as converted.

#include "conversion/batch_step.h"
#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/heif/decode_path.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_reader.h"
#include "coded_slices.h"
#include "decode_path_scope.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace conversion;
using namespace test_images;

const HeifLibrary heif_library;

bool is_damage_message(const std::string& message)
{
    return message.starts_with(DAMAGED_IMAGE_DATA) && message.size() > DAMAGED_IMAGE_DATA.size();
}

TEST(DamagedPhotoFindings, FailWithLibavcodecsWordsAndKeepTheOriginal)
{
    const auto findings = findings_folder();
    if (findings.empty())
        GTEST_SKIP() << "the findings (../shared/findings beside the project) are not present";
    for (const char* name : {"flipped-bytes-in-ten-tiles.heic", "slice-cut-short.heic"}) {
        SCOPED_TRACE(name);
        const auto source = findings / "damaged-photos" / name;
        if (!std::filesystem::exists(source))
            GTEST_SKIP() << source << " is not among the findings";
        TempFolder temp;
        std::filesystem::copy_file(source, temp / name);
        std::filesystem::create_directory(temp / "out");
        BatchStep step(temp / "out", {.quality = 90, .delete_originals = true});
        const StepOutcome outcome = step.convert_one(temp / name);
        EXPECT_FALSE(outcome.converted);
        EXPECT_TRUE(outcome.line.starts_with(std::string("FAIL ") + name + ": " + std::string(DAMAGED_IMAGE_DATA)))
            << outcome.line;
        EXPECT_TRUE(std::filesystem::exists(temp / name));
        EXPECT_TRUE(folder_names(temp / "out").empty());
    }
}

using Damage = std::function<void(std::vector<std::uint8_t>& file, const CodedSlice& slice, std::mt19937& random)>;

struct DamageCase {
    std::string label;
    Damage damage;
};

// Flips `count` bytes (each by a random non-zero pattern) around `where`
// (a share of the slice's length; below 0 anywhere in it).
Damage flipped(double where, int count)
{
    return [=](std::vector<std::uint8_t>& file, const CodedSlice& slice, std::mt19937& random) {
        std::uniform_int_distribution<int> pattern(1, 255);
        std::uniform_int_distribution<std::size_t> anywhere(0, slice.length - 1);
        for (int i = 0; i < count; ++i) {
            const std::size_t at =
                where < 0 ? anywhere(random)
                          : std::min(slice.length - 1, static_cast<std::size_t>(where * slice.length) + i * 7);
            file[slice.offset + at] ^= static_cast<std::uint8_t>(pattern(random));
        }
    };
}

// The slice ends at `share` of its length; the rest of its bytes become a
// filler NAL unit, so the file keeps its size and its framing.
Damage cut_short(double share)
{
    return [=](std::vector<std::uint8_t>& file, const CodedSlice& slice, std::mt19937&) {
        const std::size_t kept = static_cast<std::size_t>(share * slice.length);
        const std::size_t nal = 2 + kept;
        const std::size_t filler_at = slice.offset + kept;
        const std::size_t filler = slice.length - kept - 4;
        const auto put_length = [&](std::size_t at, std::size_t length) {
            for (int i = 0; i < 4; ++i)
                file[at + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
        };
        put_length(slice.length_field, nal);
        put_length(filler_at, filler);
        file[filler_at + 4] = 38 << 1;
        file[filler_at + 5] = 1;
        std::fill(file.begin() + static_cast<std::ptrdiff_t>(filler_at + 6),
                  file.begin() + static_cast<std::ptrdiff_t>(slice.offset + slice.length), 0xff);
    };
}

// Zeros from `share` of the slice on, as a bad card sector leaves it.
Damage zeroed(double share)
{
    return [=](std::vector<std::uint8_t>& file, const CodedSlice& slice, std::mt19937&) {
        std::fill(file.begin() + static_cast<std::ptrdiff_t>(slice.offset + static_cast<std::size_t>(share * slice.length)),
                  file.begin() + static_cast<std::ptrdiff_t>(slice.offset + slice.length), 0);
    };
}

std::vector<DamageCase> damage_cases()
{
    std::vector<DamageCase> cases;
    for (const double where : {0.02, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 0.98})
        cases.push_back({"one byte at " + std::to_string(where), flipped(where, 1)});
    for (int round = 0; round < 8; ++round)
        cases.push_back({"three bytes anywhere, round " + std::to_string(round), flipped(-1, 3)});
    cases.push_back({"ten bytes anywhere", flipped(-1, 10)});
    for (const double share : {0.1, 0.5, 0.9})
        cases.push_back({"cut short at " + std::to_string(share), cut_short(share)});
    cases.push_back({"zeros from the start", zeroed(0.0)});
    cases.push_back({"zeros from the middle", zeroed(0.5)});
    return cases;
}

struct PathCase {
    const char* label;
    DecodePath path;
    HeicFixture fixture;
};

class DamagedCopies : public ::testing::TestWithParam<PathCase> {};

// Every damaged copy either fails as damaged or converts to exactly the
// undamaged picture (a flip can land where it changes nothing). libavcodec
// decodes most flipped CABAC data to the end of the picture without a
// word; the walk through the slice data's syntax tells them. A flip that
// lands only on bypass bins (signs, the low bits of levels) breaks no rule
// and would convert to other pixels; none of these copies does
// (docs/benchmarks.md gives the share where such bins are dense).
TEST_P(DamagedCopies, FailOrDecodeToTheUndamagedPixels)
{
    const DecodePathScope path(GetParam().path);
    TempFolder temp;
    write_heic(temp / "clean.heic", GetParam().fixture);
    convert_file(temp / "clean.heic", temp.path(), 90);
    const RgbImage clean = read_jpeg(temp / "clean.jpg").image;
    const auto original = read_bytes(temp / "clean.heic");
    const auto slices = coded_slices(original);
    ASSERT_FALSE(slices.empty());

    std::mt19937 random(20240611);
    int damaged = 0, failed = 0, unchanged = 0;
    for (const DamageCase& damage : damage_cases()) {
        SCOPED_TRACE(damage.label);
        auto copy = original;
        damage.damage(copy, slices[0], random);
        ASSERT_EQ(copy.size(), original.size());
        write_bytes(temp / "damaged.heic", copy);
        std::filesystem::remove(temp / "damaged.jpg");
        ++damaged;
        try {
            convert_file(temp / "damaged.heic", temp.path(), 90);
        } catch (const ConversionError& error) {
            EXPECT_TRUE(is_damage_message(error.what())) << error.what();
            EXPECT_FALSE(std::filesystem::exists(temp / "damaged.jpg"));
            ++failed;
            continue;
        }
        const bool same = read_jpeg(temp / "damaged.jpg").image.rgb == clean.rgb;
        EXPECT_TRUE(same) << "converted to other pixels";
        unchanged += same ? 1 : 0;
    }
    std::cout << GetParam().label << ": " << failed << " of " << damaged << " damaged copies failed, " << unchanged
              << " decoded to the undamaged pixels, " << damaged - failed - unchanged << " to other pixels\n";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DamagedCopies,
    ::testing::Values(PathCase{"direct_wavefront", DecodePath::fastest, {.width = 320, .height = 240}},
                      PathCase{"direct_one_thread_rows", DecodePath::fastest,
                               {.width = 320, .height = 240, .wavefront = false}},
                      PathCase{"general_10_bit", DecodePath::general,
                               {.width = 320, .height = 240, .kind = PixelKind::rgb10}}),
    [](const auto& info) { return std::string(info.param.label); });

// A damaged tile on the direct path is final: the decode fails with the
// damage itself, and neither decode hands the file to libheif.
TEST(DamagedDirectPath, FailsWithoutTryingTheGeneralPath)
{
    TempFolder temp;
    write_heic(temp / "in.heic", {.width = 320, .height = 240, .wavefront = false});
    auto bytes = read_bytes(temp / "in.heic");
    const auto slices = coded_slices(bytes);
    ASSERT_FALSE(slices.empty());
    std::mt19937 random(7);
    zeroed(0.0)(bytes, slices[0], random);

    HeifReader reader(bytes);
    std::string why_not;
    EXPECT_THROW(reader.decode_yuv420({}, why_not), DamagedImageData);
    auto bands = reader.start_decode_in_bands({});
    ASSERT_TRUE(bands);
    bands->wait_for_rows(bands->picture().height());
    EXPECT_THROW(bands->finish(), DamagedImageData);
}

}  // namespace
