// The walk through HEVC's slice data syntax: every picture the encoder
// writes, with whichever of its coding tools, keeps the walk's rules and
// decodes with libavcodec; a picture whose data does not end as its
// syntax does is damaged.

#include "conversion/hevc_check/cabac_decoder.h"
#include "conversion/hevc/hevc_decoder.h"
#include "conversion/hevc_check/parameter_sets.h"
#include "conversion/hevc_check/rbsp.h"
#include "conversion/hevc_check/slice_data_walk.h"
#include "conversion/hevc_check/slice_header.h"
#include "conversion/hevc_check/slice_data_check.h"
#include "coded_slices.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace conversion;
using namespace test_images;
using Units = std::vector<std::vector<std::uint8_t>>;

hevc::SliceDataVerdict check(const Units& units)
{
    const std::vector<std::span<const std::uint8_t>> spans(units.begin(), units.end());
    return hevc::check_slice_data(spans);
}

// `size` bytes of random arithmetic code, followed by the padding the
// engine loads ahead into, with a first offset the standard allows.
std::vector<std::uint8_t> random_code(std::mt19937& random, std::size_t size)
{
    std::vector<std::uint8_t> data(size + hevc::Rbsp::PADDING);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(random());
    data[0] &= 0x7f;
    return data;
}

std::string kind_name(hevc::SliceDataVerdict::Kind kind)
{
    switch (kind) {
    case hevc::SliceDataVerdict::Kind::sound:
        return "sound";
    case hevc::SliceDataVerdict::Kind::damaged:
        return "damaged";
    case hevc::SliceDataVerdict::Kind::not_checked:
        return "not checked";
    }
    return "?";
}


// What a coded picture's parameter sets say, and how many slice segments it has.
struct Sets {
    hevc::SequenceParameterSet sequence;
    hevc::PictureParameterSet picture;
    int segments = 0;

    // As the check keeps them, by id.
    hevc::ParameterSets by_id() const
    {
        hevc::ParameterSets sets;
        sets.sequences[static_cast<std::size_t>(sequence.id)] = sequence;
        sets.pictures[static_cast<std::size_t>(picture.id)] = picture;
        return sets;
    }
};

struct EncoderCase {
    const char* label;
    HeicFixture fixture;
    // What the parameter sets must say for the row to test what it means to.
    std::function<bool(const Sets&)> uses = [](const Sets&) { return true; };
};

Sets parameter_sets_of(const Units& units)
{
    Sets sets;
    for (const auto& unit : units) {
        const int type = (unit[0] >> 1) & 0x3f;
        const hevc::Rbsp rbsp(unit);
        if (type == 33)
            sets.sequence = hevc::read_sequence_parameter_set(rbsp.bytes());
        else if (type == 34)
            sets.picture = hevc::read_picture_parameter_set(rbsp.bytes());
        else if (type < 32)
            ++sets.segments;
    }
    return sets;
}

class EncoderSettings : public ::testing::TestWithParam<EncoderCase> {};

// Each row turns on coding tools that change the slice data's syntax or
// its contexts; a fault of the walk in any of them shows as a sound
// picture called damaged, and libavcodec's clean decode of the same
// picture says that it is sound.
TEST_P(EncoderSettings, EveryPictureIsSoundAndDecodes)
{
    const Units units = coded_picture_of(GetParam().fixture);
    EXPECT_TRUE(GetParam().uses(parameter_sets_of(units))) << "the encoder left the tool off";
    const hevc::SliceDataVerdict verdict = check(units);
    EXPECT_EQ(kind_name(verdict.kind), "sound") << verdict.words;
    HevcDecoder decoder;
    for (const auto& unit : units)
        decoder.add_nal(unit);
    EXPECT_NO_THROW(decoder.decode());
}

