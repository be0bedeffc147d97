// Ultra HDR JPEGs as readers of the format see them: the MPF index, the
// hdrgm XMP and ISO 21496-1 segments, and the HDR they rebuild.

#include "conversion/batch_step.h"
#include "conversion/convert_file.h"
#include "conversion/hdr/gain_map_in_file.h"
#include "conversion/hdr/iso_gain_map_metadata.h"
#include "conversion/heif/heif_library.h"
#include "conversion/jpeg/mpf_index.h"
#include "hdr_photo.h"
#include "heif_edit.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace conversion;
using namespace test_images;

// Converts photos made by write_hdr_photo and reads the JPEGs back with small parsers of its own,
// so that the writer is not checked by its own code alone. read_mpf finds where the photo ends and
// the gain map begins, segment pulls out metadata, and boost turns map values into stops, which
// are compared with libheif's decode of the source. The tests depend on that split: the bytes
// before primary_size are the photo, and those from there on form a second, complete JPEG.
const HeifLibrary heif_library;

// Widens each byte before shifting, since a byte of 0x80 or more shifted by 24 would overflow an
// int. at() throws past the end, so a wrong offset in an index ends the test with an exception
// instead of a stray read.
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return (std::uint32_t(bytes.at(at)) << 24) | (std::uint32_t(bytes.at(at + 1)) << 16) |
           (std::uint32_t(bytes.at(at + 2)) << 8) | bytes.at(at + 3);
}

// What the MPF index of a JPEG says, read as a viewer does.
struct MpfEntries {
    std::size_t header = 0;  // where offsets count from
    // Both sizes are lengths of whole JPEG images, from start marker to end marker.
    std::uint32_t primary_size = 0;
    std::uint32_t gain_map_size = 0;
    // Counted from `header`, not from the start of the file, so `header` has to be added before it
    // is used as a position.
    std::uint32_t gain_map_offset = 0;
};

// Follows the index the way a TIFF reader does: from the header to its directory, from the
// directory to the list of images, and from there to the two entries. It reads big endian
// throughout and expects the list as the third directory entry, which suits the files made here
// but not MPF files in general.
MpfEntries read_mpf(const std::vector<std::uint8_t>& jpeg)
{
    const std::string identifier(MPF_IDENTIFIER);
    const auto found = std::search(jpeg.begin(), jpeg.end(), identifier.begin(), identifier.end());
    if (found == jpeg.end())
        throw std::runtime_error("no MPF segment");
    MpfEntries entries;
    // The TIFF-style header begins right behind the identifier.
    entries.header = static_cast<std::size_t>(found - jpeg.begin()) + identifier.size();
    // Bytes 4 to 7 of the header hold the offset of the directory.
    const std::size_t ifd = entries.header + big_endian(jpeg, entries.header + 4);
    // Skips the two-byte entry count and two entries of 12 bytes, then the tag, type and count of
    // the third entry (8 bytes): its value, at directory + 34, is the offset of the image list.
    const std::size_t list = entries.header + big_endian(jpeg, ifd + 2 + 2 * 12 + 8);
    // An image entry takes 16 bytes: attributes, size and offset at 0, 4 and 8, then two short
    // fields. The photo is the first entry and the gain map the second, hence the 16 added below.
    entries.primary_size = big_endian(jpeg, list + 4);
    entries.gain_map_size = big_endian(jpeg, list + 16 + 4);
    entries.gain_map_offset = big_endian(jpeg, list + 16 + 8);
    return entries;
}

