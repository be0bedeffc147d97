/*
 * Builds small HEIC files, and some damaged or mislabelled ones, runs convert_file on them and
 * checks what comes out. Where a JPEG is expected, it is read back with read_jpeg, its pixels
 * compared by PSNR and its Exif and ICC blocks byte for byte. Where a failure is expected, the
 * message of the ConversionError is checked and the output folder is listed, so that a
 * half-written or temporary file would show. Pixel kinds, orientations, output names and broken
 * sources are tables of parameters, one test per row. Each test works in a TempFolder of its own
 * and shares only heif_library.
 */
#include "conversion/convert_file.h"

#include "conversion/conversion_error.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

using conversion::ConversionError;
using conversion::convert_file;
using namespace test_images;

// libheif is started once for the whole test program, as the program does.
const conversion::HeifLibrary heif_library;

// The label becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores, as GoogleTest asks of parameter names.
struct KindCase {
    const char* label;
    PixelKind kind;
};

class PixelKindTest : public ::testing::TestWithParam<KindCase> {};

// The reference is a separate decode of the same HEIC, so loss in making the HEIC falls on both
// sides and the PSNR measures what the conversion adds.
TEST_P(PixelKindTest, ConvertsToRgbJpegCloseToLibheifsDecodeWithExifKept)
{
    TempFolder temp;
    const auto exif = make_exif_tiff(1);
    write_heic(temp / "in.heic", {.width = 96, .height = 64, .kind = GetParam().kind, .exif = exif});

    const auto dst = convert_file(temp / "in.heic", temp.path(), 90);

    EXPECT_EQ(dst, temp / "in.jpg");
    const auto jpeg = read_jpeg(dst);
    const auto reference = decode_heif_reference(temp / "in.heic");
    // Three components are expected for grey8 and rgba8 too: the JPEG is colour whatever the
    // source's layout, and alpha has no place in it.
    EXPECT_EQ(jpeg.components, 3);
    EXPECT_EQ(jpeg.image.width, reference.width);
    EXPECT_EQ(jpeg.image.height, reference.height);
    EXPECT_GE(psnr(jpeg.image, reference), 35.0);
    EXPECT_EQ(jpeg.exif_tiff, exif);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PixelKindTest,
                         ::testing::Values(KindCase{"rgb8", PixelKind::rgb8}, KindCase{"rgba8", PixelKind::rgba8},
                                           KindCase{"grey8", PixelKind::grey8}, KindCase{"rgb10", PixelKind::rgb10}),
                         [](const auto& info) { return std::string(info.param.label); });

// Where the stored picture's pixel (x, y) of a w x h picture appears once a
// viewer has applied the orientation, for each of the eight orientations.
struct OrientationCase {
    heif_orientation orientation;
    bool swaps_sides;
    // Takes a column and row of the stored w x h picture and gives the column and row where a
    // viewer shows that pixel. With swaps_sides set, the result lies in a picture h wide and w
    // high.
    std::function<std::pair<int, int>(int x, int y, int w, int h)> shown_at;
};

class OrientationTest : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(OrientationTest, JpegLooksAsTheHeicLooksAndItsExifNoLongerTurnsIt)
{
    const auto& param = GetParam();
    const int w = 64, h = 40;
    TempFolder temp;
    // The turn is recorded twice, in the Exif tag and in the HEIF orientation given to the
    // encoder. A conversion that turned the pixels and kept the tag would have its JPEG turned a
    // second time by a viewer.
    write_heic(
        temp / "turned.heic",
        {.width = w, .height = h, .exif = make_exif_tiff(param.orientation, true), .orientation = param.orientation});

    const auto jpeg = read_jpeg(convert_file(temp / "turned.heic", temp.path(), 95));

