// The tests' editor of HEIF item structure: what it writes must stay a file
// libheif and the program's own reader take exactly as before the edit.

#include "heif_edit.h"

#include "conversion/heif/heif_items.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using namespace test_images;

// Nothing below names this object. At namespace scope it is built before the tests run and lives
// until the program ends, so it outlasts every context and handle they open.
const conversion::HeifLibrary heif_library;

// Turns libheif's returned error into an exception, so a failed call ends the test there instead
// of leaving empty data to be compared.
void check(heif_error error)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(error.message);
}

// What libheif makes of a file besides the primary image's pixels.
struct LibheifView {
    // Stays empty when the primary image has no Exif block, which is why the tests first assert
    // that it is filled.
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> xmp;
    bool has_alpha = false;
    int thumbnails = 0;
    // The first thumbnail's interleaved RGB, stride times height bytes, so any padding at the row
    // ends is included. Empty without a thumbnail.
    std::vector<std::uint8_t> thumbnail_rgb;
};

// Reads through libheif alone, not through the editor or the program's reader, so a mistake those
// two share cannot hide here. Throws on the first libheif call that fails.
LibheifView libheif_view(const std::filesystem::path& path)
{
    conversion::heif::Context context(heif_context_alloc());
    check(heif_context_read_from_file(context.get(), path.string().c_str(), nullptr));
    heif_image_handle* raw = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &raw));
    // Takes ownership at once: a later throw still releases the handle, and `raw` is free to
    // receive the thumbnail's handle below.
    conversion::heif::Handle primary(raw);

    LibheifView view;
    view.xmp = read_heif_metadata(path).xmp;
    view.has_alpha = heif_image_handle_has_alpha_channel(primary.get()) != 0;
    heif_item_id exif_id = 0;
    // Room for one ID is given, so the call returns 1 for one or more Exif blocks and 0 for none;
    // only the first is read.
    if (heif_image_handle_get_list_of_metadata_block_IDs(primary.get(), "Exif", &exif_id, 1) == 1) {
        view.exif.resize(heif_image_handle_get_metadata_size(primary.get(), exif_id));
        check(heif_image_handle_get_metadata(primary.get(), exif_id, view.exif.data()));
    }
    view.thumbnails = heif_image_handle_get_number_of_thumbnails(primary.get());
    heif_item_id thumbnail_id = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), &thumbnail_id, 1) == 1) {
        check(heif_image_handle_get_thumbnail(primary.get(), thumbnail_id, &raw));
        conversion::heif::Handle thumbnail(raw);
        heif_image* decoded = nullptr;
        check(heif_decode_image(thumbnail.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr));
        conversion::heif::DecodedImage image(decoded);
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
        view.thumbnail_rgb.assign(plane, plane + static_cast<std::size_t>(stride) * height);
    }
    return view;
}

// The items and references, one line each, to compare two edits.
std::vector<std::string> structure(HeifEdit& edit)
{
    std::vector<std::string> lines;
    // An item gives a line such as "3 Exif hidden", a reference one such as "cdsc 3 -> 1". Both
    // lists keep the editor's order, so a mere reordering also counts as a difference.
    for (const auto& item : edit.items())
        lines.push_back(std::to_string(item.id) + ' ' + item.type + (item.hidden ? " hidden" : ""));
    for (const auto& reference : edit.references()) {
        std::string line = reference.type + ' ' + std::to_string(reference.from) + " ->";
        for (std::uint32_t to : reference.to)
            line += ' ' + std::to_string(to);
        lines.push_back(line);
    }
    return lines;
}

TEST(HeifEdit, UneditedFileReadsTheSameInLibheif)
{
    TempFolder temp;
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    // Alpha adds an auxiliary image and its 'auxl' reference to carry over.
    write_heic(temp / "in.heic",
               {.kind = PixelKind::rgba10, .exif = make_exif_tiff(1), .xmp = xmp, .thumbnail = true});
    const auto in = read_bytes(temp / "in.heic");

    // No edit is made between parsing and writing, so any difference found below comes from the
    // rewriting itself.
    const auto out = HeifEdit(in).bytes();
    write_bytes(temp / "out.heic", out);

    // libheif writes a base offset in 'iloc' that the edit folds away: the
    // 'meta' box shrinks, so every item in 'mdat' had to move.
    EXPECT_LT(out.size(), in.size());
    const auto before = libheif_view(temp / "in.heic");
    const auto after = libheif_view(temp / "out.heic");
    // Checks on the source come first: had the fixture lacked Exif, XMP, alpha or a thumbnail, the
    // comparisons after them would hold with nothing carried over.
    ASSERT_FALSE(before.exif.empty());
    ASSERT_FALSE(before.xmp.empty());
    ASSERT_TRUE(before.has_alpha);
    ASSERT_EQ(before.thumbnails, 1);
    EXPECT_EQ(after.exif, before.exif);
    EXPECT_EQ(after.xmp, before.xmp);
    EXPECT_TRUE(after.has_alpha);
    EXPECT_EQ(after.thumbnails, 1);
    EXPECT_EQ(after.thumbnail_rgb, before.thumbnail_rgb);
    EXPECT_EQ(decode_heif_reference(temp / "out.heic", nullptr).rgb,
              decode_heif_reference(temp / "in.heic", nullptr).rgb);
}

