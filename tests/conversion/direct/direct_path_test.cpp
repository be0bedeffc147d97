// The direct path (HEVC 4:2:0 tiles decoded by the program itself and
// encoded from raw planes) against the general path (libheif to RGB): the
// same picture, the same size and orientation, the same metadata.

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/direct/plane_placement.h"
#include "conversion/files/file_io.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_reader.h"
#include "conversion/jpeg/jpeg_writer.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace conversion;
using namespace test_images;

const HeifLibrary heif_library;

constexpr int QUALITY = 90;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void write_test_jpeg(const std::filesystem::path& path, const DecodedPicture& picture)
{
    std::unique_ptr<std::FILE, FileCloser> file(conversion::open_file(path, "wb"));
    ASSERT_TRUE(file);
    write_jpeg(file.get(), path, picture, QUALITY, {}, {});
}

// Decodes a file both ways and checks the direct path against the general
// one. Returns false when the direct path did not take the file.
bool expect_paths_agree(const std::filesystem::path& source, std::string* why_not = nullptr)
{
    TempFolder temp;
    const HeifReader reader(read_bytes(source));
    std::string reason;
    auto planes = reader.decode_yuv420({}, reason);
    if (why_not)
        *why_not = reason;
    if (!planes)
        return false;

    // libheif 1.15 hands out no planes before its colour conversion (asked
    // for YCbCr, it converts to RGB and back), so the planes are compared in
    // RGB: every pixel in its place, off by no more than the rounding of
    // the two conversions.
    const auto reference = decode_heif_reference(source);
    const auto ours = rgb_of(*planes);
    EXPECT_EQ(ours.width, reference.width);
    EXPECT_EQ(ours.height, reference.height);
    EXPECT_LE(largest_difference(ours, reference), 2);

    write_test_jpeg(temp / "direct.jpg", std::move(*planes));
    write_test_jpeg(temp / "general.jpg", reader.decode_rgb({}));
    const auto direct = read_jpeg(temp / "direct.jpg");
    // convert_file encodes each band of rows while the tiles below it still
    // decode: the same JPEG data as from the whole picture.
    const auto banded = read_jpeg(convert_file(source, temp.path(), QUALITY).jpeg);
    EXPECT_EQ(banded.image.rgb, direct.image.rgb);
    const auto general = read_jpeg(temp / "general.jpg");
    EXPECT_EQ(direct.image.width, reference.width);
    EXPECT_EQ(direct.image.height, reference.height);
    EXPECT_EQ(general.image.width, reference.width);
    EXPECT_EQ(general.image.height, reference.height);
    // The general path's JPEG is libjpeg's 4:2:0 of libheif's RGB; the direct
    // one keeps the decoded chroma: against libheif's RGB decode both lose
    // the same, within 0.1 dB.
    EXPECT_GE(psnr(direct.image, reference), psnr(general.image, reference) - 0.1);
    return true;
}

struct FixtureCase {
    const char* label;
    int width;
    int height;
    heif_orientation orientation;
    bool direct;
};

class DirectPathFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DirectPathFixtureTest, GivesTheGeneralPathsPictureOrDeclines)
{
    const auto& param = GetParam();
    TempFolder temp;
    write_heic(temp / "in.heic", {.width = param.width, .height = param.height, .orientation = param.orientation});
    std::string why_not;
    EXPECT_EQ(expect_paths_agree(temp / "in.heic", &why_not), param.direct) << why_not;
}

