// Exif blocks too large for one JPEG segment: what is cut, what the line
// says, and what fails.

#include "conversion/metadata/exif_fit.h"

#include "conversion/batch_step.h"
#include "conversion/heif/heif_library.h"
#include "conversion/metadata/exif_block.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using conversion::fit_exif_block;
using conversion::MAX_JPEG_EXIF_TIFF_SIZE;
using conversion::read_exif_layout;
using namespace test_images;

const conversion::HeifLibrary heif_library;

using Bytes = std::vector<std::uint8_t>;

// A phone's Exif block, laid out as Xiaomi's are: IFD0 (Make, Model,
// Orientation, the Exif and GPS pointers) linked to IFD1, the Exif IFD with
// a MakerNote and the Interoperability IFD, the GPS IFD and IFD1 (a JPEG
// thumbnail), each IFD with its values behind it; then the MakerNote, the
// thumbnail, and a tail of a preview JPEG that nothing points to. The
// MakerNote is an IFD whose value lies inside it, at an offset from the TIFF
// header, as many makers write theirs.
struct PhoneExifLayout {
    std::size_t makernote = 600;
    std::size_t thumbnail = 9000;
    std::size_t tail = 0;
    bool big_endian = false;
};

struct PhoneExif {
    Bytes tiff;
    // Where what the tests change stands.
    std::size_t ifd1_link = 0;
    std::size_t ifd1_next = 0;
    std::size_t exif_pointer = 0;  // the value field of IFD0's pointer to the Exif IFD
    std::size_t makernote_entry = 0;
    // One past the thumbnail; one past the MakerNote, the last byte before it.
    std::size_t end = 0;
    std::size_t end_without_thumbnail = 0;
};

class TiffBuilder {
public:
    explicit TiffBuilder(bool big_endian) : be_(big_endian)
    {
        bytes.push_back(be_ ? 'M' : 'I');
        bytes.push_back(be_ ? 'M' : 'I');
        append(2, 42);
        append(4, 8);
    }

    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        Bytes values;  // in the block's byte order; empty: placed later, at the offset patched in
    };

    Bytes integers(std::size_t width, std::initializer_list<std::uint32_t> values) const
    {
        Bytes out;
        for (const std::uint32_t value : values)
            for (std::size_t i = 0; i < width; ++i)
                out.push_back(static_cast<std::uint8_t>(value >> (8 * (be_ ? width - 1 - i : i))));
        return out;
    }

    static Bytes text(const std::string& value) { return Bytes(value.begin(), value.end() + 1); }

    // Appends an IFD and, right behind it, the values that do not fit in
    // their entries. Returns where each entry's value field stands.
    std::vector<std::size_t> add_ifd(const std::vector<Entry>& entries)
    {
        const std::size_t at = bytes.size();
        std::size_t values_at = at + 2 + 12 * entries.size() + 4;
        append(2, static_cast<std::uint32_t>(entries.size()));
        std::vector<std::size_t> fields;
        Bytes values;
        for (const Entry& entry : entries) {
            append(2, entry.tag), append(2, entry.type), append(4, entry.count);
            fields.push_back(bytes.size());
            if (entry.values.empty() || entry.values.size() > 4) {
                append(4, entry.values.empty() ? 0 : static_cast<std::uint32_t>(values_at + values.size()));
                values.insert(values.end(), entry.values.begin(), entry.values.end());
            } else {
                Bytes field = entry.values;
                field.resize(4, 0);
                bytes.insert(bytes.end(), field.begin(), field.end());
            }
        }
        fields.push_back(bytes.size());  // the link to the next IFD
        append(4, 0);
        bytes.insert(bytes.end(), values.begin(), values.end());
        return fields;
    }

    void put(std::size_t at, std::size_t width, std::uint32_t value)
    {
        const Bytes field = integers(width, {value});
        std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void append(std::size_t width, std::uint32_t value)
    {
        const Bytes field = integers(width, {value});
        bytes.insert(bytes.end(), field.begin(), field.end());
    }

    Bytes bytes;

private:
    bool be_;
};

