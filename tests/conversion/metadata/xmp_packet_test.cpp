// The XMP packet read as XML: which Orientation values are set upright, what
// stays as it is, and which packets count as damaged.

#include "conversion/metadata/xmp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using conversion::read_xmp;
using conversion::reset_xmp_orientation;

// Feeds packets built in memory to reset_xmp_orientation and read_xmp, in two table-driven suites.
// packet() wraps a row's attributes and body in a complete packet, and bytes_of() turns that into
// the byte vector which reset_xmp_orientation edits in place. The first suite takes well-formed
// packets and compares the edited bytes and the count of changed values with the row. The second
// takes damaged ones and checks the wording of the damage and that the bytes stayed as they were.
// Source and expected packet have the same length in each row, since an edit overwrites digits and
// moves nothing.
const std::string TIFF_NS = "http://ns.adobe.com/tiff/1.0/";

// A packet whose one description has `attributes` (namespace declarations
// included) and `body` inside it, the tiff: prefix bound as photo programs
// bind it unless `attributes` binds it otherwise, with the padding and NULs
// some writers leave after it.
std::string packet(std::string_view attributes, std::string_view body = "")
{
    std::string text = "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "  <rdf:Description rdf:about=\"\"";
    // XML forbids the same attribute twice on one tag, so the usual binding is left out where a
    // row brings its own; otherwise that row would test a damaged packet instead of a foreign
    // namespace.
    if (attributes.find("xmlns:tiff=") == std::string_view::npos)
        text += " xmlns:tiff=\"" + TIFF_NS + "\"";
    text += attributes;
    text += ">";
    text += body;
    text += "</rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>   \n";
    // Built by count, because a literal of NULs passed as a C string would end at the first one
    // and append nothing.
    text += std::string(3, '\0');
    return text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    // Copies the view's full length, so the NULs at the end of a packet reach the parser as well.
    return {text.begin(), text.end()};
}

struct XmpCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and hold
    // only letters, digits and underscores.
    const char* label;
    std::string source;
    std::string expected;  // the source itself where nothing is to change
    // Counts values, not digits: an attribute and an element in one packet make 2, while one
    // element whose two digits are both rewritten makes 1.
    std::size_t changed;
};

class ResetXmpOrientation : public ::testing::TestWithParam<XmpCase> {};

TEST_P(ResetXmpOrientation, SetsTheTiffOrientationUprightInPlaceAndNothingElse)
{
    // A copy, because the call edits its argument and the test parameter is const.
    auto bytes = bytes_of(GetParam().source);

    const auto reading = reset_xmp_orientation(bytes);

    // Each packet here ends in NULs, so this also requires that such padding is not taken for
    // damage.
    EXPECT_EQ(reading.damage, "");
    EXPECT_EQ(reading.changed, GetParam().changed);
    // Built from iterators so that the comparison runs past the NULs to the last byte.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), GetParam().expected);
}

// A number keeps its width: the last digit becomes 1 and those before it 0, so 06 turns into 01.
// References are rewritten in their own notation. In the mixed row &#0056; is '8' and &#x0036; is
// '6', so the value reads 86; it becomes &#0048; ('0') and &#x0031; ('1'), while the 6 inside the
// comment stays. Rows with a count of 0 give the same packet twice: there the name is not in the
// TIFF namespace, the content is no plain number, or the value is already 1.
INSTANTIATE_TEST_SUITE_P(
    Packets, ResetXmpOrientation,
    ::testing::Values(
        XmpCase{"attribute", packet(" tiff:Orientation=\"6\""), packet(" tiff:Orientation=\"1\""), 1},
        XmpCase{"element", packet("", "<tiff:Orientation>8</tiff:Orientation>"),
                packet("", "<tiff:Orientation>1</tiff:Orientation>"), 1},
        XmpCase{"other_prefix_bound_to_tiff", packet(" xmlns:t=\"" + TIFF_NS + "\" t:Orientation='6'"),
                packet(" xmlns:t=\"" + TIFF_NS + "\" t:Orientation='1'"), 1},
        XmpCase{"default_namespace_element", packet("", "<Orientation xmlns=\"" + TIFF_NS + "\">3</Orientation>"),
                packet("", "<Orientation xmlns=\"" + TIFF_NS + "\">1</Orientation>"), 1},
        XmpCase{"cdata", packet("", "<tiff:Orientation><![CDATA[ 6 ]]></tiff:Orientation>"),
                packet("", "<tiff:Orientation><![CDATA[ 1 ]]></tiff:Orientation>"), 1},
        XmpCase{"character_references",
                packet(" tiff:Orientation=\"&#x36;\"", "<tiff:Orientation>&#54;</tiff:Orientation>"),
                packet(" tiff:Orientation=\"&#x31;\"", "<tiff:Orientation>&#49;</tiff:Orientation>"), 2},
        XmpCase{"digits_mixed_with_a_comment_and_references",
                packet("", "<tiff:Orientation>\n &#0056;<!-- 6 -->&#x0036;</tiff:Orientation>"),
                packet("", "<tiff:Orientation>\n &#0048;<!-- 6 -->&#x0031;</tiff:Orientation>"), 1},
        XmpCase{"two_digits_with_blanks", packet("", "<tiff:Orientation>\n 06 </tiff:Orientation>"),
                packet("", "<tiff:Orientation>\n 01 </tiff:Orientation>"), 1},
        XmpCase{"already_upright", packet(" tiff:Orientation=\"01\""), packet(" tiff:Orientation=\"01\""), 0},
        XmpCase{"tiff_prefix_bound_to_another_namespace",
                packet(" xmlns:tiff=\"http://example.com/not-tiff/\" tiff:Orientation=\"6\"",
                       "<tiff:Orientation>6</tiff:Orientation>"),
                packet(" xmlns:tiff=\"http://example.com/not-tiff/\" tiff:Orientation=\"6\"",
                       "<tiff:Orientation>6</tiff:Orientation>"),
                0},
        XmpCase{"description_text_naming_the_property",
                packet(" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" tiff:Orientation=\"6\"",
                       "<dc:description>set tiff:Orientation=\"8\" and <![CDATA[<tiff:Orientation>8</tiff:Orientation>]]>"
                       "</dc:description>"),
                packet(" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" tiff:Orientation=\"1\"",
                       "<dc:description>set tiff:Orientation=\"8\" and <![CDATA[<tiff:Orientation>8</tiff:Orientation>]]>"
                       "</dc:description>"),
                1},
        // Attributes take no default namespace: this one is in none.
        XmpCase{"unprefixed_attribute_under_a_default_namespace",
                packet(" xmlns=\"" + TIFF_NS + "\" Orientation=\"6\""),
                packet(" xmlns=\"" + TIFF_NS + "\" Orientation=\"6\""), 0},
        XmpCase{"other_namespaces_orientation",
                packet(" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:Orientation=\"6\""),
                packet(" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:Orientation=\"6\""), 0},
        XmpCase{"no_number", packet("", "<tiff:Orientation>six</tiff:Orientation><tiff:Orientation>&amp;6</tiff:Orientation>"),
                packet("", "<tiff:Orientation>six</tiff:Orientation><tiff:Orientation>&amp;6</tiff:Orientation>"), 0},
        XmpCase{"empty_or_structured_element",
                packet("", "<tiff:Orientation/><tiff:Orientation rdf:parseType=\"Resource\"><rdf:value>6</rdf:value>"
                           "</tiff:Orientation>"),
                packet("", "<tiff:Orientation/><tiff:Orientation rdf:parseType=\"Resource\"><rdf:value>6</rdf:value>"
                           "</tiff:Orientation>"),
                0},
        XmpCase{"other_name", packet(" tiff:OrientationX=\"6\"", "<tiff:OrientationX>6</tiff:OrientationX>"),
                packet(" tiff:OrientationX=\"6\"", "<tiff:OrientationX>6</tiff:OrientationX>"), 0}),
    [](const auto& info) { return std::string(info.param.label); });