// libheif's encoder writes a picture whose sides are a multiple of 8 as one
// HEVC image (128x64); others as a one-tile grid around a larger coded
// picture (64x40, 75x41), which exercises the grid assembly.
INSTANTIATE_TEST_SUITE_P(
    EncoderFixtures, DirectPathFixtureTest,
    ::testing::Values(
        FixtureCase{"single", 128, 64, heif_orientation_normal, true},
        FixtureCase{"single_mirrored", 128, 64, heif_orientation_flip_horizontally, true},
        FixtureCase{"single_rotate180", 128, 64, heif_orientation_rotate_180, true},
        FixtureCase{"single_flipped", 128, 64, heif_orientation_flip_vertically, true},
        FixtureCase{"single_transposed", 128, 64, heif_orientation_rotate_90_cw_then_flip_horizontally, true},
        FixtureCase{"single_rotate90", 128, 64, heif_orientation_rotate_90_cw, true},
        FixtureCase{"single_transversed", 128, 64, heif_orientation_rotate_90_cw_then_flip_vertically, true},
        FixtureCase{"single_rotate270", 128, 64, heif_orientation_rotate_270_cw, true},
        FixtureCase{"grid", 64, 40, heif_orientation_normal, true},
        FixtureCase{"grid_mirrored", 64, 40, heif_orientation_flip_horizontally, true},
        FixtureCase{"grid_rotate180", 64, 40, heif_orientation_rotate_180, true},
        FixtureCase{"grid_rotate90", 64, 40, heif_orientation_rotate_90_cw, true},
        // Sides of whole 8x8 blocks leave the turned placement no rim.
        FixtureCase{"grid_rotate270", 64, 48, heif_orientation_rotate_270_cw, true},
        FixtureCase{"grid_transversed", 64, 40, heif_orientation_rotate_90_cw_then_flip_vertically, true},
        FixtureCase{"odd_size", 75, 41, heif_orientation_normal, true},
        // Sides that leave part blocks of 8 and 16 samples, in luma and chroma.
        FixtureCase{"even_size_rotate90", 76, 42, heif_orientation_rotate_90_cw, true},
        FixtureCase{"even_size_transposed", 76, 42, heif_orientation_rotate_90_cw_then_flip_horizontally, true},
        FixtureCase{"even_size_rotate270", 76, 42, heif_orientation_rotate_270_cw, true},
        FixtureCase{"even_size_rotate180", 76, 42, heif_orientation_rotate_180, true},
        // Mirrored, an odd side puts the chroma samples between two pixels.
        FixtureCase{"odd_size_mirrored", 75, 41, heif_orientation_flip_horizontally, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DirectPath, DeclinesWhatLibjpegCannotTakeAsItIs)
{
    TempFolder temp;
    for (const auto kind : {PixelKind::rgb10, PixelKind::rgba8, PixelKind::grey8}) {
        write_heic(temp / "in.heic", {.kind = kind});
        const HeifReader reader(read_bytes(temp / "in.heic"));
        std::string why_not;
        EXPECT_FALSE(reader.decode_yuv420({}, why_not));
        EXPECT_NE(why_not, "");
    }
}

TEST(DirectPath, ConvertFileKeepsExifIccAndNamingOnTheDirectPath)
{
    TempFolder temp;
    const auto exif = make_exif_tiff(6);
    const auto icc = make_icc_profile();
    write_heic(
        temp / "IMG_1.HEIC",
        {.width = 128, .height = 64, .exif = exif, .icc_profile = icc, .orientation = heif_orientation_rotate_90_cw});
    std::string why_not;
    ASSERT_TRUE(HeifReader(read_bytes(temp / "IMG_1.HEIC")).decode_yuv420({}, why_not)) << why_not;

    const auto jpeg = read_jpeg(convert_file(temp / "IMG_1.HEIC", temp.path(), QUALITY).jpeg);

    EXPECT_EQ(jpeg.image.width, 64);
    EXPECT_EQ(jpeg.image.height, 128);
    EXPECT_EQ(jpeg.exif_tiff, make_exif_tiff(1));
    EXPECT_EQ(jpeg.icc_profile, icc);
    EXPECT_TRUE(std::filesystem::exists(temp / "IMG_1.jpg"));
}

// A picture whose rows are written only once the writer asks for them;
// until then they hold noise, which a row read too early would carry into
// the JPEG.
class RowsOnRequest final : public PictureInBands {
public:
    RowsOnRequest(const Yuv420Image& whole, int fail_at)
        : whole_(whole), picture_(whole.width(), whole.height()), fail_at_(fail_at)
    {
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < picture_.padded_height(plane); ++y)
                for (std::size_t x = 0; x < picture_.stride(plane); ++x)
                    picture_.row(plane, y)[x] = static_cast<std::uint8_t>(x * 7 + static_cast<std::size_t>(y) * 13);
    }
    const Yuv420Image& picture() const override { return picture_; }
    bool wait_for_rows(int rows) noexcept override
    {
        requests.push_back(rows);
        if (rows > fail_at_)
            return false;
        for (int y = 0; y < rows; ++y)
            std::copy_n(whole_.row(0, y), whole_.stride(0), picture_.row(0, y));
        for (int y = 0; y < (rows + 1) / 2; ++y)
            for (int plane = 1; plane < 3; ++plane)
                std::copy_n(whole_.row(plane, y), whole_.stride(plane), picture_.row(plane, y));
        picture_.replicate_edges(0, rows);
        return true;
    }
    void finish() override
    {
        if (requests.empty() || requests.back() > fail_at_)
            throw BandedDecodeFailed("a tile failed");
    }
    std::vector<int> requests;

private:
    const Yuv420Image& whole_;
    Yuv420Image picture_;
    int fail_at_;
};

TEST(DirectPath, WriterReadsEachBandOnlyOnceItIsDone)
{
    TempFolder temp;
    write_heic(temp / "in.heic", {.width = 75, .height = 41});
    std::string why_not;
    auto planes = HeifReader(read_bytes(temp / "in.heic")).decode_yuv420({}, why_not);
    ASSERT_TRUE(planes) << why_not;
    const DecodedPicture picture = std::move(*planes);
    const auto& whole = std::get<Yuv420Image>(picture);
    write_test_jpeg(temp / "whole.jpg", picture);

    RowsOnRequest bands(whole, whole.height());
    {
        std::unique_ptr<std::FILE, FileCloser> file(conversion::open_file(temp / "bands.jpg", "wb"));
        write_jpeg(file.get(), temp / "bands.jpg", bands, QUALITY, {}, {});
    }
    EXPECT_EQ(bands.requests, (std::vector<int>{16, 32, 41}));
    EXPECT_EQ(read_bytes(temp / "bands.jpg"), read_bytes(temp / "whole.jpg"));

    // A decode that ends early: the writer stops waiting and says why.
    RowsOnRequest failing(whole, 20);
    std::unique_ptr<std::FILE, FileCloser> file(conversion::open_file(temp / "failing.jpg", "wb"));
    EXPECT_THROW(write_jpeg(file.get(), temp / "failing.jpg", failing, QUALITY, {}, {}), BandedDecodeFailed);
    EXPECT_EQ(failing.requests, (std::vector<int>{16, 32}));
}

// A picture handed over as decoded, with the mapping that shows it.
class ShownThroughMapping final : public PictureInBands {
public:
    ShownThroughMapping(const Yuv420Image& decoded, const CanvasMapping& shown) : decoded_(decoded), shown_(shown) {}
    const Yuv420Image& picture() const override { return decoded_; }
    const CanvasMapping* shown() const override { return &shown_; }
    bool wait_for_rows(int rows) noexcept override
    {
        requests.push_back(rows);
        return true;
    }
    void finish() override {}
    std::vector<int> requests;

private:
    const Yuv420Image& decoded_;
    const CanvasMapping shown_;
};

// The writer turns a picture shown through a mapping one band at a time:
// the same JPEG as from the whole picture turned first, for every turn and
// mirror, cropped, with a last band of fewer rows than a whole one.
TEST(DirectPath, WriterTurnsAPictureShownThroughAMappingBandByBand)
{
    constexpr int width = 70, height = 46;
    Yuv420Image decoded(width, height);
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < decoded.plane_height(plane); ++y)
            for (int x = 0; x < decoded.plane_width(plane); ++x)
                decoded.row(plane, y)[x] = static_cast<std::uint8_t>(x * 5 + y * 11 + plane * 80 + (x * y) % 7);
    TempFolder temp;
    for (const CanvasMapping& shown : every_way_shown(width, height)) {
        const CanvasMapping::Parts parts = shown.parts();
        SCOPED_TRACE(testing::Message() << parts.quarter_turns << " quarter turns, mirrored " << parts.mirrored
                                        << ", shown from " << parts.shown.left << ", " << parts.shown.top);
        ASSERT_TRUE(shown.keeps_chroma_blocks());

        Yuv420Image turned(shown.width(), shown.height());
        const CanvasMapping chroma = shown.chroma();
        for (int plane = 0; plane < 3; ++plane)
            place_plane(decoded.row(plane, 0), static_cast<int>(decoded.stride(plane)), 0, 0,
                        decoded.plane_width(plane), decoded.plane_height(plane), plane == 0 ? shown : chroma,
                        turned.row(plane, 0), turned.stride(plane));
        turned.replicate_edges();
        write_test_jpeg(temp / "turned.jpg", std::move(turned));

        ShownThroughMapping bands(decoded, shown);
        {
            std::unique_ptr<std::FILE, FileCloser> file(conversion::open_file(temp / "shown.jpg", "wb"));
            write_jpeg(file.get(), temp / "shown.jpg", bands, QUALITY, {}, {});
        }
        EXPECT_EQ(bands.requests, std::vector<int>{height});
        EXPECT_EQ(read_bytes(temp / "shown.jpg"), read_bytes(temp / "turned.jpg"));
    }
}

