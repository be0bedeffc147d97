// A file whose structure says one thing twice (two boxes or properties where
// a file has one, an item listed twice, a coded item with two pictures) is
// damaged: libheif would take the first, the program's own reader another,
// and the JPEG could be a different picture than any viewer shows.

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/heif/heif_items.h"
#include "conversion/heif/heif_library.h"
#include "heif_edit.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace conversion;
using namespace test_images;

const HeifLibrary heif_library;

struct Duplication {
    const char* name;
    std::function<void(HeifEdit&)> apply;
    const char* message;
};

std::uint32_t tile_of(HeifEdit& edit)
{
    return edit.find_item("hvc1");
}

std::vector<std::uint8_t> data_of(const std::vector<std::uint8_t>& file, std::uint32_t id)
{
    const auto items = HeifItems::read(file);
    return items.item_data(*items.find(id), file.size());
}

const Duplication DUPLICATIONS[] = {
    {"two_pitm", [](HeifEdit& e) { e.duplicate_box("pitm"); }, "the file has two 'pitm' boxes"},
    {"two_iinf", [](HeifEdit& e) { e.duplicate_box("iinf"); }, "the file has two 'iinf' boxes"},
    {"two_iloc", [](HeifEdit& e) { e.duplicate_box("iloc"); }, "the file has two 'iloc' boxes"},
    {"two_iref", [](HeifEdit& e) { e.duplicate_box("iref"); }, "the file has two 'iref' boxes"},
    // libheif 1.15 keeps its grid's layout in 'idat', 1.23 writes none: an
    // item stored there gives the file one on both.
    {"two_idat",
     [](HeifEdit& e) {
         e.add_item_in_idat("mime", {'x'}, true);
         e.duplicate_box("idat");
     },
     "the file has two 'idat' boxes"},
    {"two_iprp", [](HeifEdit& e) { e.duplicate_box("iprp"); }, "the file has two 'iprp' boxes"},
    {"two_ipma", [](HeifEdit& e) { e.duplicate_ipma(); }, "the file has two 'ipma' boxes"},
    {"item_listed_twice", [](HeifEdit& e) { e.list_item_again(e.primary_id()); }, "is listed twice in the 'ipma' box"},
    {"two_hvcC", [](HeifEdit& e) { e.associate(tile_of(e), e.property_index("hvcC")); }, "has two 'hvcC' properties"},
    {"two_ispe", [](HeifEdit& e) { e.associate(e.primary_id(), e.property_index("ispe")); },
     "has two 'ispe' properties"},
    {"two_irot", [](HeifEdit& e) { e.associate(e.primary_id(), e.property_index("irot")); },
     "has two 'irot' properties"},
    {"two_icc_profiles", [](HeifEdit& e) { e.associate(e.primary_id(), e.property_index("colr")); },
     "has two 'prof' colour properties"},
};

class DuplicatedStructure : public ::testing::TestWithParam<Duplication> {};

TEST_P(DuplicatedStructure, FailsAsDamaged)
{
    const auto& duplication = GetParam();
    TempFolder temp;
    write_heic(temp / "plain.heic",
               {.icc_profile = make_icc_profile(), .orientation = heif_orientation_rotate_90_cw, .thumbnail = true});
    ASSERT_NO_THROW(convert_file(temp / "plain.heic", temp.path(), 90));
    HeifEdit edit(read_bytes(temp / "plain.heic"));
    duplication.apply(edit);
    write_bytes(temp / "edited.heic", edit.bytes());
    std::filesystem::remove(temp / "plain.jpg");
    try {
        convert_file(temp / "edited.heic", temp.path(), 90);
        FAIL() << "converted";
    } catch (const ConversionError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("the file's item structure is damaged: ", 0), 0u) << message;
        EXPECT_NE(message.find(duplication.message), std::string::npos) << message;
    }
    EXPECT_EQ(folder_names(temp.path()), (std::vector<std::string>{"edited.heic", "plain.heic"}));
}

INSTANTIATE_TEST_SUITE_P(Boxes, DuplicatedStructure, ::testing::ValuesIn(DUPLICATIONS),
                         [](const auto& info) { return std::string(info.param.name); });

// A tile whose data holds its picture twice over: libavcodec would show the
// last, another decoder the first.
TEST(DuplicatedStructureOfData, ACodedItemWithTwoPicturesFails)
{
    TempFolder temp;
    write_heic(temp / "plain.heic", {});
    const auto file = read_bytes(temp / "plain.heic");
    HeifEdit edit(file);
    auto data = data_of(file, tile_of(edit));
    const auto once = data;
    data.insert(data.end(), once.begin(), once.end());
    edit.replace_item_data(tile_of(edit), data);
    write_bytes(temp / "edited.heic", edit.bytes());
    try {
        convert_file(temp / "edited.heic", temp.path(), 90);
        FAIL() << "converted";
    } catch (const ConversionError& error) {
        EXPECT_NE(std::string(error.what()).find("holds 2 pictures"), std::string::npos) << error.what();
    }
}

// Files found with a second box or property that changed the picture.
TEST(DuplicatedStructureOfData, TheFoundFilesFail)
{
    const auto findings = findings_folder();
    if (findings.empty())
        GTEST_SKIP() << "the findings (../shared/findings beside the project) are not present";
    const auto folder = findings / "duplicated-boxes";
    TempFolder temp;
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename());
        ++found;
        EXPECT_THROW(convert_file(entry.path(), temp.path(), 90), ConversionError);
    }
    EXPECT_GT(found, 0);
    EXPECT_TRUE(folder_names(temp.path()).empty());
}

}  // namespace