// The payload of the first APPn segment of `jpeg` that starts with `identifier`.
std::optional<std::vector<std::uint8_t>> segment(const std::vector<std::uint8_t>& jpeg, int marker,
                                                 std::string_view identifier)
{
    // Starts behind the two bytes of the start marker.
    std::size_t at = 2;
    // Ends at the start of scan (0xda), because the compressed data behind it is not made of
    // segments. Given a whole Ultra HDR file, it therefore sees the photo's segments and never the
    // gain map's.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] != 0xda) {
        // The length counts its own two bytes but not the marker. A length of 100 means 98 bytes
        // of payload, with the next segment 102 bytes after this marker.
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        const auto payload = jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4);
        // `marker` is the n of APPn, so 2 looks for 0xe2. The length is compared first so that a
        // payload shorter than the identifier is not read past its end.
        if (jpeg[at + 1] == 0xe0 + marker && length - 2 >= identifier.size() &&
            std::equal(identifier.begin(), identifier.end(), payload))
            return std::vector<std::uint8_t>(payload + static_cast<std::ptrdiff_t>(identifier.size()),
                                             payload + static_cast<std::ptrdiff_t>(length - 2));
        at += 2 + length;
    }
    return std::nullopt;
}

// The JPEG from its first marker that is no APPn segment on: what the
// encoder made of the pixels.
std::vector<std::uint8_t> without_app_segments(const std::vector<std::uint8_t>& jpeg)
{
    // Drops the leading run of APPn segments and keeps everything after it to the end of the
    // input. For a file with a gain map behind the photo, the caller has to cut the photo out
    // first, or the map would be part of the result.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] >= 0xe0 && jpeg[at + 1] <= 0xef)
        at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    return {jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end()};
}

// Appends the lowest `count` bytes of the value, highest first: put(out, 0x8769, 2) adds 0x87 and
// then 0x69.
void put(std::vector<std::uint8_t>& out, std::uint32_t value, int count)
{
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An iPhone's Exif block (big endian) with its MakerNote's tags 33 and 48 as
// signed rationals, and nothing else.
std::vector<std::uint8_t> apple_exif(std::int32_t tag33_n, std::int32_t tag33_d, std::int32_t tag48_n,
                                     std::int32_t tag48_d)
{
    // This prefix is 14 bytes long, and the offsets inside the note count from its first byte, not
    // from the start of the Exif block.
    std::vector<std::uint8_t> note = {'A', 'p', 'p', 'l', 'e', ' ', 'i', 'O', 'S', 0, 0, 1, 'M', 'M'};
    put(note, 2, 2);
    // Type 10 is a signed rational, which needs 8 bytes and so is stored by offset. The values
    // start behind the prefix (14), the entry count (2), two entries (24) and the next-directory
    // offset (4), at 44; the second rational follows at 52. Adding an entry would move both.
    put(note, 0x21, 2), put(note, 10, 2), put(note, 1, 4), put(note, 14 + 2 + 24 + 4, 4);
    put(note, 0x30, 2), put(note, 10, 2), put(note, 1, 4), put(note, 14 + 2 + 24 + 4 + 8, 4);
    put(note, 0, 4);
    // The cast keeps the bit pattern, so a negative number comes out in two's complement, as a
    // signed rational stores it.
    put(note, static_cast<std::uint32_t>(tag33_n), 4), put(note, static_cast<std::uint32_t>(tag33_d), 4);
    put(note, static_cast<std::uint32_t>(tag48_n), 4), put(note, static_cast<std::uint32_t>(tag48_d), 4);
    std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42};
    // The first directory follows the 8-byte TIFF header directly.
    put(tiff, 8, 4);
    // One entry, pointing to the Exif directory. This directory takes 2 + 12 + 4 = 18 bytes, so
    // the next one starts at 8 + 18 = 26.
    put(tiff, 1, 2), put(tiff, 0x8769, 2), put(tiff, 4, 2), put(tiff, 1, 4), put(tiff, 26, 4), put(tiff, 0, 4);
    // The Exif directory also has one entry and takes 18 bytes, so the note it points to begins at
    // 26 + 18 = 44, exactly where it is appended below.
    put(tiff, 1, 2), put(tiff, 0x927c, 2), put(tiff, 7, 2), put(tiff, static_cast<std::uint32_t>(note.size()), 4);
    put(tiff, 44, 4), put(tiff, 0, 4);
    tiff.insert(tiff.end(), note.begin(), note.end());
    return tiff;
}

