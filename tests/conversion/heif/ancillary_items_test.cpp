// What phones store beside the photo (gain maps, mattes, thumbnails, derived
// renditions, metadata), and the references between those items, never stop
// the photo itself from converting, whatever form libheif accepts of them.

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_reader.h"
#include "heif_edit.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace conversion;
using namespace test_images;

const HeifLibrary heif_library;

constexpr std::uint32_t MISSING_ITEM = 999;
constexpr int QUALITY = 95;

HeifReferenceEntry& reference(HeifEdit& edit, const std::string& type, std::uint32_t from)
{
    for (auto& entry : edit.references())
        if (entry.type == type && entry.from == from)
            return entry;
    throw std::runtime_error("the fixture has no '" + type + "' reference from item " + std::to_string(from));
}

HeifReferenceEntry& reference(HeifEdit& edit, const std::string& type)
{
    for (auto& entry : edit.references())
        if (entry.type == type)
            return entry;
    throw std::runtime_error("the fixture has no '" + type + "' reference");
}

std::uint32_t thumbnail_of(HeifEdit& edit)
{
    return reference(edit, "thmb").from;
}

// The ways phones (and damaged copies) refer between the items beside the
// photo that libheif 1.15 refuses outright.
struct Edit {
    const char* name;
    std::function<void(HeifEdit&)> apply;
};

const Edit EDITS[] = {
    // iPhones since iOS 18 refer to their mattes from the photo and from its
    // 'tmap' rendition: "Too many auxiliary image references".
    {"auxiliary_image_of_two_items",
     [](HeifEdit& edit) { reference(edit, "auxl").to.push_back(thumbnail_of(edit)); }},
    // Their Exif describes the photo and its rendition alike: "Metadata not
    // correctly assigned to image".
    {"metadata_of_two_items",
     [](HeifEdit& edit) {
         const std::uint32_t thumbnail = thumbnail_of(edit);
         reference(edit, "cdsc", edit.find_item("Exif")).to.push_back(thumbnail);
         auto& xmp_describes = reference(edit, "cdsc", edit.find_item("mime")).to;
         xmp_describes.insert(xmp_describes.begin(), thumbnail);
     }},
    {"thumbnail_of_a_missing_item", [](HeifEdit& edit) { reference(edit, "thmb").to = {MISSING_ITEM}; }},
    // A rendition derived from the photo and its gain map, its parameters
    // kept in 'idat', described by the photo's Exif.
    {"tmap_in_idat",
     [](HeifEdit& edit) {
         const std::vector<std::uint8_t> parameters(62, 7);
         const std::uint32_t tmap = edit.add_item_in_idat("tmap", parameters);
         edit.references().push_back({"dimg", tmap, {edit.primary_id(), thumbnail_of(edit)}});
         reference(edit, "cdsc", edit.find_item("Exif")).to.push_back(tmap);
     }},
};

struct AncillaryCase {
    Edit edit;
    PixelKind kind;
};

void PrintTo(const AncillaryCase& c, std::ostream* out)
{
    *out << c.edit.name;
}

std::string case_name(const ::testing::TestParamInfo<AncillaryCase>& info)
{
    const char* kinds[] = {"rgb8", "rgba8", "grey8", "rgb10", "rgba10"};
    return std::string(info.param.edit.name) + "_" + kinds[static_cast<int>(info.param.kind)];
}

class AncillaryItems : public ::testing::TestWithParam<AncillaryCase> {};

// Each edited file converts to the very JPEG of the file before the edit:
// the same pixels, Exif, XMP and colour profile, one photo.
TEST_P(AncillaryItems, ThePhotoConvertsAsWithoutThem)
{
    const auto& [edit, kind] = GetParam();
    TempFolder temp;
    HeicFixture fixture{.width = 64, .height = 48, .kind = kind, .exif = make_exif_tiff(6),
                        .xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                               "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>",
                        .icc_profile = make_icc_profile(), .orientation = heif_orientation_rotate_90_cw};
    fixture.thumbnail = true;
    write_heic(temp / "plain.heic", fixture);
    HeifEdit edited(read_bytes(temp / "plain.heic"));
    edit.apply(edited);
    write_bytes(temp / "edited.heic", edited.bytes());
    // The fixture shows the fault only where libheif refuses it.
    if (heif_get_version_number() < 0x01120000) {
        EXPECT_NE(libheif_refusal(temp / "edited.heic"), "");
    }

    const auto expected = convert_file(temp / "plain.heic", temp.path(), QUALITY);
    const auto before = read_jpeg(expected.jpeg);
    std::filesystem::rename(expected.jpeg, temp / "before.jpg");
    const auto converted = convert_file(temp / "edited.heic", temp.path(), QUALITY);
    const auto after = read_jpeg(converted.jpeg);

    EXPECT_EQ(converted.images_in_source, 1);
    ASSERT_EQ(after.image.width, before.image.width);
    ASSERT_EQ(after.image.height, before.image.height);
    EXPECT_EQ(after.exif_tiff, before.exif_tiff);
    EXPECT_EQ(after.xmp, before.xmp);
    EXPECT_FALSE(after.xmp.empty());
    EXPECT_EQ(after.icc_profile, before.icc_profile);

    // 8-bit photos without an alpha plane take the direct path; the others
    // libheif's. libheif before 1.18 refuses the alpha plane's reference to
    // two items, and no longer sees the plane once the program hides that
    // reference: the direct path then takes the photo that went through
    // libheif before, the same picture within what JPEG loses twice. Later
    // versions take the reference and see the alpha plane as before.
    const bool alpha_hidden = kind == PixelKind::rgba8 && !libheif_refusal(temp / "edited.heic").empty();
    const HeifReader reader(read_bytes(temp / "edited.heic"));
    std::string why_not;
    EXPECT_EQ(reader.decode_yuv420({}, why_not).has_value(), kind == PixelKind::rgb8 || alpha_hidden) << why_not;
    if (alpha_hidden)
        EXPECT_GE(psnr(after.image, before.image), 40.0);
    else
        EXPECT_EQ(after.image.rgb, before.image.rgb);
}

std::vector<AncillaryCase> all_cases()
{
    // The fixtures' one auxiliary image is an alpha plane.
    std::vector<AncillaryCase> cases;
    for (const auto& edit : EDITS) {
        const bool alpha = std::string(edit.name) == "auxiliary_image_of_two_items";
        cases.push_back({edit, alpha ? PixelKind::rgba8 : PixelKind::rgb8});
        cases.push_back({edit, alpha ? PixelKind::rgba10 : PixelKind::rgb10});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Edits, AncillaryItems, ::testing::ValuesIn(all_cases()), case_name);

// A fault in the photo's own references is the photo's: libheif's words.
TEST(AncillaryItemsOfThePhoto, ABrokenReferenceOfThePrimaryImageFails)
{
    TempFolder temp;
    write_heic(temp / "plain.heic", {.thumbnail = true});
    HeifEdit edited(read_bytes(temp / "plain.heic"));
    edited.references().push_back({"thmb", edited.primary_id(), {MISSING_ITEM}});
    write_bytes(temp / "edited.heic", edited.bytes());
    try {
        convert_file(temp / "edited.heic", temp.path(), QUALITY);
        FAIL() << "converted";
    } catch (const ConversionError& error) {
        EXPECT_NE(std::string(error.what()).find("non-existing"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "edited.jpg"));
}

}  // namespace
