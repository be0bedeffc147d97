// libavcodec as libheif's HEVC decoder: the same pictures as libde265 gave,
// and a decode that ends on the run's stop request.

#include "conversion/hevc/avcodec_plugin.h"

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace conversion;
using namespace test_images;

// At namespace scope, this is constructed before main runs any test and lives until the program
// exits, so the tests do no library setup of their own.
const HeifLibrary heif_library;

// The label becomes the end of the generated test name, so it must be unique in the list and hold
// only letters, digits and underscores.
struct KindCase {
    const char* label;
    PixelKind kind;
    int width;
    int height;
};

class AvcodecPluginTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(AvcodecPluginTest, DecodesTheSameRgbAsLibde265)
{
    if (!have_heif_decoder("libde265"))
        GTEST_SKIP() << "libheif has no libde265 to compare with";
    TempFolder temp;
    write_heic(temp / "in.heic", {.width = GetParam().width, .height = GetParam().height, .kind = GetParam().kind});

    // Both decoders read the same encoded file, so whatever the lossy encoder changed is in both
    // results and the pixels can be compared exactly, with no tolerance.
    const auto ours = decode_heif_reference(temp / "in.heic", AVCODEC_DECODER_ID);
    const auto theirs = decode_heif_reference(temp / "in.heic", "libde265");

    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    EXPECT_EQ(pixel_differences(ours, theirs), "");
}

// 75 and 41 are not multiples of 8, the smallest HEVC coding block, so that picture is coded
// larger than shown and both decoders' output must be cropped alike.
INSTANTIATE_TEST_SUITE_P(Kinds, AvcodecPluginTest,
                         ::testing::Values(KindCase{"rgb8", PixelKind::rgb8, 96, 64},
                                           KindCase{"rgb8_odd_size", PixelKind::rgb8, 75, 41},
                                           KindCase{"rgba8", PixelKind::rgba8, 64, 48},
                                           KindCase{"grey8", PixelKind::grey8, 64, 48},
                                           KindCase{"rgb10", PixelKind::rgb10, 64, 48}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AvcodecPlugin, IsLibheifsFirstChoiceForHevc)
{
    const heif_decoder_descriptor* first = nullptr;
    // There is room for one descriptor only, so libheif returns the one it ranks highest; the
    // assertion also keeps a null pointer from reaching the name lookup.
    ASSERT_GE(heif_get_decoder_descriptors(heif_compression_HEVC, &first, 1), 1);
    EXPECT_STREQ(heif_decoder_descriptor_get_id_name(first), AVCODEC_DECODER_ID);
}

TEST(AvcodecPlugin, StopRequestEndsTheDecodeWithConversionStopped)
{
    TempFolder temp;
    write_heic(temp / "in.heic", {.width = 256, .height = 128});
    std::stop_source stop;
    // The stop is requested before the conversion starts, so the result does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(convert_file(temp / "in.heic", temp.path(), 90, stop.get_token()), ConversionStopped);
    EXPECT_FALSE(std::filesystem::exists(temp / "in.jpg"));
    // The next conversion starts afresh.
    EXPECT_NO_THROW(convert_file(temp / "in.heic", temp.path(), 90));
}

TEST(AvcodecPlugin, EverySampleDecodesAsWithLibde265)
{
    const auto folder = samples_folder();
    if (folder.empty())
        GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    if (!have_heif_decoder("libde265"))
        GTEST_SKIP() << "libheif has no libde265 to compare with";
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (entry.path().extension() == ".tsv" || entry.path().extension() == ".md")
            continue;
        // A small file can still decode to a huge picture, so the name is checked as well as the
        // byte count.
        if (std::filesystem::file_size(entry.path()) > 3'000'000 || name.find("200MP") != std::string::npos)
            continue;
        SCOPED_TRACE(name);
        RgbImage theirs;
        // Only libde265's failure is forgiven. The decode through libavcodec stays outside the
        // try, so an exception there fails the test.
        try {
            theirs = decode_heif_reference(entry.path(), "libde265");
        } catch (const std::exception&) {
            continue;  // not decodable today: nothing to compare with
        }
        const auto ours = decode_heif_reference(entry.path(), AVCODEC_DECODER_ID);
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        EXPECT_EQ(pixel_differences(ours, theirs), "");
        ++compared;
    }
    // Skipped files count for nothing, so at least 41 real comparisons are needed; without this, a
    // folder where every file was skipped would pass.
    EXPECT_GT(compared, 40);
}

}  // namespace