    RgbImage expected;
    // A quarter turn, with or without a mirror, makes the stored 64 x 40 picture 40 wide and 64
    // high.
    expected.width = param.swaps_sides ? h : w;
    expected.height = param.swaps_sides ? w : h;
    expected.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto [sx, sy] = param.shown_at(x, y, w, h);
            // The colour is computed for the stored position but written at the shown one, and the
            // row length is that of the turned picture. For a 90 degree clockwise turn, stored (0,
            // 0) is shown at (39, 0), so it goes to byte (0 * 40 + 39) * 3 = 117. The mapping is
            // one to one, so each pixel of expected is filled exactly once.
            pattern_at(x, y, w, h, expected.rgb.data() + (static_cast<std::size_t>(sy) * expected.width + sx) * 3);
        }
    EXPECT_EQ(jpeg.image.width, expected.width);
    EXPECT_EQ(jpeg.image.height, expected.height);
    // Here the JPEG is held against the pattern itself, not against a decode of the HEIC, so any
    // loss from the HEIC encoding counts as well as that of the JPEG. The bound is lower than the
    // 35 dB used above.
    EXPECT_GE(psnr(jpeg.image, expected), 30.0);
    // The pixels are already upright: the tag must now say "as stored", and
    // every other byte of the block is the camera's.
    EXPECT_EQ(jpeg.exif_tiff, make_exif_tiff(1, true));
}

// The eight rows cover each value of the Exif Orientation tag, 1 to 8, and the enum's number ends
// the test's name. Rows with swaps_sides true are those whose shown_at puts y, or h - 1 - y, in
// the column.
INSTANTIATE_TEST_SUITE_P(AllEight, OrientationTest,
                         ::testing::Values(OrientationCase{heif_orientation_normal, false,
                                                           [](int x, int y, int, int) {
                                                               return std::pair{x, y};
                                                           }},
                                           OrientationCase{heif_orientation_flip_horizontally, false,
                                                           [](int x, int y, int w, int) {
                                                               return std::pair{w - 1 - x, y};
                                                           }},
                                           OrientationCase{heif_orientation_rotate_180, false,
                                                           [](int x, int y, int w, int h) {
                                                               return std::pair{w - 1 - x, h - 1 - y};
                                                           }},
                                           OrientationCase{heif_orientation_flip_vertically, false,
                                                           [](int x, int y, int, int h) {
                                                               return std::pair{x, h - 1 - y};
                                                           }},
                                           OrientationCase{heif_orientation_rotate_90_cw_then_flip_horizontally, true,
                                                           [](int x, int y, int, int) {
                                                               return std::pair{y, x};
                                                           }},
                                           OrientationCase{heif_orientation_rotate_90_cw, true,
                                                           [](int x, int y, int, int h) {
                                                               // The top row becomes the right-hand column: with h
                                                               // = 40, stored (0, 0) is shown at (39, 0) and stored
                                                               // (63, 39) at (0, 63).
                                                               return std::pair{h - 1 - y, x};
                                                           }},
                                           OrientationCase{heif_orientation_rotate_90_cw_then_flip_vertically, true,
                                                           [](int x, int y, int w, int h) {
                                                               return std::pair{h - 1 - y, w - 1 - x};
                                                           }},
                                           OrientationCase{heif_orientation_rotate_270_cw, true,
                                                           [](int x, int y, int w, int) {
                                                               // The top row becomes the left-hand column, read
                                                               // upwards: with w = 64, stored (0, 0) is shown at
                                                               // (0, 63) and stored (63, 0) at (0, 0).
                                                               return std::pair{y, w - 1 - x};
                                                           }}),
                         [](const auto& info) { return "orientation" + std::to_string(info.param.orientation); });

