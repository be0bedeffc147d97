// Phones' HDR gain maps: found beside the photo with what records their
// strength, and never lost with a deleted original.

#include "conversion/batch_step.h"
#include "conversion/hdr/apple_maker_note.h"
#include "conversion/hdr/gain_map_in_file.h"
#include "conversion/hdr/hdrgm_xmp.h"
#include "conversion/hdr/iso_gain_map_metadata.h"
#include "conversion/hdr/ultra_hdr_xmp.h"
#include "conversion/metadata/xmp_packet.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_reader.h"
#include "conversion/heif/heif_items.h"
#include "decode_path_scope.h"
#include "heif_edit.h"
#include "test_images.h"
#include "iphone_tmap_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using namespace conversion;
using namespace test_images;

// Checks how a phone's gain map gets from HEIC to JPEG: its strength is read from ISO metadata,
// hdrgm XMP or two MakerNote numbers, a container directory is merged into the photo's XMP, and
// the map itself is decoded. The file-level tests edit their input in memory: photo_with_gain_map
// relabels the alpha image of a freshly written HEIC, add_tone_map may then attach a tmap item,
// and the edited bytes go straight to HeifReader or to disk for BatchStep. The library object
// stands at namespace scope so that it lives longer than the tests that use libheif.
const HeifLibrary heif_library;


// A tmap item holds one version byte ahead of the ISO 21496-1 metadata, whereas
// parse_iso_gain_map_metadata takes the metadata without it. Tests that build an item go through
// here; tests that call the parser pass the bare payload.
std::vector<std::uint8_t> with_version_byte(const std::vector<std::uint8_t>& metadata)
{
    // The zero fill supplies the version byte, 0. The copy below starts at index 1 and so leaves
    // it alone.
    std::vector<std::uint8_t> item(metadata.size() + 1, 0);
    std::copy(metadata.begin(), metadata.end(), item.begin() + 1);
    return item;
}

// A photo whose alpha image libheif's encoder writes grey is made its gain
// map: the alpha's auxC names the URN instead.
HeifEdit photo_with_gain_map(const TempFolder& temp, std::string_view urn,
                             heif_orientation orientation = heif_orientation_normal)
{
    // The pixel kind has to be RGBA: without an alpha channel the encoder writes no auxiliary
    // image, and there would be no auxC property to rename.
    HeicFixture fixture;
    fixture.kind = PixelKind::rgba8;
    fixture.orientation = orientation;
    write_heic(temp / "plain.heic", fixture);
    // From here on the work is on bytes in memory; plain.heic stays in the folder as it was
    // written, beside whatever the test saves later.
    HeifEdit edit(read_bytes(temp / "plain.heic"));
    // Version and flags, the URN, its NUL.
    std::vector<std::uint8_t> auxc(4 + urn.size() + 1, 0);
    // Copying to offset 4 keeps the four zero bytes of version and flags. The vector is one byte
    // longer than the URN needs, so its last zero ends the string.
    std::copy(urn.begin(), urn.end(), auxc.begin() + 4);
    edit.replace_property(edit.property_index("auxC"), "auxC", auxc);
    return edit;
}

// An auxl reference runs from the auxiliary image to the picture it belongs to, so its `from` side
// is the gain map's item id. The first such reference wins, which is enough for a fixture whose
// one auxiliary image is its former alpha. Throwing makes a fixture without one fail its test at
// once instead of going on with a made-up id.
std::uint32_t gain_map_id(HeifEdit& edit)
{
    for (const auto& entry : edit.references())
        if (entry.type == "auxl")
            return entry.from;
    throw std::runtime_error("the fixture has no auxiliary image");
}

// Makes the tone-mapped picture a derived item. The order of the dimg targets carries meaning: the
// base picture comes first and the gain map second, so swapping them would describe the photo as
// the map. `item` must already begin with its version byte, as with_version_byte returns it,
// unless a test wants it damaged.
void add_tone_map(HeifEdit& edit, const std::vector<std::uint8_t>& item)
{
    // The item is added first because the reference pushed next needs the id that this call hands
    // out.
    const std::uint32_t tmap = edit.add_item_in_idat("tmap", item);
    edit.references().push_back({"dimg", tmap, {edit.primary_id(), gain_map_id(edit)}});
}