TEST(HeifEdit, ItemsAddedInIdatKeepTheirBytesAndTheOthersTheirs)
{
    const struct {
        const char* name;
        HeicFixture fixture;
        bool has_idat;
    } cases[] = {
        {"no idat yet", {.width = 64, .height = 64, .exif = make_exif_tiff(1)}, false},
        // libheif 1.15 writes these pictures as grids, whose data lies in
        // 'idat'; 1.23 writes them without one.
        {"libheif's idat", {.width = 64, .height = 48, .exif = make_exif_tiff(1), .thumbnail = true},
         !LIBHEIF_HAVE_VERSION(1, 23, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        write_heic(temp / "in.heic", c.fixture);
        const auto in = read_bytes(temp / "in.heic");
        const std::string idat = "idat";
        // A plain search for the four letters anywhere in the file. It confirms the case's
        // premise: one start has to create the box, the other to append to data already there.
        ASSERT_EQ(std::search(in.begin(), in.end(), idat.begin(), idat.end()) != in.end(), c.has_idat);

        HeifEdit edit(in);
        const std::uint32_t primary = edit.primary_id();
        const std::uint32_t exif = edit.find_item("Exif");
        ASSERT_NE(exif, 0u);
        // New items are numbered from the highest ID in use: with 1, 2 and 4 taken, the first
        // added gets 5 and the second 6.
        std::uint32_t largest_id = 0;
        for (const auto& item : edit.items())
            largest_id = std::max(largest_id, item.id);
        // Nine bytes and four, with different contents, so swapping the two items' places or
        // lengths in 'idat' would show when they are read back.
        const std::vector<std::uint8_t> tmap_data{0, 0, 1, 2, 3, 5, 8, 13, 21};
        const std::vector<std::uint8_t> note_data{'n', 'o', 't', 'e'};
        const std::uint32_t tmap = edit.add_item_in_idat("tmap", tmap_data);
        const std::uint32_t note = edit.add_item_in_idat("mime", note_data, true);
        EXPECT_EQ(edit.find_item("tmap"), tmap);
        EXPECT_EQ(tmap, largest_id + 1);
        EXPECT_EQ(note, tmap + 1);
        edit.references().push_back({"dimg", tmap, {primary}});
        // The Exif item's reference moves behind the new one.
        auto& references = edit.references();
        const auto exif_reference = std::find_if(references.begin(), references.end(),
                                                 [&](const auto& r) { return r.type == "cdsc" && r.from == exif; });
        // Must stop the test here: with no such reference, the rotation would step past the end of
        // the list.
        ASSERT_NE(exif_reference, references.end());
        // Moves one entry to the back and keeps the others in order: thmb, cdsc, dimg becomes
        // thmb, dimg, cdsc. The writer thus meets references in another order than the file had.
        std::rotate(exif_reference, exif_reference + 1, references.end());
        const auto out = edit.bytes();
        write_bytes(temp / "out.heic", out);

        EXPECT_EQ(decode_heif_reference(temp / "out.heic", nullptr).rgb,
                  decode_heif_reference(temp / "in.heic", nullptr).rgb);

        const auto old_items = conversion::HeifItems::read(in);
        const auto items = conversion::HeifItems::read(out);
        EXPECT_EQ(items.primary_id(), primary);
        // Items are matched by ID and compared by content, not by offset, since their data may lie
        // elsewhere in the new file.
        for (const auto& old_item : old_items.items()) {
            SCOPED_TRACE(old_item.id);
            const conversion::HeifItem* item = items.find(old_item.id);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(items.item_data(*item, out.size()), old_items.item_data(old_item, in.size()));
        }
        for (const auto& [id, data] : {std::pair{tmap, tmap_data}, std::pair{note, note_data}}) {
            const conversion::HeifItem* item = items.find(id);
            ASSERT_NE(item, nullptr);
            // Method 1 places the data in 'idat'; method 0 would mean an offset into the file.
            EXPECT_EQ(item->construction_method, 1);
            EXPECT_EQ(items.item_data(*item, out.size()), data);
        }
        // The null check in the loop above has already covered this item, so the result can be
        // used directly.
        EXPECT_TRUE(items.find(note)->hidden);

        // What it wrote, it reads back as edited.
        HeifEdit again(out);
        EXPECT_EQ(structure(again), structure(edit));
    }
}

// Damage may be refused or may go unnoticed; both pass. Only std::runtime_error counts as a
// refusal: std::out_of_range, a logic error, would escape the catch and fail the test.
TEST(HeifEdit, DamagedMetaIsRefusedWithoutReadingOutsideIt)
{
    TempFolder temp;
    write_heic(temp / "in.heic", {.exif = make_exif_tiff(1), .thumbnail = true});
    const auto in = read_bytes(temp / "in.heic");
    // Big-endian, as box sizes are stored: 00 00 00 18 gives 24. Reading with at() makes a file
    // that is too short throw.
    auto be32 = [&in](std::size_t at) {
        return std::size_t{in.at(at)} << 24 | std::size_t{in.at(at + 1)} << 16 | std::size_t{in.at(at + 2)} << 8 |
               in.at(at + 3);
    };
    // libheif writes 'ftyp', then 'meta'.
    const std::size_t meta_start = be32(0);
    // The first box's size is also where the second begins: with 24 and a 'meta' of 512 bytes, the
    // range is 24 up to, not including, 536.
    const std::size_t meta_end = meta_start + be32(meta_start);
    ASSERT_LE(meta_end, in.size());
    // Every byte of the 'meta' box at both extremes: the sanitizer builds
    // catch a length taken on trust.
    for (std::size_t at = meta_start; at < meta_end; ++at)
        for (std::uint8_t value : {0x00, 0xff}) {
            // A fresh copy each time, so exactly one byte is set and damage never adds up.
            auto damaged = in;
            damaged[at] = value;
            try {
                (void)HeifEdit(std::move(damaged)).bytes();
            } catch (const std::runtime_error&) {
            }
        }
}

}  // namespace