TEST(DirectPath, StopRequestEndsItWithConversionStopped)
{
    TempFolder temp;
    write_heic(temp / "in.heic", {.width = 64, .height = 40});
    const HeifReader reader(read_bytes(temp / "in.heic"));
    std::stop_source stop;
    stop.request_stop();
    std::string why_not;
    EXPECT_THROW(reader.decode_yuv420(stop.get_token(), why_not), ConversionStopped);

    // Band by band, a stop is no failure that libheif should try again.
    const auto bands = reader.start_decode_in_bands(stop.get_token());
    ASSERT_TRUE(bands);
    EXPECT_FALSE(bands->wait_for_rows(1));
    EXPECT_THROW(bands->finish(), ConversionStopped);
}

TEST(DirectPath, EverySampleItTakesMatchesTheGeneralPath)
{
    const auto folder = samples_folder();
    if (folder.empty())
        GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    int direct = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        const auto extension = entry.path().extension().string();
        if (extension == ".tsv" || extension == ".md")
            continue;
        // The 200 MP photo is left to the benchmark.
        if (name.find("200MP") != std::string::npos)
            continue;
        // Without libheif's reading there is no general path to compare
        // with; the samples test covers the photos libheif refuses.
        if (!libheif_refusal(entry.path()).empty())
            continue;
        SCOPED_TRACE(name);
        try {
            if (expect_paths_agree(entry.path()))
                ++direct;
        } catch (const ConversionError&) {
            // Not readable at all: the samples test covers how it fails.
        }
    }
    // The 12 MP phone photos and the small 4:2:0 samples.
    EXPECT_GE(direct, 30);
}

}  // namespace
