// Converts the real sample photos beside the project, when they are there.

#include "conversion/convert_file.h"

#include "conversion/conversion_error.h"
#include "conversion/metadata/exif_block.h"
#include "conversion/heif/heif_library.h"
#include "conversion/files/file_io.h"
#include "conversion/heif/heif_reader.h"
#include "conversion/image_reader.h"
#include "conversion/open_image_reader.h"
#include "heif_edit.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using namespace test_images;

struct Sample {
    std::map<std::string, std::string> fields;
    const std::string& operator[](const std::string& key) const { return fields.at(key); }
};

std::vector<Sample> read_manifest(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> columns;
    {
        std::stringstream header(line);
        for (std::string column; std::getline(header, column, '\t');)
            columns.push_back(column);
    }
    std::vector<Sample> samples;
    while (std::getline(in, line)) {
        std::stringstream row(line);
        Sample sample;
        std::string value;
        for (const auto& column : columns) {
            std::getline(row, value, '\t');
            sample.fields[column] = value;
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

class SamplesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = samples_folder();
        if (folder_.empty())
            GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    }

    std::filesystem::path folder_;
    const conversion::HeifLibrary heif_library_;
};

// Larger photos are left to the benchmark: decoding them twice here would
// take most of a CI run.
constexpr long long MAX_TEST_PIXELS = 30'000'000;

TEST_F(SamplesTest, EveryDecodableSampleConvertsUprightWithItsMetadata)
{
    TempFolder out;
    int converted = 0;
    for (const auto& sample : read_manifest(folder_)) {
        const auto& category = sample["category"];
        if (category == "corrupt" || category == "unsupported" || sample["width"].empty())
            continue;
        if (sample["decodes_with_reference"].rfind("yes", 0) != 0)
            continue;
        const long long pixels = std::stoll(sample["width"]) * std::stoll(sample["height"]);
        if (pixels > MAX_TEST_PIXELS)
            continue;
        const auto source = folder_ / sample["file"];
        SCOPED_TRACE(sample["file"]);

        std::filesystem::path dst;
        try {
            const auto converted = conversion::convert_file(source, out.path(), 90);
            dst = converted.jpeg;
            // Grid tiles, thumbnails and alpha planes are no images of their own.
            EXPECT_EQ(converted.images_in_source, std::stoi(sample["toplevel_images"]));
        } catch (const conversion::ConversionError& error) {
            // The expected refusals: an Exif block larger than a JPEG segment
            // holds, and a grid whose declared canvas disagrees with its size
            // (libheif would size the picture from data nothing checked).
            // libheif 1.23 also refuses a picture whose decoded size is not
            // the one its 'ispe' states, where 1.15 took the decoded one.
            const std::string message = error.what();
            EXPECT_TRUE(message.find("Exif") != std::string::npos ||
                        message.find("declares a canvas of") != std::string::npos ||
                        (LIBHEIF_HAVE_VERSION(1, 23, 0) &&
                         message.find("Decoded image does not have the size signaled in the file") !=
                             std::string::npos))
                << message;
            continue;
        }
        const auto jpeg = read_jpeg(dst);
        const auto reference = decode_heif_reference(source);
        EXPECT_EQ(jpeg.image.width, reference.width);
        EXPECT_EQ(jpeg.image.height, reference.height);
        // Camera photos keep 35 dB at quality 90; synthetic pictures of text
        // and hard colour edges lose more to 4:2:0 chroma. A wrong colour
        // matrix, channel order or turn falls far below either.
        EXPECT_GE(psnr(jpeg.image, reference), category == "photo" ? 35.0 : 24.0);
        const bool has_exif = sample["exif"].rfind("yes", 0) == 0;
        if (has_exif && !sample["exif_orientation"].empty()) {
            ASSERT_TRUE(jpeg.has_exif);
            auto tiff = jpeg.exif_tiff;
            EXPECT_EQ(conversion::reset_orientation(tiff), 1) << "the Orientation tag must say 'as stored'";
        }
        if (sample["colour_profile"].rfind("ICC", 0) == 0) {
            // A grey profile does not describe the JPEG's RGB pixels.
            const auto profile = read_heif_metadata(source).icc_profile;
            const bool rgb = profile.size() >= 20 && std::equal(profile.begin() + 16, profile.begin() + 20, "RGB ");
            EXPECT_EQ(jpeg.icc_profile, rgb ? profile : std::vector<std::uint8_t>{});
        }
        ++converted;
    }
    EXPECT_GT(converted, 40);
}

// The packet as the JPEG must carry it: the source's, with each
// tiff:Orientation number, attribute or element, saying 1.
std::vector<std::uint8_t> upright_xmp(std::vector<std::uint8_t> packet)
{
    const std::string text(packet.begin(), packet.end());
    constexpr std::string_view name = "tiff:Orientation";
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    for (std::size_t found = 0; (found = text.find(name, found)) != std::string::npos; found += name.size()) {
        i = found + name.size();
        // <tiff:Orientation>N, or tiff:Orientation="N" with space around.
        if (found > 0 && text[found - 1] == '<' && i < text.size() && text[i] == '>') {
            ++i;
        } else {
            skip_space();
            if (i >= text.size() || text[i] != '=')
                continue;
            ++i;
            skip_space();
            if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
                continue;
            ++i;
        }
        skip_space();
        const std::size_t number = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == number)
            continue;
        std::fill(packet.begin() + static_cast<std::ptrdiff_t>(number), packet.begin() + static_cast<std::ptrdiff_t>(i),
                  '0');
        packet[i - 1] = '1';
    }
    return packet;
}