HeicFixture with(std::vector<std::pair<std::string, std::string>> x265, HeicFixture fixture = {})
{
    if (fixture.width == HeicFixture{}.width && fixture.height == HeicFixture{}.height) {
        // Partial blocks at the right and bottom edges.
        fixture.width = 328;
        fixture.height = 248;
    }
    fixture.x265 = std::move(x265);
    return fixture;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, EncoderSettings,
    ::testing::Values(
        EncoderCase{"wavefront", with({}), [](const Sets& s) { return s.picture.entropy_coding_sync; }},
        EncoderCase{"rows_without_wavefront", with({}, {.wavefront = false})},
        EncoderCase{"slices_and_wavefront", with({{"slices", "3"}}), [](const Sets& s) { return s.segments == 3; }},
        EncoderCase{"blocks_of_16", with({{"ctu", "16"}, {"min-cu-size", "8"}}),
                    [](const Sets& s) { return s.sequence.log2_ctb == 4; }},
        EncoderCase{"blocks_of_32_coding_units_of_16", with({{"ctu", "32"}, {"min-cu-size", "16"}}),
                    [](const Sets& s) { return s.sequence.log2_ctb == 5 && s.sequence.log2_min_cb == 4; }},
        EncoderCase{"deep_transform_trees", with({{"max-tu-size", "8"}, {"tu-intra-depth", "4"}}),
                    [](const Sets& s) { return s.sequence.log2_max_tb == 3; }},
        EncoderCase{"transform_skip", with({{"tskip", "1"}, {"rdoq-level", "0"}}),
                    [](const Sets& s) { return s.picture.transform_skip; }},
        EncoderCase{"lossless", with({{"lossless", "1"}}), [](const Sets& s) { return s.picture.transquant_bypass; }},
        EncoderCase{"some_blocks_lossless", with({{"cu-lossless", "1"}}),
                    [](const Sets& s) { return s.picture.transquant_bypass; }},
        EncoderCase{"no_sign_hiding", with({{"signhide", "0"}}),
                    [](const Sets& s) { return !s.picture.sign_data_hiding; }},
        EncoderCase{"scaling_lists", with({{"scaling-list", "default"}})},
        EncoderCase{"no_sample_adaptive_offset", with({{"sao", "0"}}),
                    [](const Sets& s) { return !s.sequence.sample_adaptive_offset; }},
        EncoderCase{"adaptive_qp_in_groups_of_8", with({{"aq-mode", "2"}, {"qg-size", "8"}}),
                    [](const Sets& s) { return s.picture.cu_qp_delta && s.picture.diff_cu_qp_delta_depth == 3; }},
        EncoderCase{"chroma_qp_offsets", with({{"cbqpoffs", "-4"}, {"crqpoffs", "3"}})},
        EncoderCase{"coarse", with({}, {.quality = 5})},
        EncoderCase{"near_lossless_levels", with({{"psy-rdoq", "0"}}, {.quality = 100})},
        EncoderCase{"chroma_422", with({}, {.chroma = "422"}),
                    [](const Sets& s) { return s.sequence.chroma_format_idc == 2; }},
        EncoderCase{"chroma_444", with({{"tu-intra-depth", "3"}}, {.chroma = "444"}),
                    [](const Sets& s) { return s.sequence.chroma_format_idc == 3; }},
        EncoderCase{"chroma_444_10_bit", with({}, {.kind = PixelKind::rgb10, .chroma = "444"}),
                    [](const Sets& s) { return s.sequence.chroma_format_idc == 3 && s.sequence.bit_depth_luma == 10; }},
        EncoderCase{"chroma_420_10_bit", with({}, {.kind = PixelKind::rgb10}),
                    [](const Sets& s) { return s.sequence.bit_depth_luma == 10; }},
        EncoderCase{"monochrome", with({}, {.kind = PixelKind::grey8}),
                    [](const Sets& s) { return s.sequence.chroma_format_idc == 0; }},
        EncoderCase{"large_picture", with({}, {.width = 1032, .height = 776, .wavefront = false})}),
    [](const auto& info) { return std::string(info.param.label); });

struct DamageCase {
    const char* label;
    std::function<void(Units&)> damage;
    // What the verdict's words hold; null for a picture that stays sound.
    const char* words;
};

// The last NAL unit of a single image is its slice.
std::vector<std::uint8_t>& slice_of(Units& units)
{
    return units.back();
}

class EndOfSliceData : public ::testing::TestWithParam<DamageCase> {};