// Reads a real payload and writes it back, so a field that is read from the wrong place shows in
// the values, and one that is written differently shows in the final byte comparison.
TEST(GainMap, IsoMetadataReadsAsTheIPhoneWroteIt)
{
    const auto parameters = parse_iso_gain_map_metadata(IPHONE_ISO_METADATA);
    EXPECT_FALSE(parameters.multichannel);
    EXPECT_TRUE(parameters.use_base_colour_space);
    // Headrooms are in stops, as base 2 logarithms: 0 makes the base picture plain SDR, and
    // 2.787109 stops is about 6.9 times SDR white.
    EXPECT_DOUBLE_EQ(parameters.base_headroom, 0.0);
    EXPECT_DOUBLE_EQ(parameters.alternate_headroom, 2.787109);
    // The payload holds one channel, yet the parameters must be filled for three, so that later
    // code can index by colour without asking whether the map is multichannel.
    for (int c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(parameters.gain_map_min[c], -0.007381);
        EXPECT_DOUBLE_EQ(parameters.gain_map_max[c], 2.787109);
        EXPECT_DOUBLE_EQ(parameters.gamma[c], 0.896973);
        EXPECT_DOUBLE_EQ(parameters.base_offset[c], 0.00001);
        EXPECT_DOUBLE_EQ(parameters.alternate_offset[c], 0.00001);
    }
    // Written back, the same bytes: one channel, the same denominators.
    EXPECT_EQ(iso_gain_map_metadata(parameters), IPHONE_ISO_METADATA);
}