PhoneExif phone_exif(const PhoneExifLayout& layout)
{
    TiffBuilder t(layout.big_endian);
    PhoneExif exif;
    const auto ifd0 = t.add_ifd({{0x010f, 2, 7, TiffBuilder::text("Xiaomi")},
                                 {0x0110, 2, 11, TiffBuilder::text("M2012K11AG")},
                                 {0x0112, 3, 1, t.integers(2, {1})},
                                 {0x8769, 4, 1, t.integers(4, {0})},
                                 {0x8825, 4, 1, t.integers(4, {0})}});
    exif.exif_pointer = ifd0[3];
    exif.ifd1_link = ifd0[5];
    t.put(ifd0[3], 4, static_cast<std::uint32_t>(t.bytes.size()));
    const auto exif_ifd = t.add_ifd({{0x829a, 5, 1, t.integers(4, {1, 50})},
                                     {0x9003, 2, 20, TiffBuilder::text("2023:04:27 19:44:18")},
                                     {0x927c, 7, static_cast<std::uint32_t>(layout.makernote), {}},
                                     {0xa005, 4, 1, t.integers(4, {0})}});
    exif.makernote_entry = exif_ifd[2] - 8;
    t.put(exif_ifd[3], 4, static_cast<std::uint32_t>(t.bytes.size()));
    t.add_ifd({{0x0001, 2, 4, TiffBuilder::text("R98")}});
    t.put(ifd0[4], 4, static_cast<std::uint32_t>(t.bytes.size()));
    t.add_ifd({{0x0001, 2, 2, TiffBuilder::text("N")}, {0x0002, 5, 3, t.integers(4, {47, 1, 13, 1, 38, 1})}});
    t.put(ifd0[5], 4, static_cast<std::uint32_t>(t.bytes.size()));
    const auto ifd1 = t.add_ifd({{0x0103, 3, 1, t.integers(2, {6})},
                                 {0x0201, 4, 1, t.integers(4, {0})},
                                 {0x0202, 4, 1, t.integers(4, {static_cast<std::uint32_t>(layout.thumbnail)})}});
    exif.ifd1_next = ifd1[3];

    const std::size_t makernote = t.bytes.size();
    t.put(exif_ifd[2], 4, static_cast<std::uint32_t>(makernote));
    t.add_ifd({{0x0001, 2, 24, TiffBuilder::text("maker's own text, kept!")}});
    for (std::size_t i = t.bytes.size(); i < makernote + layout.makernote; ++i)
        t.bytes.push_back(static_cast<std::uint8_t>(i * 13));
    exif.end_without_thumbnail = t.bytes.size();

    t.put(ifd1[1], 4, static_cast<std::uint32_t>(t.bytes.size()));
    for (std::size_t i = 0; i < layout.thumbnail; ++i)
        t.bytes.push_back(i == 0 ? 0xff : i == 1 ? 0xd8 : static_cast<std::uint8_t>(i * 7));
    exif.end = t.bytes.size();
    for (std::size_t i = 0; i < layout.tail; ++i)
        t.bytes.push_back(i == 0 ? 0xff : i == 1 ? 0xd8 : static_cast<std::uint8_t>(i * 11));
    exif.tiff = std::move(t.bytes);
    return exif;
}

Bytes prefix(const Bytes& bytes, std::size_t size)
{
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

// The block without its thumbnail, as it must come out: cut after the
// MakerNote, IFD0 linked to no IFD1, every other byte as it was.
Bytes without_thumbnail(const PhoneExif& exif)
{
    Bytes expected = prefix(exif.tiff, exif.end_without_thumbnail);
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(exif.ifd1_link), 4, 0);
    return expected;
}

// ------------------------------------------------------------ the fitting