TEST(ConvertFile, CarriesExifBehindAnOffsetAndTheIccProfile)
{
    TempFolder temp;
    // The six bytes "Exif" and two zeros stand before the TIFF header, so the header is not at the
    // start of the block. The JPEG is expected to give back the TIFF part alone, without the
    // prefix doubled.
    auto exif = std::vector<std::uint8_t>{'E', 'x', 'i', 'f', 0, 0};
    const auto tiff = make_exif_tiff(1);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    // A JPEG segment's 16-bit length counts its own two bytes, and an ICC segment spends 14 more
    // on its name and numbering, which leaves 65519 for the profile. Of 70000 bytes at least 4481
    // must go into a second segment, and the reader has to get them back in order.
    const auto icc = make_icc_profile(70000);  // spans two APP2 segments
    write_heic(temp / "p3.heic", {.exif = exif, .icc_profile = icc});

    const auto jpeg = read_jpeg(convert_file(temp / "p3.heic", temp.path(), 90));

    EXPECT_EQ(jpeg.exif_tiff, tiff);
    EXPECT_EQ(jpeg.icc_profile, icc);
}

TEST(ConvertFile, CarriesExifFromAnItemThatStartsWithTheTiffHeader)
{
    TempFolder temp;
    // The tag goes in as 6 and must come out as 1, so this also shows that the tag is found and
    // reset when nothing stands before the TIFF header.
    write_heic(temp / "raw.heic", {.exif = make_exif_tiff(6, true), .exif_without_offset = true});
    const auto jpeg = read_jpeg(convert_file(temp / "raw.heic", temp.path(), 90));
    EXPECT_EQ(jpeg.exif_tiff, make_exif_tiff(1, true));
}

TEST(ConvertFile, DropsAProfileOfAnotherColourSpaceThanRgb)
{
    auto cmyk = make_icc_profile();
    // Bytes 16 to 19 of an ICC header name the colour space of the profile's data. Changing them
    // alone makes a profile that differs from the usual test profile in nothing else.
    std::copy_n("CMYK", 4, cmyk.begin() + 16);
    const struct {
        const char* label;
        PixelKind kind;
        std::vector<std::uint8_t> profile;
    } cases[] = {{"grey photo", PixelKind::grey8, make_grey_icc_profile()},
                 {"colour photo", PixelKind::rgb8, make_grey_icc_profile()},
                 {"CMYK profile", PixelKind::rgb8, cmyk}};
    // Looked up once, before the loop. Without the program the profile check still runs for each
    // case, and only the second opinion from lcms is left out.
    const bool have_jpgicc = has_program("jpgicc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder temp;
        write_heic(temp / "in.heic", {.kind = c.kind, .icc_profile = c.profile});

        const auto dst = convert_file(temp / "in.heic", temp.path(), 90);

        EXPECT_TRUE(read_jpeg(dst).icc_profile.empty());
        // lcms, a colour-managed reader, refuses a grey profile on RGB pixels.
        if (have_jpgicc) {
            // Starts as a failure, so a command that never sets the status cannot pass for one
            // that succeeded.
            int status = -1;
            const auto output =
                run_command("jpgicc " + shell_quoted(dst) + " " + shell_quoted(temp / "out.jpg"), status);
            EXPECT_EQ(status, 0) << output;
        }
    }
    // The skip comes last, after the checks that need no jpgicc. GoogleTest still reports the test
    // as failed if one of those has failed.
    if (!have_jpgicc)
        GTEST_SKIP()
            << "jpgicc (liblcms2-utils) is not installed: the profiles were checked, lcms did not read the JPEGs";
}

TEST(ConvertFile, NoExifMeansNoExifSegmentAndNoProfile)
{
    TempFolder temp;
    write_heic(temp / "plain.heic", {});
    const auto jpeg = read_jpeg(convert_file(temp / "plain.heic", temp.path(), 90));
    EXPECT_FALSE(jpeg.has_exif);
    // XMP also travels in APP1 segments, so a count of zero rules out more than a missing Exif
    // block would.
    EXPECT_EQ(jpeg.app1_segments, 0);
    EXPECT_TRUE(jpeg.icc_profile.empty());
}

