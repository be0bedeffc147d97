// What a photo carries into its JPEG besides the pixels and the Exif block:
// its XMP packet and its dates on disk.

#include "conversion/convert_file.h"

#include "conversion/conversion_error.h"
#include "conversion/heif/heif_library.h"
#include "conversion/metadata/xmp_packet.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

using conversion::ConversionError;
using conversion::convert_file;
using namespace test_images;

// Built before main starts the tests and destroyed after the last one, so it outlives every
// conversion made here.
const conversion::HeifLibrary heif_library;

// Held without its closing zero byte. Code that builds a segment or a prefixed packet must append
// that zero itself, as the damaged-packet test and the last packet case do.
const std::string XMP_APP1 = "http://ns.adobe.com/xap/1.0/";

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// An XMP packet as photo programs write it, with the fields a reader shows
// (rating, keywords, title, creator), `attributes` added to its description
// and `elements` inside it.
std::string xmp_packet(std::string_view attributes = "", std::string_view elements = "")
{
    // The opening tag of rdf:Description is left unclosed here, so that attributes can still be
    // added to it.
    std::string packet =
        "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"";
    // Pasted straight after the last namespace declaration, so a non-empty value must begin with a
    // blank or a line break, or the tag is not well-formed.
    packet += attributes;
    packet += ">\n"
              "   <xmp:Rating>4</xmp:Rating>\n"
              "   <dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>night</rdf:li></rdf:Bag></dc:subject>\n"
              "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Lights</rdf:li></rdf:Alt></dc:title>\n"
              "   <dc:creator><rdf:Seq><rdf:li>A. Photographer</rdf:li></rdf:Seq></dc:creator>\n   ";
    packet += elements;
    // The packet ends exactly with this 19-character trailer and no line break. The size test
    // counts back from the end by that length to find where padding goes.
    packet += "\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return packet;
}

// The packets are owned strings because they are built as temporaries while the suite is
// instantiated, and the tests run later.
struct XmpCase {
    const char* label;
    std::string source;
    std::string expected;
};

class XmpTest : public ::testing::TestWithParam<XmpCase> {};

// Each case stores Exif orientation 6, whatever its XMP says. Both must come out as 1, since the
// pixels are written already turned.
TEST_P(XmpTest, JpegCarriesThePacketAfterTheExifWithItsOrientationUpright)
{
    TempFolder temp;
    write_heic(temp / "in.heic", {.exif = make_exif_tiff(6), .xmp = GetParam().source});

    const auto jpeg = read_jpeg(convert_file(temp / "in.heic", temp.path(), 90));

    // Compares the whole packet byte for byte, so a changed quote, blank or line break fails as
    // surely as a wrong digit.
    EXPECT_EQ(jpeg.xmp, bytes_of(GetParam().expected));
    EXPECT_EQ(jpeg.app1_identifiers, (std::vector<std::string>{"Exif", XMP_APP1}));
    EXPECT_EQ(jpeg.exif_tiff, make_exif_tiff(1));
}

// Each expected packet differs from its source by one digit at most: '3' becomes '1', and 06
// becomes 01 with its leading zero and blanks kept. The last case also loses its 28-character
// identifier and the zero after it. That zero is added as a char, because a string literal would
// end there.
INSTANTIATE_TEST_SUITE_P(
    Packets, XmpTest,
    ::testing::Values(
        XmpCase{"no_orientation", xmp_packet(), xmp_packet()},
        XmpCase{"attribute", xmp_packet(" tiff:Orientation=\"6\""), xmp_packet(" tiff:Orientation=\"1\"")},
        XmpCase{"element", xmp_packet("", "<tiff:Orientation>8</tiff:Orientation>"),
                xmp_packet("", "<tiff:Orientation>1</tiff:Orientation>")},
        XmpCase{"attribute_in_single_quotes_with_blanks", xmp_packet("\n    tiff:Orientation = '3'"),
                xmp_packet("\n    tiff:Orientation = '1'")},
        XmpCase{"element_with_blanks_and_two_digits", xmp_packet("", "<tiff:Orientation>\n 06 </tiff:Orientation>"),
                xmp_packet("", "<tiff:Orientation>\n 01 </tiff:Orientation>")},
        XmpCase{"already_upright", xmp_packet(" tiff:Orientation=\"1\""), xmp_packet(" tiff:Orientation=\"1\"")},
        // Some writers copy the JPEG segment's payload into the item, its identifier first.
        XmpCase{"behind_the_jpeg_segments_identifier", XMP_APP1 + '\0' + xmp_packet(" tiff:Orientation=\"6\""),
                xmp_packet(" tiff:Orientation=\"1\"")}),
    [](const auto& info) { return std::string(info.param.label); });