// The rules at the end of the data, each broken alone.
TEST_P(EndOfSliceData, AreHeld)
{
    Units units = coded_picture_of({.width = 320, .height = 240});
    ASSERT_EQ(kind_name(check(units).kind), "sound");
    GetParam().damage(units);
    const hevc::SliceDataVerdict verdict = check(units);
    if (!GetParam().words) {
        EXPECT_EQ(kind_name(verdict.kind), "sound") << verdict.words;
        return;
    }
    EXPECT_EQ(kind_name(verdict.kind), "damaged");
    EXPECT_NE(verdict.words.find(GetParam().words), std::string::npos) << verdict.words;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfSliceData,
    ::testing::Values(DamageCase{"cabac_zero_words_may_follow",
                                 [](Units& u) {
                                     slice_of(u).insert(slice_of(u).end(), {0, 0, 3, 0, 0, 3});
                                 },
                                 nullptr},
                      DamageCase{"a_byte_more", [](Units& u) { slice_of(u).push_back(0x80); },
                                 "bytes of its NAL unit left over"},
                      DamageCase{"the_last_byte_gone", [](Units& u) { slice_of(u).pop_back(); }, "slice data"},
                      DamageCase{"the_stop_bit_gone",
                                 [](Units& u) {
                                     auto& last = slice_of(u).back();
                                     last = static_cast<std::uint8_t>(last & (last - 1));
                                     if (last == 0)
                                         slice_of(u).pop_back();
                                 },
                                 "slice data"},
                      DamageCase{"a_second_picture", [](Units& u) { u.push_back(slice_of(u)); }, "a second picture"},
                      DamageCase{"no_slice_beginning_the_picture",
                                 [](Units& u) {
                                     // first_slice_segment_in_pic_flag, the slice's first bit.
                                     slice_of(u)[2] &= 0x7f;
                                 },
                                 ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Bits written most significant first, and emulation prevention put back.
class BitWriter {
public:
    void bits(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bits_.push_back(((value >> i) & 1) != 0);
    }
    void ue(std::uint32_t value)
    {
        int length = 0;
        while ((value + 1) >> (length + 1))
            ++length;
        bits(0, length);
        bits(value + 1, length + 1);
    }
    std::size_t size() const { return bits_.size(); }
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> bytes((bits_.size() + 7) / 8);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i])
                bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        return bytes;
    }

private:
    std::vector<bool> bits_;
};