TEST(FitExifBlock, CutsWhatNothingReachesThenTheThumbnailAndNeverATag)
{
    struct Case {
        const char* label;
        PhoneExifLayout layout;
        enum { unchanged, cut, cut_without_thumbnail } expected;
    };
    for (const bool big_endian : {false, true}) {
        for (const Case& c : {
                 // Xiaomi's: a preview JPEG of 170 KB behind the structure.
                 Case{"unreferenced_tail", {600, 9000, 170000, big_endian}, Case::cut},
                 Case{"small_block_with_a_tail_stays_whole", {600, 9000, 2000, big_endian}, Case::unchanged},
                 Case{"thumbnail_too_large", {40000, 30000, 5000, big_endian}, Case::cut_without_thumbnail},
                 Case{"too_large_without_the_thumbnail", {70000, 9000, 0, big_endian}, Case::unchanged},
             }) {
            SCOPED_TRACE(testing::Message() << c.label << (big_endian ? " MM" : " II"));
            const PhoneExif exif = phone_exif(c.layout);

            const auto fitted = fit_exif_block(exif.tiff);

            EXPECT_EQ(fitted.damage, "");
            EXPECT_EQ(fitted.thumbnail_left_out, c.expected == Case::cut_without_thumbnail);
            switch (c.expected) {
            case Case::unchanged:
                EXPECT_EQ(fitted.tiff, exif.tiff);
                break;
            case Case::cut:
                EXPECT_EQ(fitted.tiff, prefix(exif.tiff, exif.end));
                break;
            case Case::cut_without_thumbnail:
                EXPECT_EQ(fitted.tiff, without_thumbnail(exif));
                break;
            }
        }
    }
}

TEST(FitExifBlock, KeepsTheThumbnailWhereAnotherIfdFollowsIt)
{
    // An IFD2 (a preview, as some cameras chain one) after IFD1: unlinking
    // IFD1 would take it along, so the block is left as it was.
    const PhoneExif exif = phone_exif({40000, 30000, 0, false});
    TiffBuilder t(false);
    t.bytes = exif.tiff;
    t.put(exif.ifd1_next, 4, static_cast<std::uint32_t>(t.bytes.size()));
    t.add_ifd({{0x0100, 3, 1, t.integers(2, {16})}});

    const auto fitted = fit_exif_block(t.bytes);

    EXPECT_EQ(fitted.damage, "");
    EXPECT_FALSE(fitted.thumbnail_left_out);
    EXPECT_EQ(fitted.tiff, t.bytes);
}

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A block too large whose structure cannot be read: no reader knows which of
// its bytes matter, so none may be cut.
TEST(FitExifBlock, DamagedStructureOfALargeBlockGivesTheReasonAndNoBlock)
{
    struct Case {
        const char* label;
        std::function<void(PhoneExif&)> damage;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"ifd1_links_back_to_ifd0", [](PhoneExif& e) { put_le32(e.tiff, e.ifd1_link, 8); },
         "IFD1 at byte 8 is IFD0 again: the IFDs loop"},
        {"exif_ifd_outside_the_block", [](PhoneExif& e) { put_le32(e.tiff, e.exif_pointer, 190000); },
         "the Exif IFD at byte 190000 lies outside the block (190000 bytes)"},
        {"ifd_running_past_the_end", [](PhoneExif& e) { put_le32(e.tiff, e.exif_pointer, 189990); },
         "the Exif IFD at byte 189990: "},
        {"makernote_count_that_overflows", [](PhoneExif& e) { put_le32(e.tiff, e.makernote_entry + 4, 0xffffffff); },
         "4294967295 bytes at byte"},
        {"entry_of_unknown_type", [](PhoneExif& e) { e.tiff[e.makernote_entry + 2] = 99; },
         "has type 99, of no known size"},
        {"no_tiff_header", [](PhoneExif& e) { e.tiff[2] = 43; }, "it does not start with a TIFF header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PhoneExif exif = phone_exif({600, 9000, 0, false});
        exif.tiff.resize(190000, 0xee);
        c.damage(exif);

        const auto fitted = fit_exif_block(exif.tiff);

        EXPECT_NE(fitted.damage.find(c.reason), std::string::npos) << fitted.damage;
        EXPECT_EQ(fitted.tiff, exif.tiff);
        EXPECT_FALSE(fitted.thumbnail_left_out);
    }
}