TEST(ConvertFile, ExifTooLargeForOneSegmentFailsAndWritesNothing)
{
    TempFolder temp;
    // The Model string runs to the block's end: every byte of it is a tag's
    // (a block with bytes that nothing points to is cut to fit instead).
    auto exif = make_exif_tiff(1);
    exif.resize(70000, 'x');
    // The count is 70000 - 59 = 69941, or 0x11135, written below lowest byte first as 35 11 01 00
    // at bytes 26 to 29. The limit in the expected message is 65535 less 2 bytes for the segment's
    // length and 6 for the Exif prefix: 65527.
    const std::uint32_t model_count = 70000 - 59;  // its value starts at byte 59
    for (int i = 0; i < 4; ++i)
        exif[26 + i] = static_cast<std::uint8_t>(model_count >> (8 * i));
    write_heic(temp / "big.heic", {.exif = exif});

    try {
        convert_file(temp / "big.heic", temp.path(), 90);
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(),
                     "the Exif block of 70000 bytes does not fit in a JPEG Exif segment (at most 65527 bytes)");
    }
    // The source alone is left: the failure may leave neither a JPEG nor a temporary file beside
    // it.
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{"big.heic"});
}

TEST(ConvertFile, JpegContentUnderAHeicNameConvertsWithItsExifUnchanged)
{
    // A JPEG viewer obeys a JPEG's Orientation tag, so for JPEG content the
    // tag must stay as it is, unlike for HEIF content.
    TempFolder temp;
    write_heic(temp / "a.heic", {.width = 80, .height = 60, .exif = make_exif_tiff(1)});
    const auto first = convert_file(temp / "a.heic", temp.path(), 95);
    auto bytes = read_bytes(first);
    const auto upright = make_exif_tiff(1);
    const auto turned = make_exif_tiff(6);
    // The Exif block is replaced where it stands in the finished JPEG. This needs both blocks to
    // be of one length; otherwise the segment's own length would no longer match and the copy
    // could run into the bytes after it.
    const auto at = std::search(bytes.begin(), bytes.end(), upright.begin(), upright.end());
    ASSERT_NE(at, bytes.end());
    std::copy(turned.begin(), turned.end(), at);
    write_bytes(temp / "renamed.HEIC", bytes);

    const auto jpeg = read_jpeg(convert_file(temp / "renamed.HEIC", temp.path(), 95));

    EXPECT_EQ(jpeg.exif_tiff, turned);
    // The pixels must stay as stored. If they were turned while the tag still said 6, a viewer
    // would turn the picture twice.
    EXPECT_GE(psnr(jpeg.image, read_jpeg(first).image), 35.0);
}

struct NameCase {
    const char* source;
    const char* output;
};

class OutputNameTest : public ::testing::TestWithParam<NameCase> {};

// The JPEG goes to a folder of its own, so the listing shows its exact name and nothing else, with
// the source out of the way.
TEST_P(OutputNameTest, LastExtensionBecomesLowerCaseJpg)
{
    TempFolder temp;
    const auto source = temp / test_images::from_utf8(GetParam().source);
    write_heic(source, {});
    std::filesystem::create_directory(temp / "out");
    EXPECT_EQ(convert_file(source, temp / "out", 90), temp / "out" / test_images::from_utf8(GetParam().output));
    EXPECT_EQ(folder_names(temp / "out"), std::vector<std::string>{GetParam().output});
}

// Only the last ending is replaced, so IMG.1.HEIC keeps its ".1". By the rules of std::filesystem
// a name such as .heic, with its only dot in front, has no extension, so .jpg is added to the
// whole name.
INSTANTIATE_TEST_SUITE_P(Names, OutputNameTest,
                         ::testing::Values(NameCase{"IMG_0001.HEIC", "IMG_0001.jpg"},
                                           NameCase{"IMG.1.HEIC", "IMG.1.jpg"}, NameCase{"photo.HEIF", "photo.jpg"},
                                           NameCase{"x.heic", "x.jpg"}, NameCase{".heic", ".heic.jpg"},
                                           NameCase{"\xc3\xa9t\xc3\xa9 1.heic", "\xc3\xa9t\xc3\xa9 1.jpg"}));

struct BrokenCase {
    const char* label;
    std::function<void(const std::filesystem::path&)> make;
    const char* message_part;
};

class BrokenSourceTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSourceTest, FailsWithTheUnderlyingMessageAndLeavesNothing)
{
    TempFolder temp;
    const auto source = temp / "broken.heic";
    // Runs outside the try block below: an error while the source is being made fails the test
    // instead of passing for the expected one.
    GetParam().make(source);
    // The label is compared as a string_view because comparing two char pointers would compare
    // addresses. symlink_status does not follow links, so a link to nothing counts as made, while
    // a platform that refuses to make one leads to a skip.
    if (GetParam().label != std::string_view("missing") &&
        !std::filesystem::exists(std::filesystem::symlink_status(source)))
        GTEST_SKIP() << "no " << GetParam().label << " can be made here";
    std::filesystem::create_directory(temp / "out");

    try {
        convert_file(source, temp / "out", 90);
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos) << error.what();
    }
    EXPECT_TRUE(folder_names(temp / "out").empty());
}

// A HEIC whose header claims a picture far larger than anything decoded:
// the declared size alone must not make the conversion allocate for it.
void huge_declared_size(const std::filesystem::path& path)
{
    // A size x265 codes as it is: libheif 1.15 and 1.23 alike then write one
    // coded item and its one size, with no grid or crop around it.
    write_heic(path, {.width = 64, .height = 64});
    auto bytes = read_bytes(path);
    const std::string ispe = "ispe";
    // Each "ispe" box found is patched, in case the file holds more than one. Width and height are
    // four bytes each, highest byte first, and 20000 is 0x4e20, so bytes 2 and 6 get 0x4e, bytes 3
    // and 7 get 0x20, and the rest zero. Nothing is inserted, so the offsets stored elsewhere in
    // the file still hold.
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), ispe.begin(), ispe.end())) != bytes.end(); ++at) {
        const auto size = at + 4 + 4;  // after the box type and its version and flags
        // 20000 x 20000: within libheif's own limit, but 400 megapixels.
        for (int i = 0; i < 8; ++i)
            size[i] = i % 4 == 2 ? 0x4e : i % 4 == 3 ? 0x20 : 0;
    }
    write_bytes(path, bytes);
}

// The bytes of a JPEG of the test pattern, as the conversion writes it.
std::vector<std::uint8_t> pattern_jpeg(const std::filesystem::path& beside)
{
    // pattern.heic and its JPEG land beside the broken source, not in the "out" folder, which the
    // test expects to find empty.
    const auto heic = beside.parent_path() / "pattern.heic";
    write_heic(heic, {.width = 256, .height = 192});
    return read_bytes(convert_file(heic, beside.parent_path(), 90));
}

// JPEG content under a .heic name whose compressed data stops halfway: libjpeg
// would fill the lower part with grey and only warn.
void jpeg_cut_in_its_data(const std::filesystem::path& path)
{
    auto bytes = pattern_jpeg(path);
    // The front of the file, with its headers, stays intact, while the end goes, and with it the
    // marker that closes a JPEG.
    bytes.resize(bytes.size() * 2 / 3);
    write_bytes(path, bytes);
}

// The same with a marker in the middle of the compressed data, where a bad
// sector or a broken copy puts stray bytes.
void jpeg_damaged_in_its_data(const std::filesystem::path& path)
{
    auto bytes = pattern_jpeg(path);
    const std::size_t middle = bytes.size() / 2;
    // In compressed JPEG data a 0xff that is a mere value is followed by a zero byte, so 0xff with
    // another byte after it reads as a marker. The file keeps its length and its end, unlike the
    // one that is cut.
    bytes[middle] = 0xff;
    bytes[middle + 1] = 0xd5;
    write_bytes(path, bytes);
}