struct DamagedCase {
    const char* label;
    std::string packet;
    // Only a part of the message, since the position that goes with it differs from packet to
    // packet.
    const char* expat_words;
};

class DamagedXmp : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedXmp, IsReportedInExpatsWordsAndLeftUnchanged)
{
    auto bytes = bytes_of(GetParam().packet);

    const auto reading = reset_xmp_orientation(bytes);

    EXPECT_NE(reading.damage.find(GetParam().expat_words), std::string::npos) << reading.damage;
    // The message must also say where the damage is; the number itself is left open, so that rows
    // need no byte counting.
    EXPECT_NE(reading.damage.find(" at byte "), std::string::npos) << reading.damage;
    // Several rows carry a valid Orientation of 6 ahead of the damage. It must not be counted or
    // written, so edits can take effect only once the whole packet has been parsed.
    EXPECT_EQ(reading.changed, 0u);
    EXPECT_EQ(bytes, bytes_of(GetParam().packet));
    // Reading alone must give the same verdict as resetting. The bytes are still the original ones
    // here, as the line above checks.
    EXPECT_EQ(read_xmp(bytes).damage, reading.damage);
}

// Each row breaks the packet at a different stage. The cut at 200 bytes falls inside the start tag
// of rdf:Description, hence an unclosed token, whereas the cut before its end tag leaves complete
// tokens but open elements. Forty NULs leave no document at all once padding is set aside. The
// last row puts a document type ahead of the packet and defines an entity worth 6; the declaration
// itself must be reported, and the entity's value is not used.
INSTANTIATE_TEST_SUITE_P(
    Packets, DamagedXmp,
    ::testing::Values(
        DamagedCase{"mismatched_tag", packet(" tiff:Orientation=\"6\"", "<tiff:Make>x</tiff:Model>"), "mismatched tag"},
        DamagedCase{"cut_short_between_tags",
                    [] {
                        const auto text = packet(" tiff:Orientation=\"6\"");
                        // Ends right after the start tag's '>', so no tag is cut in two and only
                        // the end tags are lacking.
                        return text.substr(0, text.find("</rdf:Description>"));
                    }(),
                    "no element found"},
        DamagedCase{"cut_short_in_a_tag", packet(" tiff:Orientation=\"6\"").substr(0, 200), "unclosed token"},
        DamagedCase{"unbound_prefix", packet(" tiff:Orientation=\"6\" foo:bar=\"1\""), "unbound prefix"},
        DamagedCase{"text_before_the_padding",
                    [] {
                        const auto text = packet(" tiff:Orientation=\"6\"");
                        // Puts the x between the final line break and the three NULs, so only the
                        // NULs may be passed over as padding and not whatever stands before them.
                        return text.substr(0, text.size() - 3) + "x" + text.substr(text.size() - 3);
                    }(),
                    "junk after document element"},
        DamagedCase{"nothing_but_padding", std::string(40, '\0'), "no element found"},
        DamagedCase{"document_type_declaration",
                    "<!DOCTYPE x [<!ENTITY o \"6\">]>" + packet(" tiff:Orientation=\"&o;\"").substr(0),
                    "document type declaration"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