// ------------------------------------------------ through a run's file step

// What exiftool reads of a file's Exif (of each file of a folder, in the
// order of their names), one tag a line as JSON, less the lines holding any
// of `left_aside`. Binary values come whole, in base64, the thumbnail's and
// MakerNotes' included; with the tags exiftool does not know, so that it also
// reads a MakerNote of a maker it does not know as an IFD.
std::string exiftool_exif(const fs::path& path, std::vector<std::string> left_aside = {})
{
    int status = -1;
    const std::string output =
        run_command("exiftool -q -q -j -b -a -u -G1 -n -fileOrder FileName -FileName -EXIF:all -MakerNotes:all " +
                        shell_quoted(path),
                    status);
    EXPECT_EQ(status, 0) << output;
    left_aside.push_back("\"SourceFile\"");
    std::string kept;
    std::size_t from = 0;
    while (from < output.size()) {
        const std::size_t end = std::min(output.find('\n', from), output.size());
        const std::string line = output.substr(from, end - from);
        if (std::none_of(left_aside.begin(), left_aside.end(),
                         [&](const std::string& part) { return line.find(part) != std::string::npos; }))
            kept += line + "\n";
        from = end + 1;
    }
    return kept;
}

TEST(ExifTooLarge, ConvertsWithEveryTagWhereItCanAndTheLineSaysWhatWentElseFails)
{
    struct Case {
        const char* name;
        PhoneExifLayout layout;
        std::function<void(PhoneExif&)> damage;
        std::string line;  // with deletion on; {size} stands for the block's size
        enum { cut, cut_without_thumbnail, none } jpeg;
    };
    const std::string too_large =
        "the Exif block of {size} bytes does not fit in a JPEG Exif segment (at most 65527 bytes)";
    const std::vector<Case> cases{
        // What nothing points to goes without a word, and the original with it.
        {"tail", {600, 9000, 170000}, nullptr, "OK  tail.heic", Case::cut},
        {"thumbnail",
         {40000, 30000, 5000},
         nullptr,
         "OK  thumbnail.heic (Exif thumbnail left out; original kept)",
         Case::cut_without_thumbnail},
        {"makernote", {70000, 9000, 0}, nullptr, "FAIL makernote.heic: " + too_large, Case::none},
        {"loop",
         {600, 9000, 170000},
         [](PhoneExif& e) { put_le32(e.tiff, e.ifd1_next, 8); },
         "FAIL loop.heic: " + too_large +
             ", and its structure cannot be read to shorten it: IFD2 at byte 8 is IFD0 again: the IFDs loop",
         Case::none},
    };
    const bool have_exiftool = has_program("exiftool");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        PhoneExif exif = phone_exif(c.layout);
        if (c.damage)
            c.damage(exif);
        const fs::path source = temp / (std::string(c.name) + ".heic");
        write_heic(source, {.exif = exif.tiff});
        std::string line = c.line;
        if (const auto at = line.find("{size}"); at != std::string::npos)
            line.replace(at, 6, std::to_string(exif.tiff.size()));
        // Readers must see every tag but the thumbnail's where it went.
        const std::vector<std::string> aside = c.jpeg == Case::cut_without_thumbnail
                                                   ? std::vector<std::string>{"\"IFD1:", "FileName"}
                                                   : std::vector<std::string>{"ThumbnailOffset", "FileName"};
        const std::string before = have_exiftool ? exiftool_exif(source, aside) : "";

        const auto outcome = conversion::BatchStep(temp.path(), {90, true}).convert_one(source);

        EXPECT_EQ(outcome.line, line);
        EXPECT_EQ(fs::exists(source), c.jpeg != Case::cut) << "the original";
        const fs::path jpeg_path = temp / (std::string(c.name) + ".jpg");
        if (c.jpeg == Case::none) {
            EXPECT_FALSE(fs::exists(jpeg_path));
            continue;
        }
        const auto jpeg = read_jpeg(jpeg_path);
        // Byte for byte as it was, up to its last byte a reader reaches.
        EXPECT_EQ(jpeg.exif_tiff, c.jpeg == Case::cut ? prefix(exif.tiff, exif.end) : without_thumbnail(exif));
        if (have_exiftool) {
            EXPECT_EQ(exiftool_exif(jpeg_path, aside), before);
            EXPECT_NE(before.find("maker's own text, kept!"), std::string::npos) << "the MakerNote is read: " << before;
        }
    }
}