// Packets that once kept a turned Orientation, or had a user's text edited.
struct XmpFindingCase {
    const char* file;
    // Must occur in the file's packet. Its first occurrence is the one replaced.
    std::string_view before;
    // Must be as long as the text before it, because it is copied over it in place.
    std::string_view after;
};

class XmpFindingTest : public ::testing::TestWithParam<XmpFindingCase> {};

// The expected packet is the source's own with one spot patched, so an edit anywhere else in the
// packet shows up as a difference.
TEST_P(XmpFindingTest, OnlyTheTiffOrientationIsSetUpright)
{
    const auto source = test_images::findings_folder() / "xmp-orientation" / GetParam().file;
    // The samples are optional: without the folder or the file the case is skipped, not failed.
    if (test_images::findings_folder().empty() || !std::filesystem::exists(source))
        GTEST_SKIP() << source << " is not here";
    TempFolder temp;
    auto expected = read_heif_metadata(source).xmp;
    const auto at = std::search(expected.begin(), expected.end(), GetParam().before.begin(), GetParam().before.end());
    // Must stop the test here: copying to the end position would write past the packet.
    ASSERT_NE(at, expected.end());
    std::copy(GetParam().after.begin(), GetParam().after.end(), at);

    const auto jpeg = read_jpeg(convert_file(source, temp.path(), 90));

    // Compared as strings so that a failure prints readable text instead of a list of byte values.
    EXPECT_EQ(std::string(jpeg.xmp.begin(), jpeg.xmp.end()), std::string(expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Findings, XmpFindingTest,
    ::testing::Values(XmpFindingCase{"x_prefix_t.heic", "t:Orientation=\"6\"", "t:Orientation=\"1\""},
                      XmpFindingCase{"x_default_ns.heic", ">6</Orientation>", ">1</Orientation>"},
                      // The description's text names the property with 8; only the attribute changes.
                      XmpFindingCase{"x_desc_text.heic", "tiff:Orientation=\"6\"", "tiff:Orientation=\"1\""}),
    [](const auto& info) {
        const std::string name = info.param.file;
        // GoogleTest allows only letters, digits and underscores in a case name, so the extension
        // is cut off: "x_prefix_t.heic" gives "x_prefix_t".
        return name.substr(0, name.find('.'));
    });

TEST(Xmp, DamagedPacketIsLeftOutAndSaidSo)
{
    // From a HEIF file and from JPEG content under a .heic name alike.
    TempFolder temp;
    // The rights element is closed by a tag of another name, which makes the XML not well-formed.
    auto damaged = xmp_packet(" tiff:Orientation=\"6\"", "<dc:rights>x</dc:right>");
    write_heic(temp / "a.heic", {.xmp = damaged});
    const auto from_heif = convert_file(temp / "a.heic", temp.path(), 90);
    // Converted without metadata, this gives a plain JPEG into which the damaged packet can be
    // spliced.
    write_heic(temp / "b.heic", {});
    auto jpeg_bytes = read_bytes(convert_file(temp / "b.heic", temp.path(), 90));
    // The APP1 marker, then two bytes for the length, which is filled in once the payload is
    // complete.
    std::vector<std::uint8_t> segment{0xff, 0xe1, 0, 0};
    segment.insert(segment.end(), XMP_APP1.begin(), XMP_APP1.end());
    segment.push_back(0);
    segment.insert(segment.end(), damaged.begin(), damaged.end());
    // The length is big-endian and counts its own two bytes but not the marker. A segment of 700
    // bytes stores 698, as 0x02 and 0xBA.
    segment[2] = static_cast<std::uint8_t>((segment.size() - 2) >> 8);
    segment[3] = static_cast<std::uint8_t>(segment.size() - 2);
    // Goes in right after the two-byte start-of-image marker, which must stay first in a JPEG.
    jpeg_bytes.insert(jpeg_bytes.begin() + 2, segment.begin(), segment.end());
    write_bytes(temp / "c.heic", jpeg_bytes);
    const auto from_jpeg = convert_file(temp / "c.heic", temp.path(), 90);

    for (const auto* converted : {&from_heif, &from_jpeg}) {
        SCOPED_TRACE(converted->jpeg);
        // Asserted, not just expected, because the next lines index the first entry.
        ASSERT_EQ(converted->left_out.size(), 1u);
        EXPECT_EQ(converted->left_out[0].what, "XMP damaged, left out");
        // Only the first 18 characters are compared; the position that follows is left open.
        EXPECT_EQ(converted->left_out[0].why.substr(0, 18), "mismatched tag at ");
        const auto jpeg = read_jpeg(converted->jpeg);
        EXPECT_FALSE(jpeg.has_xmp);
        EXPECT_EQ(jpeg.app1_identifiers, std::vector<std::string>{}) << "nothing else is lost or added";
    }
}

TEST(XmpSize, APacketUpToTheSegmentLimitIsCarriedALargerOneFailsTheFile)
{
    // The largest size that fits and the first that does not, so an off-by-one in either direction
    // fails.
    for (const std::size_t size : {conversion::MAX_JPEG_XMP_PACKET_SIZE, conversion::MAX_JPEG_XMP_PACKET_SIZE + 1}) {
        SCOPED_TRACE(size);
        TempFolder temp;
        // XMP writers pad a packet with blanks, to leave room for edits in place.
        auto packet = xmp_packet();
        // The blanks go before the trailer, and their count is worked out before the insertion, so
        // the packet ends up at exactly the wanted size.
        packet.insert(packet.size() - std::string_view("<?xpacket end=\"w\"?>").size(), size - packet.size(), ' ');
        ASSERT_EQ(packet.size(), size);
        write_heic(temp / "in.heic", {.xmp = packet});

        if (size <= conversion::MAX_JPEG_XMP_PACKET_SIZE) {
            EXPECT_EQ(read_jpeg(convert_file(temp / "in.heic", temp.path(), 90)).xmp, bytes_of(packet));
            continue;
        }
        try {
            convert_file(temp / "in.heic", temp.path(), 90);
            FAIL() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_NE(std::string(error.what()).find("XMP packet of 65503 bytes"), std::string::npos) << error.what();
        }
        // The failed conversion must leave no JPEG behind, not even a partial one. The folder is
        // new for each size, so only the source may be in it.
        EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{"in.heic"});
    }
}

TEST(Xmp, JpegContentUnderAHeicNameKeepsItsPacketUnchanged)
{
    // In a JPEG the XMP Orientation goes with the stored pixels, as the Exif
    // tag does: it must stay as it is.
    TempFolder temp;
    // Written upright so that the conversion keeps the text searched for below.
    write_heic(temp / "a.heic", {.xmp = xmp_packet(" tiff:Orientation=\"1\"")});
    auto bytes = read_bytes(convert_file(temp / "a.heic", temp.path(), 90));
    const std::string upright = "tiff:Orientation=\"1\"";
    const auto at = std::search(bytes.begin(), bytes.end(), upright.begin(), upright.end());
    ASSERT_NE(at, bytes.end());
    // The digit is the last character but one, before the closing quote. Swapping one byte for
    // another keeps the segment's stored length right.
    at[upright.size() - 2] = '6';
    write_bytes(temp / "renamed.heic", bytes);

    const auto jpeg = read_jpeg(convert_file(temp / "renamed.heic", temp.path(), 90));

    EXPECT_EQ(jpeg.xmp, bytes_of(xmp_packet(" tiff:Orientation=\"6\"")));
}

// What exiftool reads of the XMP fields a photo program shows, one per line.
std::string exiftool_xmp_fields(const std::filesystem::path& path)
{
    int status = -1;
    // With -s given twice, exiftool prints plain "Tag: value" lines without padding, the form the
    // test searches for.
    auto output = run_command("exiftool -s -s -XMP:Rating -XMP:Subject -XMP:Title -XMP:Creator -XMP:Description " +
                                  shell_quoted(path),
                              status);
    EXPECT_EQ(status, 0) << output;
    return output;
}

TEST(Xmp, ExiftoolReadsTheSameFieldsFromTheJpegAsFromTheHeic)
{
    if (!has_program("exiftool"))
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    TempFolder temp;
    write_heic(temp / "in.heic", {.xmp = xmp_packet(" tiff:Orientation=\"6\"")});

    const auto dst = convert_file(temp / "in.heic", temp.path(), 90);

    const auto fields = exiftool_xmp_fields(temp / "in.heic");
    EXPECT_EQ(exiftool_xmp_fields(dst), fields);
    // Two empty outputs would also be equal, so known values are looked for as well.
    EXPECT_NE(fields.find("Rating: 4"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Subject: harbour, night"), std::string::npos) << fields;
}

TEST(FileDates, JpegGetsTheSourcesModificationTime)
{
    TempFolder temp;
    write_heic(temp / "photo.heic", {});
    // JPEG content under a HEIC name, which takes the other reader.
    write_bytes(temp / "saved.heic", read_bytes(convert_file(temp / "photo.heic", temp.path(), 90)));
    using namespace std::chrono_literals;
    // About eight years back, so the time of writing can't pass for it, and with a fraction of a
    // second to show any rounding.
    const auto taken = std::filesystem::file_time_type::clock::now() - 24h * 3000 + 123456789ns;

    for (const char* name : {"photo.heic", "saved.heic"}) {
        SCOPED_TRACE(name);
        std::filesystem::last_write_time(temp / name, taken);
        // As the file system keeps it: MinGW's std::filesystem sets whole
        // seconds only.
        const auto stored = std::filesystem::last_write_time(temp / name);

        const auto dst = convert_file(temp / name, temp.path(), 90);

        EXPECT_EQ(std::filesystem::last_write_time(dst), stored);
        // The conversion must not touch the source's own date either.
        EXPECT_EQ(std::filesystem::last_write_time(temp / name), stored);
    }
}

#ifndef _WIN32
TEST(FileDates, JpegGetsTheSourcesAccessTimeAsItWasBeforeTheConversionReadIt)
{
    TempFolder temp;
    write_heic(temp / "photo.heic", {});
    // Two different times, so that swapping access and modification would be noticed.
    const timespec times[2] = {{1'000'000'000, 123'456'789}, {987'654'321, 987'654'321}};  // access, modification
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "photo.heic").c_str(), times, 0), 0);

    // The type is spelled out to turn the conversion's result into a path, whose c_str() the stat
    // call needs.
    const std::filesystem::path dst = convert_file(temp / "photo.heic", temp.path(), 90);

    struct stat status {};
    ASSERT_EQ(::stat(dst.c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(status.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(status.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, times[1].tv_nsec);
}
#endif

}  // namespace