// libheif's decode of the photo's gain map, its green channel.
RgbImage libheif_gain_map(const std::filesystem::path& path)
{
    // Works on libheif directly, so that the reference picture owes nothing to the reader under
    // test.
    heif_context* context = heif_context_alloc();
    RgbImage out;
    // The handles start as null because the chain of calls below may stop at any step, while the
    // releases at the end run in every case.
    heif_image_handle* primary = nullptr;
    heif_image_handle* gain_map = nullptr;
    heif_image* image = nullptr;
    heif_item_id id = 0;
    // Each step needs the handle from the one before, and && stops at the first failure. The
    // result is then an image without pixels, which the callers rule out by asserting a width
    // above 0.
    if (heif_context_read_from_file(context, path.string().c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok &&
        heif_image_handle_get_list_of_auxiliary_image_IDs(primary, 0, &id, 1) == 1 &&
        heif_image_handle_get_auxiliary_image_handle(primary, id, &gain_map).code == heif_error_Ok &&
        heif_decode_image(gain_map, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        out.width = heif_image_get_width(image, heif_channel_interleaved);
        out.height = heif_image_get_height(image, heif_channel_interleaved);
        // Rows in libheif's plane may be padded to `stride` bytes. Taking 3 * width bytes from
        // each row start leaves the padding out.
        for (int y = 0; y < out.height; ++y)
            out.rgb.insert(out.rgb.end(), plane + std::size_t(y) * stride, plane + std::size_t(y) * stride + 3 * out.width);
    }
    heif_image_release(image);
    heif_image_handle_release(gain_map);
    heif_image_handle_release(primary);
    heif_context_free(context);
    return out;
}

// The boost, in stops, that a gain map value gives at full headroom.
double boost(std::uint8_t value, const GainMapParameters& p)
{
    // Undoes the map's gamma before scaling between minimum and maximum. With the iPhone's
    // parameters, value 0 gives -0.007381 stops and 255 gives 2.787109. Channel 0 stands for all
    // three, since the maps compared here are grey.
    const double g = std::pow(value / 255.0, 1.0 / p.gamma[0]);
    return p.gain_map_min[0] + (p.gain_map_max[0] - p.gain_map_min[0]) * g;
}

// Checks the file at two levels: first byte by byte against the MPF index, then through exiftool
// as an independent reader where it is installed.
TEST(UltraHdr, ReadersFindTheGainMapAndItsParameters)
{
    TempFolder temp;
    write_hdr_photo(temp / "photo.heic", temp);
    const auto outcome = BatchStep(temp.path(), {90, true}).convert_one(temp / "photo.heic");
    // The bare line matters: a part that was left out would be named in brackets behind the file
    // name.
    EXPECT_EQ(outcome.line, "OK  photo.heic");
    EXPECT_FALSE(std::filesystem::exists(temp / "photo.heic")) << "the JPEG carries the HDR: nothing kept";
    const auto jpeg = read_bytes(temp / "photo.jpg");

    // The index: the photo, then the gain map right after it.
    const auto mpf = read_mpf(jpeg);
    EXPECT_EQ(count_mpf_images(std::span(jpeg).subspan(mpf.header)).images, 2);
    // The two images fill the file exactly, with no gap between them and nothing behind.
    EXPECT_EQ(mpf.primary_size + mpf.gain_map_size, jpeg.size());
    const std::size_t second = mpf.header + mpf.gain_map_offset;
    EXPECT_EQ(second, mpf.primary_size);
    // Fatal, because the next lines index the file at this position.
    ASSERT_LT(second + 1, jpeg.size());
    EXPECT_EQ(jpeg[second], 0xff);
    EXPECT_EQ(jpeg[second + 1], 0xd8) << "the second image's SOI";
    EXPECT_EQ(jpeg[second - 2], 0xff);
    EXPECT_EQ(jpeg[second - 1], 0xd9) << "the photo's EOI just before";

    // The gain map's ISO 21496-1 segment reads back as the source's; the
    // photo's holds the versions alone.
    const std::vector<std::uint8_t> gain_map_jpeg(jpeg.begin() + static_cast<std::ptrdiff_t>(second), jpeg.end());
    // Both images carry a segment with this identifier, so the gain map has to be cut out first: a
    // search from the start of the file would find the photo's.
    const auto iso = segment(gain_map_jpeg, 2, ISO_GAIN_MAP_IDENTIFIER);
    ASSERT_TRUE(iso);
    EXPECT_EQ(*iso, IPHONE_ISO_METADATA);
    EXPECT_EQ(segment(jpeg, 2, ISO_GAIN_MAP_IDENTIFIER), iso_gain_map_version());

    // As exiftool reads it.
    if (!has_program("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    int status = 0;
    // With -s three times exiftool prints bare values, one to a line, so the lines are told apart
    // by order alone. -a keeps tags that occur twice, which the directory's two items need.
    std::string photo = run_command("exiftool -a -s -s -s -MPImageLength -NumberOfImages -XMP-hdrgm:Version "
                                    "-DirectoryItemSemantic -DirectoryItemLength " +
                                        shell_quoted(temp / "photo.jpg"),
                                    status);
    // exiftool 12 reads the directory's items as two tags, a line each; 13
    // as one list, joined with ", " (a separator of control characters it
    // would print as dots).
    for (std::size_t at; (at = photo.find(", ")) != std::string::npos;) {
        // Turns version 13's output into version 12's: the line break replaces the comma and the
        // space is erased, so each pass removes one separator and the loop ends.
        photo[at] = '\n';
        photo.erase(at + 1, 1);
    }
    // MPImage2's length, and the directory's two items, the gain map's with
    // its length.
    EXPECT_EQ(photo, std::to_string(mpf.primary_size) + "\n" + std::to_string(mpf.gain_map_size) +
                         "\n2\n1.0\nPrimary\nGainMap\n" + std::to_string(mpf.gain_map_size) + "\n");
    // Saved as a file of its own, so that exiftool reads the map's metadata and not the photo's.
    write_bytes(temp / "gain_map.jpg", gain_map_jpeg);
    const std::string gain_map = run_command(
        "exiftool -s -s -s -GainMapMax -HDRCapacityMax -Gamma " + shell_quoted(temp / "gain_map.jpg"), status);
    EXPECT_EQ(gain_map, "2.787109\n2.787109\n0.896973\n");
}

TEST(UltraHdr, BoostRebuiltFromTheJpegIsTheSource)
{
    TempFolder temp;
    write_hdr_photo(temp / "photo.heic", temp);
    // The reference comes from the HEIC itself, before any conversion has touched the map.
    const auto source = libheif_gain_map(temp / "photo.heic");
    ASSERT_GT(source.width, 0);
    convert_file(temp / "photo.heic", temp.path(), 90);
    const auto jpeg = read_bytes(temp / "photo.jpg");
    const auto mpf = read_mpf(jpeg);
    const std::vector<std::uint8_t> gain_map_jpeg(jpeg.begin() + mpf.primary_size, jpeg.end());
    write_bytes(temp / "gain_map.jpg", gain_map_jpeg);
    const auto carried = read_jpeg(temp / "gain_map.jpg");
    // Equal sizes are needed before the pixel loop, which walks the source's dimensions and reads
    // both images at the same place.
    ASSERT_EQ(carried.image.width, source.width);
    ASSERT_EQ(carried.image.height, source.height);
    const auto parameters = parse_iso_gain_map_metadata(*segment(gain_map_jpeg, 2, ISO_GAIN_MAP_IDENTIFIER));
    // Each side is turned into stops with its own parameters. Raw values need not agree after JPEG
    // coding, but the brightness they stand for must.
    const auto sources = parse_iso_gain_map_metadata(IPHONE_ISO_METADATA);

    std::vector<double> differences;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            differences.push_back(
                std::abs(boost(carried.image.at(x, y)[1], parameters) - boost(source.at(x, y)[1], sources)));
    // Sorted so that the percentile below can be read off by index.
    std::sort(differences.begin(), differences.end());
    double sum = 0;
    for (double d : differences)
        sum += d;
    EXPECT_LT(sum / differences.size(), 0.02) << "stops on average";
    // Multiplying first matters, as 99 / 100 is 0 in integers. For 96 x 64 = 6144 differences the
    // index is 6082, which lets the 61 largest exceed the limit, as lossy coding may miss a few
    // pixels by more.
    EXPECT_LT(differences[differences.size() * 99 / 100], 0.1) << "stops at the 99th percentile";
}

// An older iPhone's gain map follows Apple's curve, with the headroom of its
// MakerNote: each value keeps its boost once on ISO 21496-1's line.
TEST(UltraHdr, AppleCurveBecomesTheSameBoost)
{
    TempFolder temp;
    // 1.01 and 0.003: 3 - 70 * 0.003 = 2.79 stops.
    write_hdr_photo(temp / "photo.heic", temp, {.width = 96, .height = 64, .exif = apple_exif(101, 100, 3, 1000)},
                    false);
    // Stops turned into a ratio: 2 to the power 2.79 is about 6.92, which is what the curve below
    // works with.
    const double headroom = std::pow(2.0, 2.79);
    const auto source = libheif_gain_map(temp / "photo.heic");
    ASSERT_GT(source.width, 0);
    const auto outcome = BatchStep(temp.path(), {90, true}).convert_one(temp / "photo.heic");
    EXPECT_EQ(outcome.line, "OK  photo.heic");
    const auto jpeg = read_bytes(temp / "photo.jpg");
    const auto mpf = read_mpf(jpeg);
    const std::vector<std::uint8_t> gain_map_jpeg(jpeg.begin() + mpf.primary_size, jpeg.end());
    write_bytes(temp / "gain_map.jpg", gain_map_jpeg);
    const auto carried = read_jpeg(temp / "gain_map.jpg");
    ASSERT_EQ(carried.image.width, source.width);
    const auto parameters = parse_iso_gain_map_metadata(*segment(gain_map_jpeg, 2, ISO_GAIN_MAP_IDENTIFIER));
    // The parameters are in stops, so the map's maximum and the headroom must both be the 2.79
    // derived from the MakerNote, with no trace of the ratio 6.92.
    EXPECT_NEAR(parameters.gain_map_max[0], 2.79, 1e-6);
    EXPECT_NEAR(parameters.alternate_headroom, 2.79, 1e-6);

    const auto apple_boost = [&](std::uint8_t value) {
        const double coded = value / 255.0;
        // The map's values are coded with the Rec. 709 curve, which is a straight line near black.
        // A value of 20 is 0.078, below the limit, and becomes 0.0174; from 21 on the power
        // applies.
        const double linear = coded < 0.081 ? coded / 4.5 : std::pow((coded + 0.099) / 1.099, 1 / 0.45);
        // The linear value blends between no boost and the full headroom. Value 0 gives 0 stops,
        // 20 gives about 0.14, and 255 gives log2(6.92) = 2.79.
        return std::log2(1 + (headroom - 1) * linear);
    };
    std::vector<double> differences;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            differences.push_back(std::abs(boost(carried.image.at(x, y)[1], parameters) -
                                           apple_boost(source.at(x, y)[1])));
    std::sort(differences.begin(), differences.end());
    double sum = 0;
    for (double d : differences)
        sum += d;
    EXPECT_LT(sum / differences.size(), 0.02) << "stops on average";
    EXPECT_LT(differences[differences.size() * 99 / 100], 0.1) << "stops at the 99th percentile";
}

TEST(UltraHdr, PhotoIsThePlainJpegsUpToItsSegments)
{
    TempFolder temp;
    write_hdr_photo(temp / "photo.heic", temp);
    // Both conversions name their output photo.jpg, so the plain one needs a folder of its own.
    std::filesystem::create_directory(temp / "plain");
    convert_file(temp / "photo.heic", temp.path(), 90);
    // The final false asks for a plain JPEG. The same HEIC is read a second time, which works
    // because convert_file leaves its input in place; removing originals is up to BatchStep.
    const auto converted = convert_file(temp / "photo.heic", temp / "plain", 90, {}, false);
    // Fatal, as the next line reads the first element.
    ASSERT_EQ(converted.left_out.size(), 1u);
    EXPECT_EQ(converted.left_out[0].what, "HDR left out: plain JPEG asked for");
    const auto ultra = read_bytes(temp / "photo.jpg");
    const auto plain = read_bytes(temp / "plain" / "photo.jpg");
    EXPECT_FALSE(segment(plain, 2, MPF_IDENTIFIER));
    const auto mpf = read_mpf(ultra);
    // Cuts the gain map off, since without_app_segments keeps everything up to the end of what it
    // is given.
    const std::vector<std::uint8_t> photo(ultra.begin(), ultra.begin() + mpf.primary_size);
    // Compares coded bytes, not decoded pixels: adding HDR may change the photo's segments but not
    // how its picture is encoded.
    EXPECT_EQ(without_app_segments(photo), without_app_segments(plain));
}

// The phones' own photos, where the samples are present.
TEST(UltraHdr, SamplesGiveWhatTheirGainMapsAllow)
{
    const auto samples = samples_folder();
    if (samples.empty())
        GTEST_SKIP() << "the sample photos are not present";
    struct Case {
        const char* file;
        const char* line;  // with "{name}" for the name
        int scale;         // the gain map's size against the photo's; 0: none carried
    };
    const Case cases[] = {
        {"libvips-apple-heic-gainmap-iphone16.heic", "OK  libvips-apple-heic-gainmap-iphone16.heic", 2},
        {"ph-200MP-galaxy-s24ultra.heic", "OK  ph-200MP-galaxy-s24ultra.heic", 4},
        {"ph-pug-iphone13pro.heic",
         "OK  ph-pug-iphone13pro.heic (HDR left out: its strength is not recorded; original kept)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!std::filesystem::exists(samples / c.file))
            continue;
        TempFolder temp;
        // Works on a copy, because a successful conversion removes its original.
        std::filesystem::copy_file(samples / c.file, temp / c.file);
        // The copy takes over the sample's permissions. Samples may be read-only, and Windows does
        // not delete a read-only file.
        std::filesystem::permissions(temp / c.file, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        const auto outcome = BatchStep(temp.path(), {90, true}).convert_one(temp / c.file);
        EXPECT_EQ(outcome.line, c.line);
        const auto jpeg_path = temp / output_name(c.file);
        const auto jpeg = read_bytes(jpeg_path);
        // Where the HDR was left out, the JPEG must have no index at all, and there is no second
        // image to measure.
        if (c.scale == 0) {
            EXPECT_FALSE(segment(jpeg, 2, MPF_IDENTIFIER));
            continue;
        }
        const auto mpf = read_mpf(jpeg);
        write_bytes(temp / "gain_map.jpg", {jpeg.begin() + mpf.primary_size, jpeg.end()});
        const auto photo = read_jpeg(jpeg_path).image;
        const auto gain_map = read_jpeg(temp / "gain_map.jpg").image;
        // Upright as the photo, at its scale.
        EXPECT_EQ(gain_map.width, photo.width / c.scale);
        // Width is compared with width and height with height, so a map left unturned under a
        // turned photo would fail here. The division rounds down when the photo's side is not a
        // multiple of the scale.
        EXPECT_EQ(gain_map.height, photo.height / c.scale);
    }
}

}  // namespace