std::string exiftool_xmp_fields(const std::filesystem::path& path)
{
    int status = -1;
    return run_command("exiftool -q -q -s -s -XMP:Rating -XMP:Subject -XMP:Title -XMP:Creator -XMP:Description " +
                           shell_quoted(path),
                       status);
}

TEST_F(SamplesTest, XmpAndFileDateComeThroughWithOnlyTheOrientationChanged)
{
    TempFolder out;
    const bool have_exiftool = has_program("exiftool");
    int with_xmp = 0;
    for (const auto& sample : read_manifest(folder_)) {
        const auto source = folder_ / sample["file"];
        std::vector<std::uint8_t> packet;
        try {
            packet = read_heif_metadata(source).xmp;
        } catch (const std::runtime_error&) {
            continue;  // libheif cannot open it: no conversion either
        }
        if (packet.empty())
            continue;
        ++with_xmp;
        SCOPED_TRACE(sample["file"]);
        const long long pixels = std::stoll(sample["width"]) * std::stoll(sample["height"]);
        if (pixels > MAX_TEST_PIXELS) {
            // Too large to decode here: the packet the JPEG would get.
            const auto reader = conversion::open_image_reader(conversion::read_source_file(source).bytes);
            EXPECT_EQ(reader->metadata().xmp, upright_xmp(packet));
            continue;
        }

        const auto dst = conversion::convert_file(source, out.path(), 90);

        EXPECT_EQ(read_jpeg(dst).xmp, upright_xmp(packet));
        EXPECT_EQ(std::filesystem::last_write_time(dst), std::filesystem::last_write_time(source));
        if (have_exiftool) {
            const auto fields = exiftool_xmp_fields(source);
            EXPECT_EQ(exiftool_xmp_fields(dst), fields);
        }
    }
    std::cout << with_xmp << " samples carry XMP" << (have_exiftool ? "" : " (exiftool absent: not compared)") << "\n";
    EXPECT_GT(with_xmp, 0);
}

TEST_F(SamplesTest, OrientationSetLooksTheSameWhateverTheStoredTurn)
{
    // These files store one picture under each orientation, with irot/imir
    // (and crop) saying how to show it: all of them must come out alike.
    TempFolder out;
    const auto upright =
        read_jpeg(conversion::convert_file(folder_ / "kimageformats-orientation1.heic", out.path(), 95));
    for (const char* name :
         {"kimageformats-orientation2.heic", "kimageformats-orientation6.heic", "kimageformats-orientation7.heic"}) {
        const auto jpeg = read_jpeg(conversion::convert_file(folder_ / name, out.path(), 95));
        EXPECT_GE(psnr(jpeg.image, upright.image), 30.0) << name;
    }
    // With an odd crop, libheif's rounding may shift the picture by a pixel.
    const auto cropped =
        read_jpeg(conversion::convert_file(folder_ / "kimageformats-crop-orientation1.heic", out.path(), 95));
    for (const char* name : {"kimageformats-crop-orientation3.heic", "kimageformats-crop-orientation5.heic",
                             "kimageformats-crop-orientation8.heic"}) {
        const auto jpeg = read_jpeg(conversion::convert_file(folder_ / name, out.path(), 95));
        EXPECT_GE(best_shifted_psnr(jpeg.image, cropped.image, 1), 30.0) << name;
    }
}