// ------------------------------------------------------------ real photos

class ExifSamples : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (samples_folder().empty())
            GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
        if (!has_program("exiftool"))
            GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    }
};

TEST_F(ExifSamples, XiaomiPhotoWithAPreviewBehindItsExifConvertsWithEveryTag)
{
    const fs::path source = samples_folder() / "ph-xiaomi-exif192k.heic";
    if (!fs::exists(source))
        GTEST_SKIP() << source << " is not among the samples";
    TempFolder out;

    const auto outcome = conversion::BatchStep(out.path(), {90, false}).convert_one(source);

    ASSERT_EQ(outcome.line, "OK  ph-xiaomi-exif192k.heic");
    // The JPEG stands elsewhere, so the thumbnail's offset in the file differs.
    const std::string before = exiftool_exif(source, {"ThumbnailOffset", "FileName"});
    EXPECT_EQ(exiftool_exif(out / "ph-xiaomi-exif192k.jpg", {"ThumbnailOffset", "FileName"}), before);
    for (const char* tag : {"\"IFD0:Make\": \"Xiaomi\"", "\"IFD0:Model\": \"M2012K11AG\"",
                            "\"ExifIFD:DateTimeOriginal\": \"2023:04:27 19:44:18\"", "\"ExifIFD:ExposureTime\": 0.02",
                            "\"GPS:GPSLatitude\": 47.22", "\"IFD1:ThumbnailImage\": \"base64:/9j/"})
        EXPECT_NE(before.find(tag), std::string::npos) << tag << " in\n" << before;
    const auto tiff = conversion::tiff_from_heif_exif_item(read_heif_metadata(source).exif);
    ASSERT_EQ(tiff.size(), 192168u);
    EXPECT_EQ(read_jpeg(out / "ph-xiaomi-exif192k.jpg").exif_tiff, prefix(tiff, read_exif_layout(tiff).end));
}

// Whatever a maker keeps in its MakerNote, and wherever the other tags'
// values stand, readers find all of it in a block cut after its last byte
// reached: checked on every sample's block, large or not.
TEST_F(ExifSamples, EveryBlockCutAfterItsLastByteReachedReadsTheSame)
{
    TempFolder out;
    fs::create_directory(out / "whole");
    fs::create_directory(out / "cut");
    int blocks = 0;
    int cut = 0;
    for (const auto& entry : fs::directory_iterator(samples_folder())) {
        std::vector<std::uint8_t> item;
        try {
            item = read_heif_metadata(entry.path()).exif;
        } catch (const std::runtime_error&) {
            continue;  // libheif cannot open it
        }
        const auto tiff = conversion::tiff_from_heif_exif_item(item);
        if (tiff.empty())
            continue;
        const auto layout = read_exif_layout(tiff);
        if (!layout.damage.empty()) {
            std::cout << entry.path().filename().string() << ": " << layout.damage << "\n";
            continue;
        }
        ++blocks;
        cut += layout.end < tiff.size();
        const std::string name = entry.path().stem().string() + ".exif";
        write_bytes(out / "whole" / name, tiff);
        write_bytes(out / "cut" / name, prefix(tiff, layout.end));
    }
    std::cout << blocks << " readable Exif blocks, " << cut << " with bytes nothing reaches\n";
    ASSERT_GT(blocks, 20);
    EXPECT_EQ(exiftool_exif(out / "cut"), exiftool_exif(out / "whole"));
}

}  // namespace