// The two damaged JPEGs are expected to fail with texts that libjpeg issues as warnings, after
// which it would decode on. These rows hold the conversion to treating such warnings as errors.
INSTANTIATE_TEST_SUITE_P(
    Sources, BrokenSourceTest,
    ::testing::Values(
        BrokenCase{"missing", [](const auto&) {}, "No such file or directory"},
        BrokenCase{"folder", [](const auto& p) { std::filesystem::create_directory(p); }, "Is a directory"},
        BrokenCase{"link_to_nothing",
                   [](const auto& p) { test_images::try_create_symlink(p.parent_path() / "gone.heic", p); },
                   "No such file or directory"},
        BrokenCase{"empty", [](const auto& p) { write_bytes(p, {}); }, "the file is empty"},
        BrokenCase{"text",
                   [](const auto& p) {
                       write_bytes(p, {'h', 'e', 'l', 'l', 'o', '\n'});
                   },
                   "not a HEIC, HEIF or JPEG image: Invalid input"},
        BrokenCase{"png",
                   [](const auto& p) {
                       write_bytes(p, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I',
                                       'H',  'D', 'R', 0,   0,    1,    0,    0,    0, 1, 0, 8,  2});
                   },
                   "not a HEIC, HEIF or JPEG image"},
        BrokenCase{"truncated_jpeg",
                   [](const auto& p) {
                       write_bytes(p, {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F'});
                   },
                   "JPEG"},
        BrokenCase{"jpeg_cut_in_its_data", jpeg_cut_in_its_data, "Premature end of JPEG file"},
        BrokenCase{"jpeg_damaged_in_its_data", jpeg_damaged_in_its_data, "Corrupt JPEG data"},
        BrokenCase{"huge_declared_size", huge_declared_size, "pixels"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ConvertFile, CutAtAnyPointFailsCleanly)
{
    // A copy cut short (a card pulled out, a download stopped) loses part of
    // the picture wherever the cut falls: it must fail with a message, never
    // give a JPEG with a grey or missing part, and leave nothing behind.
    TempFolder temp;
    write_heic(temp / "whole.heic",
               {.width = 96, .height = 64, .exif = make_exif_tiff(6), .icc_profile = make_icc_profile()});
    const auto whole = read_bytes(temp / "whole.heic");
    std::filesystem::create_directory(temp / "out");
    // The step is about a 97th of the file, and at least 1 so that a tiny file cannot make the
    // loop endless. For 5000 bytes it is 51, giving cuts at 0, 51, 102 and so on to 4998. The
    // first cut is an empty file, and the whole length is never reached.
    for (std::size_t cut = 0; cut < whole.size(); cut += std::max<std::size_t>(1, whole.size() / 97)) {
        write_bytes(temp / "cut.heic", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)});
        try {
            convert_file(temp / "cut.heic", temp / "out", 90);
            // ADD_FAILURE records the failure and goes on, where FAIL would leave the test, so one
            // run names each cut that wrongly converts.
            ADD_FAILURE() << "converted although cut at " << cut << " of " << whole.size();
        } catch (const ConversionError& error) {
            EXPECT_STRNE(error.what(), "") << cut;
            // Cut in its image data, the file fails with libheif's own word for it.
            if (cut >= whole.size() * 2 / 3) {
                EXPECT_NE(std::string(error.what()).find("data"), std::string::npos) << cut << ": " << error.what();
            }
        }
        // Checked in each round, so that a leftover is reported with the cut that caused it.
        EXPECT_TRUE(folder_names(temp / "out").empty()) << "left behind at cut " << cut;
    }
}

TEST(ConvertFile, ReplacesAnExistingJpegAndPassesQualityThrough)
{
    TempFolder temp;
    write_heic(temp / "x.heic", {.width = 128, .height = 96});
    write_bytes(temp / "x.jpg", {'o', 'l', 'd'});

    convert_file(temp / "x.heic", temp.path(), 50);
    const auto low = std::filesystem::file_size(temp / "x.jpg");
    read_jpeg(temp / "x.jpg");
    convert_file(temp / "x.heic", temp.path(), 100);
    const auto high = std::filesystem::file_size(temp / "x.jpg");

    // Same picture and same encoder, so the larger file can only come from the higher quality
    // having reached the encoder.
    EXPECT_GT(high, low);
    // The outer parentheses are needed: the macro would take the comma between the braces for the
    // start of another argument.
    EXPECT_EQ(folder_names(temp.path()), (std::vector<std::string>{"x.heic", "x.jpg"}));
}

TEST(ConvertFile, WriteFailureKeepsTheOldJpegAndLeavesNoTemporaryFile)
{
    TempFolder temp;
    write_heic(temp / "x.heic", {});
    std::filesystem::create_directory(temp / "out");
    // A file cannot take the place of a folder, so the write fails for root as well, whom missing
    // permissions would not stop.
    std::filesystem::create_directory(temp / "out" / "x.jpg");  // a folder bears the output name

    EXPECT_THROW(convert_file(temp / "x.heic", temp / "out", 90), ConversionError);
    EXPECT_EQ(folder_names(temp / "out"), std::vector<std::string>{"x.jpg"});
    // An output folder that does not exist is an error too; convert_file is not expected to create
    // it.
    EXPECT_THROW(convert_file(temp / "x.heic", temp / "missing", 90), ConversionError);
}

#ifdef __linux__
// A file system of a few kilobytes of its own, mounted for the test.
class TinyFileSystem {
public:
    explicit TinyFileSystem(const std::filesystem::path& folder) : folder_(folder)
    {
        std::filesystem::create_directory(folder_);
        // The mount is tried only as root, and the folder must exist by then to be mounted on. A
        // refused mount, as in many containers, leaves mounted_ false, and the test skips instead
        // of failing.
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    ~TinyFileSystem()
    {
        if (mounted_)
            ::umount(folder_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path folder_;
    // True only after this object's own mount succeeded, so the destructor unmounts nothing else.
    bool mounted_ = false;
};

TEST(ConvertFile, FullDiskFailsWithTheSystemsMessageAndLeavesNothing)
{
    TempFolder temp;
    // Declared after temp and so destroyed before it: the file system is unmounted by the time
    // temp's destructor runs.
    TinyFileSystem full(temp / "full");
    if (!full.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    // The source lies outside the small file system, so only the output can run out of room. 16 KB
    // for 1024 x 768 pixels is a sixth of a bit per pixel, far too little for a JPEG of quality
    // 100.
    write_heic(temp / "big.heic", {.width = 1024, .height = 768, .quality = 100});

    try {
        convert_file(temp / "big.heic", temp / "full", 100);
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(folder_names(temp / "full").empty());
    EXPECT_TRUE(std::filesystem::exists(temp / "big.heic"));
}

// The descriptors open, but for the shared memory kept for the decoders to
// come, which is no file.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Adds one for each link that does not begin with that name; a link that cannot be read
        // gives an empty path and is counted. The descriptor that lists the folder is counted too,
        // but equally in both calls, so it cancels out when they are compared.
        count += std::filesystem::read_symlink(entry.path(), error).string().rfind("/memfd:heic-to-jpg", 0) != 0;
    }
    return count;
}

TEST(ConvertFile, HoldsNothingOpenOnceItReturnsOrFails)
{
    TempFolder temp;
    write_heic(temp / "x.heic", {});
    write_bytes(temp / "bad.heic", {1, 2, 3});
    // Taken once the inputs are written, so that only the two conversions, one that succeeds and
    // one that fails, lie between the counts.
    const auto before = open_descriptors();

    convert_file(temp / "x.heic", temp.path(), 90);
    EXPECT_THROW(convert_file(temp / "bad.heic", temp.path(), 90), ConversionError);

    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(std::filesystem::remove(temp / "x.heic"));
    read_jpeg(temp / "x.jpg");
}
#endif

TEST(ConvertFile, StopRequestAbandonsTheFileWithoutATrace)
{
    TempFolder temp;
    write_heic(temp / "x.heic", {});
    std::stop_source stop;
    // The stop is requested before the call, so the outcome does not depend on how fast the
    // conversion runs.
    stop.request_stop();
    EXPECT_THROW(convert_file(temp / "x.heic", temp.path(), 90, stop.get_token()), conversion::ConversionStopped);
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{"x.heic"});
}

}  // namespace