TEST_F(SamplesTest, ExifTagWithoutIrotIsShownAsStored)
{
    // Orientation 6 in Exif but no irot: HEIF viewers show the pixels as
    // stored, so the JPEG must not be turned by its tag either.
    TempFolder out;
    const auto source = folder_ / "metadata-extractor-issue437-galaxy-s24fe.heic";
    const auto jpeg = read_jpeg(conversion::convert_file(source, out.path(), 90));
    EXPECT_EQ(jpeg.image.width, 4000);
    EXPECT_EQ(jpeg.image.height, 1848);
    auto tiff = jpeg.exif_tiff;
    EXPECT_EQ(conversion::reset_orientation(tiff), 1);
}

// An iPhone 16 photo (iOS 26): beside the photo, a gain map, mattes, a style
// map, a linear thumbnail and a 'tmap' rendition, with references that name
// two items each, which libheif 1.15 refuses outright.
TEST_F(SamplesTest, IPhone16PhotoConvertsAsLibheifDecodesItsPicture)
{
    const auto source = folder_ / "libvips-apple-heic-gainmap-iphone16.heic";
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << source << " is not among the samples";
    TempFolder out;

    // The reference: libheif's own reading of a copy in which the entries it
    // refuses are renamed to a type it passes over, and the Exif describes the
    // photo alone.
    HeifEdit edit(read_bytes(source));
    for (auto& entry : edit.references()) {
        if ((entry.type != "auxl" && entry.type != "cdsc") || entry.to.size() < 2)
            continue;
        if (entry.from == edit.find_item("Exif"))
            entry.to = {edit.primary_id()};
        else
            entry.type = "xref";
    }
    write_bytes(out / "reference.heic", edit.bytes());
    const auto reference = decode_heif_reference(out / "reference.heic", nullptr);
    const auto libheif_view = read_heif_metadata(out / "reference.heic");
    ASSERT_FALSE(libheif_view.exif.empty());

    const auto converted = conversion::convert_file(source, out.path(), 90);
    EXPECT_EQ(converted.images_in_source, 1) << "the gain map and the 'tmap' rendition are the same photo";
    const auto jpeg = read_jpeg(converted.jpeg);
    ASSERT_EQ(jpeg.image.width, reference.width);
    ASSERT_EQ(jpeg.image.height, reference.height);
    EXPECT_EQ(jpeg.image.width, 4284);  // upright: the file turns a landscape grid
    // The photo's own pixels, before JPEG's loss: within rounding of libheif's.
    const conversion::HeifReader reader(read_bytes(source));
    std::string why_not;
    const auto planes = reader.decode_yuv420({}, why_not);
    ASSERT_TRUE(planes) << why_not;
    EXPECT_LE(largest_difference(rgb_of(*planes), reference), 2);
    EXPECT_GE(psnr(jpeg.image, reference), 35.0);

    auto exif = conversion::tiff_from_heif_exif_item(libheif_view.exif);
    EXPECT_EQ(conversion::reset_orientation(exif), 6);
    EXPECT_EQ(jpeg.exif_tiff, exif) << "the Exif block, byte for byte but its Orientation";
    EXPECT_EQ(jpeg.icc_profile, libheif_view.icc_profile);
    // The photo has no XMP of its own; the JPEG's is the Ultra HDR
    // directory that joins it to its gain map.
    EXPECT_TRUE(libheif_view.xmp.empty());
    const std::string xmp(jpeg.xmp.begin(), jpeg.xmp.end());
    EXPECT_NE(xmp.find("hdrgm:Version=\"1.0\""), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("Item:Semantic=\"GainMap\""), std::string::npos) << xmp;
}

TEST_F(SamplesTest, BrokenAndUnsupportedSamplesFailCleanly)
{
    TempFolder out;
    for (const auto& sample : read_manifest(folder_)) {
        if (sample["category"] != "corrupt" && sample["category"] != "unsupported")
            continue;
        SCOPED_TRACE(sample["file"]);
        try {
            read_jpeg(conversion::convert_file(folder_ / sample["file"], out.path(), 90));
        } catch (const conversion::ConversionError& error) {
            EXPECT_STRNE(error.what(), "");
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(out.path()))
        EXPECT_EQ(entry.path().extension(), ".jpg") << "a temporary file was left: " << entry.path();
}

}  // namespace