// Damages one thing at a time in a fresh copy of the good payload, so the message that comes back
// can have one cause. The texts are compared whole because they reach the user: the damaged tmap
// case further down expects one of them at the end of its batch line.
TEST(GainMap, IsoMetadataThatCannotBeReadSaysWhy)
{
    struct Case {
        const char* label;
        std::vector<std::uint8_t> payload;
        const char* message;
    };
    auto cut = IPHONE_ISO_METADATA;
    // The cut falls inside the channel's values: version, flags and the two headrooms take 21
    // bytes, which leaves 19 of the 40 that one channel needs.
    cut.resize(40);
    auto future = IPHONE_ISO_METADATA;
    // Index 1 is the low byte of the big-endian 16-bit minimum version, so the payload now asks
    // for a reader of version 1.
    future[1] = 1;
    auto zero = IPHONE_ISO_METADATA;
    // Bytes 9 to 12 are the denominator of the base headroom: two 16-bit versions and a flags byte
    // fill 0 to 4, and the numerator takes 5 to 8.
    for (int i = 9; i < 13; ++i)
        zero.at(i) = 0;
    auto backward = IPHONE_ISO_METADATA;
    // Sets one bit of the flags byte and keeps the others, so the payload stays readable in every
    // other respect and is refused for its direction alone.
    backward[4] |= 0x04;
    const Case cases[] = {
        {"cut short", cut, "the gain map metadata ends early"},
        {"newer version", future, "the gain map metadata needs a reader of version 1"},
        {"zero denominator", zero, "the gain map metadata has a zero denominator"},
        {"HDR primary", backward, "the gain map turns an HDR picture into SDR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            parse_iso_gain_map_metadata(c.payload);
            // Reached when the parser accepts the payload. ADD_FAILURE does not return, so the
            // remaining cases still run; an exception of another type is not caught here and fails
            // the test.
            ADD_FAILURE() << "read";
        } catch (const GainMapMetadataError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// Covers both ways that RDF lets a property be written: as attributes of the Description, and as
// child elements, where a value may also be a sequence with one entry per channel.
TEST(GainMap, HdrgmXmpAsSamsungWritesIt)
{
    const std::string packet = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
      xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
      xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0" hdrgm:GainMapMin="0.000000"
      hdrgm:GainMapMax="2.300000" hdrgm:Gamma="1.000000" hdrgm:OffsetSDR="0.000000" hdrgm:OffsetHDR="0.000000"
      hdrgm:HDRCapacityMin="0.000000" hdrgm:HDRCapacityMax="2.300000" hdrgm:BaseRenditionIsHDR="False"/>
      </rdf:RDF></x:xmpmeta>)";
    // The span only looks at the string's bytes, so the packet has to outlive the call.
    const auto reading = read_hdrgm_parameters(std::span(reinterpret_cast<const std::uint8_t*>(packet.data()),
                                                         packet.size()));
    ASSERT_TRUE(reading.parameters) << reading.problem;
    // Looking at index 2 here, and at other indices below, checks that a single value is spread
    // over the three channels and not stored in the first alone.
    EXPECT_DOUBLE_EQ(reading.parameters->gain_map_max[2], 2.3);
    EXPECT_DOUBLE_EQ(reading.parameters->alternate_headroom, 2.3);
    EXPECT_DOUBLE_EQ(reading.parameters->base_offset[0], 0.0);
    EXPECT_DOUBLE_EQ(reading.parameters->gamma[1], 1.0);

    // As elements, a value per channel, and the format's defaults.
    const std::string elements = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
      xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description
      xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/"><hdrgm:GainMapMax><rdf:Seq><rdf:li>1</rdf:li>
      <rdf:li>2</rdf:li><rdf:li>3</rdf:li></rdf:Seq></hdrgm:GainMapMax><hdrgm:HDRCapacityMax> 3
      </hdrgm:HDRCapacityMax></rdf:Description></rdf:RDF></x:xmpmeta>)";
    const auto seq = read_hdrgm_parameters(std::span(reinterpret_cast<const std::uint8_t*>(elements.data()),
                                                     elements.size()));
    ASSERT_TRUE(seq.parameters) << seq.problem;
    // One property given as a sequence is enough to make the map multichannel, even though the
    // packet gives no other property per channel.
    EXPECT_TRUE(seq.parameters->multichannel);
    EXPECT_DOUBLE_EQ(seq.parameters->gain_map_max[2], 3.0);
    // The number stands between a space and a line break in the packet, so this also checks that
    // white space around a value is ignored.
    EXPECT_DOUBLE_EQ(seq.parameters->alternate_headroom, 3.0);
    // The packet has no OffsetSDR, so the format's default of 1/64 (0.015625) must appear. The
    // first packet states 0 and must keep it: a stated zero is not the same as a missing value.
    EXPECT_DOUBLE_EQ(seq.parameters->base_offset[1], 1.0 / 64);
}

// One expectation per branch: the first argument is below or above 1, and the second is below or
// above 0.01. The exponents are left as sums so that the branch can be recognised; 0.0505, for
// example, is 0.101 * 0.5, and 0.21 is 70 * 0.003.
TEST(GainMap, AppleHeadroomFollowsItsPublishedFormula)
{
    EXPECT_DOUBLE_EQ(apple_headroom(0.5, 0.0), std::pow(2.0, 1.8));
    EXPECT_DOUBLE_EQ(apple_headroom(0.5, 0.5), std::pow(2.0, 1.601 - 0.0505));
    EXPECT_DOUBLE_EQ(apple_headroom(1.01, 0.003), std::pow(2.0, 3.0 - 0.21));
    EXPECT_DOUBLE_EQ(apple_headroom(1.2, 0.5), std::pow(2.0, 2.303 - 0.1515));
    // The same branch as the line above, with a large second number: 2.303 - 0.303 * 100 is about
    // -28 stops, which would darken the picture, so the result is held at a headroom of 1.
    EXPECT_DOUBLE_EQ(apple_headroom(1.2, 100.0), 1.0) << "never below SDR";
}

std::string text_of(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Counts plain text matches without parsing the XML, so what a test counts depends on exact
// spelling: "<Container:Directory>" matches an opening tag without attributes, and neither the
// closing tag nor an opening tag that declares a namespace.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The photo's XMP keeps what it says and gains the directory once: a
// Samsung photo's own directory (of its HEIC items) is replaced, its
// hdrgm:Version not repeated.
TEST(GainMap, PhotosXmpTakesTheContainerDirectory)
{
    const std::string samsung = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
      xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description
      xmlns:Container="http://ns.google.com/photos/1.0/container/"
      xmlns:Item="http://ns.google.com/photos/1.0/container/item/"
      xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0"><Container:Directory><rdf:Seq>
      <rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="Primary" Item:Mime="image/heic"/></rdf:li>
      </rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>)";
    const std::string rated = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
      xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
      xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>)";
    struct Case {
        const char* label;
        std::string packet;
        std::size_t versions;
    };
    // The count is 1 in each row for a different reason: the first packet already has the version
    // and must not get another, the second must gain it, and the third has no XMP at all, so a
    // whole packet has to be made.
    const Case cases[] = {{"Samsung's", samsung, 1}, {"with a rating", rated, 1}, {"none", "", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::uint8_t> bytes(c.packet.begin(), c.packet.end());
        const auto merged = primary_xmp(bytes, 1234);
        // An empty result means that the directory could not be carried. It is fatal here because
        // the counts below would say nothing about why.
        ASSERT_FALSE(merged.empty());
        EXPECT_EQ(read_xmp(merged).damage, "");
        const std::string text = text_of(merged);
        EXPECT_EQ(occurrences(text, "hdrgm:Version"), c.versions);
        EXPECT_EQ(occurrences(text, "<Container:Directory>"), 1u);
        // The old directory is the one place in the fixtures that mentions image/heic, so zero
        // matches show that its item list went with it.
        EXPECT_EQ(occurrences(text, "image/heic"), 0u);
        // The second argument of primary_xmp comes out as the length of the gain map's item.
        EXPECT_EQ(occurrences(text, "Item:Length=\"1234\""), 1u);
        if (c.packet == rated) {
            EXPECT_EQ(occurrences(text, "xmp:Rating=\"4\""), 1u);
        }
    }
    // No rdf:RDF to add to: not carried, rather than a packet readers misread.
    const std::string bare = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    EXPECT_TRUE(primary_xmp(std::vector<std::uint8_t>(bare.begin(), bare.end()), 1).empty());
}

// Packets whose rdf:RDF is not the one place for the directory are not
// carried (the HDR is left out and the original kept), and a directory
// outside the rdf:RDF still goes: never a packet that readers may misread,
// never an exception.
TEST(GainMap, PhotosXmpWithMoreThanOneRdfIsNotCarried)
{
    const std::string rdf = "<rdf:RDF>";
    // This directory declares its namespace on its own tag and holds an empty sequence. Both set
    // it apart from the one that primary_xmp writes, which lets the counts at the end tell old
    // from new.
    const std::string directory = "<Container:Directory xmlns:Container=\"http://ns.google.com/photos/1.0/container/\">"
                                  "<rdf:Seq/></Container:Directory>";
    const std::string rated = "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                              "xmp:Rating=\"4\"/>";
    struct Case {
        const char* label;
        std::string packet;
        bool carried;
    };
    // The rdf prefix is declared on the outer element because the fragments above use it without
    // declaring it themselves.
    const auto packet = [](const std::string& inside) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
               inside + "</x:xmpmeta>";
    };
    // In the refused packets, the rating and the directory sit in different rdf:RDF elements or
    // one inside the other. In the nested case, taking out the old directory would take the rating
    // with it. In the last packet the single rdf:RDF is closed before the directory starts, so the
    // two can be handled apart.
    const Case cases[] = {
        {"a directory in the second rdf:RDF", packet(rdf + rated + "</rdf:RDF>" + rdf + directory + "</rdf:RDF>"),
         false},
        {"a directory in the first of two", packet(rdf + directory + "</rdf:RDF>" + rdf + rated + "</rdf:RDF>"), false},
        {"an rdf:RDF inside the directory",
         packet(rdf +
                "<rdf:Description><Container:Directory "
                "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\">" +
                rdf + rated + "</rdf:RDF></Container:Directory></rdf:Description></rdf:RDF>"),
         false},
        {"a directory after the rdf:RDF", packet(rdf + rated + "</rdf:RDF>" + directory), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::uint8_t> bytes(c.packet.begin(), c.packet.end());
        // The input has to be well formed to begin with; otherwise a refusal could come from
        // damage and not from the arrangement of the elements.
        ASSERT_EQ(read_xmp(bytes).damage, "");
        std::vector<std::uint8_t> merged;
        ASSERT_NO_THROW(merged = primary_xmp(bytes, 1234));
        EXPECT_EQ(!merged.empty(), c.carried);
        if (merged.empty())
            continue;
        EXPECT_EQ(read_xmp(merged).damage, "");
        const std::string text = text_of(merged);
        EXPECT_EQ(occurrences(text, "<Container:Directory>"), 1u) << text;
        // The empty sequence belongs to the old directory, so any match would mean that it was
        // left in place beside the new one.
        EXPECT_EQ(occurrences(text, "<rdf:Seq/>"), 0u) << text;
        EXPECT_EQ(occurrences(text, "xmp:Rating=\"4\""), 1u) << text;
    }
}

// Where the strength is unknown, the JPEG is the SDR picture and the original
// is the only copy of the HDR: it stays, with the line saying why.
TEST(GainMap, PhotoWhoseHdrTheJpegLacksIsKept)
{
    struct Case {
        const char* label;
        std::string_view urn;
        std::vector<std::uint8_t> tone_map;  // empty: none
        std::string line;
    };
    auto cut = with_version_byte(IPHONE_ISO_METADATA);
    // Leaves the version byte and 29 bytes of metadata, which ends the item within the channel's
    // values.
    cut.resize(30);
    const Case cases[] = {
        {"strength not recorded", APPLE_GAIN_MAP_URN, {},
         "OK  photo.heic (HDR left out: its strength is not recorded; original kept)"},
        {"Samsung's without its XMP", SAMSUNG_GAIN_MAP_URN, {},
         "OK  photo.heic (HDR left out: its strength is not recorded; original kept)"},
        {"damaged tmap", APPLE_GAIN_MAP_URN, cut,
         "OK  photo.heic (HDR left out: its strength cannot be read; original kept): "
         "the gain map metadata ends early"},
    };
    for (const auto& c : cases) {
        // Names the case in any failure message, since the cases share the same expectations.
        SCOPED_TRACE(c.label);
        TempFolder temp;
        auto edit = photo_with_gain_map(temp, c.urn);
        // With no item added, the photo has a gain map but no tmap to state its strength, which is
        // what the first two cases need.
        if (!c.tone_map.empty())
            add_tone_map(edit, c.tone_map);
        write_bytes(temp / "photo.heic", edit.bytes());
        // With these settings a photo whose HDR is carried over loses its original, as the Ultra
        // HDR tests show. That makes the file's survival below a real result and not just the
        // default.
        const auto outcome = BatchStep(temp.path(), {90, true}).convert_one(temp / "photo.heic");
        EXPECT_TRUE(outcome.converted);
        EXPECT_EQ(outcome.line, c.line);
        EXPECT_TRUE(std::filesystem::exists(temp / "photo.heic"));
        EXPECT_TRUE(std::filesystem::exists(temp / "photo.jpg"));
    }
}

// The reader has to join two items: the auxiliary image that holds the map's pixels, and the tmap
// item that holds its parameters and points to it.
TEST(GainMap, FoundWithTheParametersOfItsToneMap)
{
    TempFolder temp;
    auto edit = photo_with_gain_map(temp, APPLE_GAIN_MAP_URN);
    add_tone_map(edit, with_version_byte(IPHONE_ISO_METADATA));
    const HeifReader reader(edit.bytes());
    ASSERT_TRUE(reader.gain_map());
    // The id is that of the auxiliary image, not of the tmap item, since this is the item that
    // gets decoded.
    EXPECT_EQ(reader.gain_map()->item_id, gain_map_id(edit));
    ASSERT_TRUE(reader.gain_map()->parameters) << reader.gain_map()->fault;
    EXPECT_DOUBLE_EQ(reader.gain_map()->parameters->gain_map_max[0], 2.787109);
    // The gain map and the tmap item are both images in the file's terms, but neither may count as
    // a second photo.
    EXPECT_EQ(reader.top_level_images(), 1);

    // An alpha image is no gain map.
    HeicFixture fixture;
    fixture.kind = PixelKind::rgba8;
    write_heic(temp / "alpha.heic", fixture);
    EXPECT_FALSE(HeifReader(read_bytes(temp / "alpha.heic")).gain_map());
}

GainMapPicture gain_map_by(DecodePath path, const std::vector<std::uint8_t>& file)
{
    // Declared before the reader so that the chosen path is in force for both opening and
    // decoding, and is given up on return, also when an exception leaves the function.
    const DecodePathScope scope(path);
    const HeifReader reader(file);
    std::string why_not;
    // A default stop_token can never ask for a stop, so an empty result here means a failed
    // decode, with its reason in why_not.
    auto gain_map = reader.decode_gain_map(std::stop_token(), why_not);
    if (!gain_map)
        throw std::runtime_error(why_not);
    return std::move(*gain_map);
}

// The gain map's tiles decoded for their luma alone, placed as the photo
// turns, against libheif's RGB decode (its green) sampled as before.
void expect_libheifs_gain_map(const std::vector<std::uint8_t>& file)
{
    const GainMapPicture direct = gain_map_by(DecodePath::fastest, file);
    const GainMapPicture libheif = gain_map_by(DecodePath::general, file);
    // The sizes are fatal checks because std::mismatch below gets no end for the second range and
    // relies on it being at least as long as the first. A fatal check leaves this helper only; the
    // calling test goes on.
    ASSERT_EQ(direct.width, libheif.width);
    ASSERT_EQ(direct.height, libheif.height);
    const auto a = direct.pixels(), b = libheif.pixels();
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
    EXPECT_TRUE(differ.first == a.end()) << "first differs at byte " << (differ.first - a.begin());
}

TEST(GainMap, DecodedAsLibheifDecodesItHoweverThePhotoTurns)
{
    // Covers no turn, a mirror, a half turn and quarter turns with and without a mirror. Quarter
    // turns exchange width and height, so they test the size as well as the placing of the pixels.
    const heif_orientation orientations[] = {
        heif_orientation_normal, heif_orientation_flip_horizontally, heif_orientation_rotate_180,
        heif_orientation_rotate_90_cw, heif_orientation_rotate_90_cw_then_flip_vertically,
        heif_orientation_rotate_270_cw};
    for (const auto orientation : orientations) {
        SCOPED_TRACE(static_cast<int>(orientation));
        // A new folder per round, because photo_with_gain_map always writes to the same name.
        TempFolder temp;
        auto edit = photo_with_gain_map(temp, APPLE_GAIN_MAP_URN, orientation);
        add_tone_map(edit, with_version_byte(IPHONE_ISO_METADATA));
        expect_libheifs_gain_map(edit.bytes());
    }
}

// Phones' own: a grid of monochrome tiles (iPhone) and of 4:2:0 ones whose
// chroma carries nothing (Samsung), both under a turned photo.
TEST(GainMap, PhonesGainMapsDecodedAsLibheifDecodesThem)
{
    const auto folder = samples_folder();
    if (folder.empty())
        GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    for (const char* name : {"libvips-apple-heic-gainmap-iphone16.heic", "ph-200MP-galaxy-s24ultra.heic"}) {
        SCOPED_TRACE(name);
        // A sample that is missing from the folder is passed over, so a partial set of samples
        // still tests what it has.
        if (!std::filesystem::exists(folder / name))
            continue;
        expect_libheifs_gain_map(read_bytes(folder / name));
    }
}

// A damaged gain map is damaged image data: the photo fails, and stays.
TEST(GainMap, DamagedGainMapFailsThePhoto)
{
    TempFolder temp;
    auto edit = photo_with_gain_map(temp, APPLE_GAIN_MAP_URN);
    add_tone_map(edit, with_version_byte(IPHONE_ISO_METADATA));
    // The first NAL unit of its (first) coded picture runs past its data, in
    // place.
    auto file = edit.bytes();
    const HeifItems items = HeifItems::read(file);
    const HeifItem* coded = items.find(gain_map_id(edit));
    // A gain map stored as a grid has no coded picture of its own, just references to its tiles,
    // so the damage goes into the first tile.
    if (!coded->derived_from.empty())
        coded = items.find(coded->derived_from[0]);
    const auto data = items.item_data(*coded, file.size());
    // Finds the coded data by its content, which gives a position in the file whichever way the
    // item's location is stored.
    const auto begin = std::search(file.begin(), file.end(), data.begin(), data.end());
    ASSERT_NE(begin, file.end());
    // Overwrites the top of the length that precedes the NAL unit. With a four-byte length it
    // becomes at least 0x7f7f0000, about 2.1 billion bytes, far past the data. The file keeps its
    // size, so the offsets in its boxes still hold and nothing else is damaged.
    std::fill(begin, begin + 2, 0x7f);
    write_bytes(temp / "photo.heic", file);

    const auto outcome = BatchStep(temp.path(), {90, true}).convert_one(temp / "photo.heic");
    EXPECT_FALSE(outcome.converted);
    EXPECT_EQ(outcome.line, "FAIL photo.heic: the photo's image data is damaged: "
                            "a NAL unit of the HEVC data runs past its end");
    EXPECT_TRUE(std::filesystem::exists(temp / "photo.heic"));
    // Failure must not leave a JPEG behind, not even the SDR picture, although the damage is in
    // the gain map alone.
    EXPECT_FALSE(std::filesystem::exists(temp / "photo.jpg"));
}

}  // namespace