std::vector<std::uint8_t> with_emulation_prevention(const std::vector<std::uint8_t>& rbsp)
{
    std::vector<std::uint8_t> nal;
    int zeros = 0;
    for (const std::uint8_t byte : rbsp) {
        if (zeros == 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
}

// The picture's IDR slice made a clean random access (CRA) one: its header
// then carries a picture order count and an empty reference picture set,
// read as the standard has them, and its data stays as it was.
std::vector<std::uint8_t> as_clean_random_access(const std::vector<std::uint8_t>& idr, const Sets& sets)
{
    const hevc::Rbsp rbsp(idr);
    const auto bytes = rbsp.bytes();
    hevc::BitReader reader(bytes.subspan(2));
    reader.skip(2);  // first_slice_segment_in_pic_flag, no_output_of_prior_pics_flag
    reader.ue();     // slice_pic_parameter_set_id
    reader.skip(static_cast<std::size_t>(sets.picture.num_extra_slice_header_bits));
    reader.ue();  // slice_type
    if (sets.picture.output_flag_present)
        reader.skip(1);
    const std::size_t fields_end = reader.bit_position();

    const hevc::ParameterSets all = sets.by_id();
    const std::size_t data_offset = hevc::read_slice_segment_header(bytes, 20, all).data_offset;
    // The header's last one bit is its alignment bit.
    std::size_t alignment = (data_offset - 2) * 8 - 1;
    const auto bit_at = [&](std::size_t i) { return (bytes[2 + i / 8] >> (7 - i % 8)) & 1; };
    while (!bit_at(alignment))
        --alignment;

    BitWriter header;
    for (std::size_t i = 0; i < fields_end; ++i)
        header.bits(bit_at(i), 1);
    header.bits(0, sets.sequence.log2_max_poc_lsb);  // slice_pic_order_cnt_lsb
    header.bits(0, 1);                               // short_term_ref_pic_set_sps_flag
    if (!sets.sequence.short_term_set_sizes.empty())
        header.bits(0, 1);  // inter_ref_pic_set_prediction_flag
    header.ue(0);           // num_negative_pics
    header.ue(0);           // num_positive_pics
    if (sets.sequence.long_term_ref_pics_present) {
        if (sets.sequence.num_long_term_ref_pics > 0)
            header.ue(0);  // num_long_term_sps
        header.ue(0);      // num_long_term_pics
    }
    if (sets.sequence.temporal_mvp)
        header.bits(0, 1);  // slice_temporal_mvp_enabled_flag
    for (std::size_t i = fields_end; i < alignment; ++i)
        header.bits(bit_at(i), 1);
    header.bits(1, 1);
    while (header.size() % 8)
        header.bits(0, 1);

    std::vector<std::uint8_t> cra{static_cast<std::uint8_t>((21 << 1) | (bytes[0] & 0x81)), bytes[1]};
    const auto fields = header.bytes();
    cra.insert(cra.end(), fields.begin(), fields.end());
    cra.insert(cra.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data_offset), bytes.end());
    return with_emulation_prevention(cra);
}

// A random access picture other than IDR: the walk reads its longer header
// to the same slice data, and libavcodec decodes it to the same picture.
TEST(CleanRandomAccess, HeaderWithPictureOrderAndReferenceSetsIsRead)
{
    Units units = coded_picture_of({.width = 320, .height = 240, .wavefront = false});
    const Sets sets = parameter_sets_of(units);
    ASSERT_EQ((units.back()[0] >> 1) & 0x3f, 20) << "the fixture's slice is not IDR_N_LP";
    HevcDecoder decoder;
    for (const auto& unit : units)
        decoder.add_nal(unit);
    const AVFrame& idr_frame = decoder.decode();
    const std::vector<std::uint8_t> idr_luma(idr_frame.data[0],
                                             idr_frame.data[0] + idr_frame.linesize[0] * idr_frame.height);

    units.back() = as_clean_random_access(units.back(), sets);
    const hevc::SliceDataVerdict verdict = check(units);
    EXPECT_EQ(kind_name(verdict.kind), "sound") << verdict.words;
    HevcDecoder cra_decoder;
    for (const auto& unit : units)
        cra_decoder.add_nal(unit);
    const AVFrame& cra_frame = cra_decoder.decode();
    EXPECT_EQ(
        std::vector<std::uint8_t>(cra_frame.data[0], cra_frame.data[0] + cra_frame.linesize[0] * cra_frame.height),
        idr_luma);
}

// A wavefront substream must end where its entry point says, to the byte.
TEST(EntryPoints, ASubstreamEndingElsewhereIsDamage)
{
    const Units units = coded_picture_of({.width = 320, .height = 240});
    const Sets sets = parameter_sets_of(units);
    const hevc::ParameterSets all = sets.by_id();
    const hevc::Rbsp rbsp(units.back());
    const hevc::SliceSegmentHeader header =
        hevc::read_slice_segment_header(rbsp.bytes(), (units.back()[0] >> 1) & 0x3f, all);
    ASSERT_EQ(header.substream_sizes.size(), 3u) << "four rows of blocks, four substreams";
    for (const int moved : {0, -1, 1}) {
        SCOPED_TRACE(moved);
        hevc::SliceSegmentHeader changed = header;
        changed.substream_sizes[1] += static_cast<std::uint64_t>(moved);
        hevc::PictureWalk walk(sets.sequence, sets.picture);
        if (moved == 0) {
            EXPECT_NO_THROW(walk.walk_segment(changed, rbsp, units.back().size()));
            EXPECT_TRUE(walk.complete());
            continue;
        }
        try {
            walk.walk_segment(changed, rbsp, units.back().size());
            ADD_FAILURE() << "a substream that does not end at its entry point passed";
        } catch (const hevc::SyntaxDamage& damage) {
            // One byte short, the code runs into the next substream's.
            const std::string words = damage.what();
            EXPECT_TRUE(words.find(moved > 0 ? "where its entry point says" : "runs past the end of its data") !=
                        std::string::npos)
                << words;
        }
    }
}

// Bypass bins read several at a time, or read ahead and given back, are
// the same bins as read one by one, and leave the engine where one by one
// would.
TEST(CabacDecoder, BypassBinsTogetherOrGivenBackAreThoseOneByOne)
{
    std::mt19937 random(5);
    const auto data = random_code(random, 4096);
    hevc::CabacDecoder single;
    hevc::CabacDecoder grouped;
    single.start(data.data(), data.data() + 4096);
    grouped.start(data.data(), data.data() + 4096);
    hevc::Context a{};
    hevc::Context b{};
    for (int round = 0; round < 2000; ++round) {
        const int count = 1 + static_cast<int>(random() % 12);
        std::uint32_t one_by_one = 0;
        for (int i = 0; i < count; ++i)
            one_by_one = (one_by_one << 1) | static_cast<std::uint32_t>(single.bypass());
        std::uint32_t together = 0;
        if (round % 2) {
            together = grouped.bypass_bits(count);
        } else {
            // Eight ahead, the rest given back.
            const std::uint32_t ahead = grouped.bypass_bits(count + 8);
            grouped.give_back(ahead & 0xff, 8);
            together = ahead >> 8;
        }
        ASSERT_EQ(together, one_by_one) << "round " << round;
        // A context bin between keeps both engines' ranges and offsets in step.
        ASSERT_EQ(grouped.decode(b), single.decode(a)) << "round " << round;
    }
}

// Bins read ahead run on past the end of the data into its padding; those
// given back leave the engine where one by one would, up to its last bit.
TEST(CabacDecoder, BypassBinsReadAheadPastTheEndAreThoseOneByOne)
{
    std::mt19937 random(7);
    constexpr std::size_t SIZE = 64;
    const auto data = random_code(random, SIZE);
    // The engine's first 9 bits and the bypass bins after them fill the data.
    const int available = 8 * static_cast<int>(SIZE) - 9;
    for (int wanted = available - 60; wanted <= available; ++wanted) {
        hevc::CabacDecoder single;
        hevc::CabacDecoder ahead;
        single.start(data.data(), data.data() + SIZE);
        ahead.start(data.data(), data.data() + SIZE);
        for (int taken = 0; taken < wanted;) {
            const int kept = std::min(wanted - taken, 1 + static_cast<int>(random() % 48));
            std::uint64_t one_by_one = 0;
            for (int i = 0; i < kept; ++i)
                one_by_one = (one_by_one << 1) | static_cast<std::uint64_t>(single.bypass());
            std::uint64_t bins = 0;
            ASSERT_NO_THROW(bins = ahead.bypass_ahead(48)) << wanted << " bins, " << taken << " taken";
            ahead.give_back(bins & ((std::uint64_t{1} << (48 - kept)) - 1), 48 - kept);
            ASSERT_EQ(bins >> (48 - kept), one_by_one) << wanted << " bins, " << taken << " taken";
            taken += kept;
        }
        EXPECT_EQ(ahead.bypass_ahead(1), static_cast<std::uint64_t>(single.bypass())) << wanted << " bins";
    }
}

// The engine holds the state of the last bin's context: a context set
// anew before a start, as a slice or a wavefront row sets them, is the one
// the next bin reads.
TEST(CabacDecoder, ContextsSetBeforeAStartAreThoseItDecodesWith)
{
    std::mt19937 random(11);
    const auto data = random_code(random, 256);
    for (std::uint16_t state = 0; state < 128; state += 9) {
        hevc::CabacDecoder engine;
        hevc::Context context{};
        engine.start(data.data(), data.data() + 256);
        for (int i = 0; i < 20; ++i)
            engine.decode(context);
        engine.start(data.data(), data.data() + 256);
        context.value = state;
        hevc::CabacDecoder fresh;
        hevc::Context fresh_context{state};
        fresh.start(data.data(), data.data() + 256);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(engine.decode(context), fresh.decode(fresh_context)) << "state " << state << ", bin " << i;
        EXPECT_EQ(context.value, fresh_context.value);
    }
}

TEST(Rbsp, TakesOutEmulationPreventionAndMapsPositions)
{
    struct Row {
        std::vector<std::uint8_t> nal;
        std::vector<std::uint8_t> rbsp;
    };
    const Row rows[] = {
        {{0x40, 0x01, 0x00, 0x00, 0x03, 0x01}, {0x40, 0x01, 0x00, 0x00, 0x01}},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
        {{0x00, 0x03, 0x00, 0x00, 0x02}, {0x00, 0x03, 0x00, 0x00, 0x02}},
        {{0x00, 0x00, 0x03}, {0x00, 0x00}},
    };
    for (const Row& row : rows) {
        const hevc::Rbsp rbsp(row.nal);
        EXPECT_EQ(std::vector<std::uint8_t>(rbsp.bytes().begin(), rbsp.bytes().end()), row.rbsp);
    }
    const hevc::Rbsp rbsp(rows[1].nal);
    // RBSP bytes 2 and 3 lie past the first removed byte, in the NAL unit at 3 and 4.
    EXPECT_EQ(rbsp.to_nal_position(2), 3u);
    EXPECT_EQ(rbsp.from_nal_position(4), 3u);
    EXPECT_EQ(rbsp.from_nal_position(6), 4u);
}

}  // namespace
