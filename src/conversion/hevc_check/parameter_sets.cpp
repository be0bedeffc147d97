/*
 * Walks the bits of HEVC sequence and picture parameter sets from front to back, keeping the
 * values that bear on slice data and stepping over the others. Fields have no offsets of their
 * own: whether and where one is coded depends on those before it, so even an unused field must be
 * read in its place. Values that bound a loop or a block size go through expect_syntax before they
 * are used. Two outcomes are kept apart: syntax that breaks the rules is rejected there, while
 * legal features the check does not follow are noted in not_checked. A set read in full must end
 * at its stop bit, which shows that no step was lost on the way.
 */
#include "conversion/hevc_check/parameter_sets.h"

#include <algorithm>

namespace conversion::hevc {

namespace {

// Takes a count the caller has already limited to 6, so both arrays of 8 have room. The general
// part is always coded; each lower sub-layer adds a profile, a level, both or neither.
void skip_profile_tier_level(BitReader& reader, int sub_layers_minus1)
{
    // The general profile, its flags and the level: 96 bits.
    reader.skip(96);
    // The presence flags of all sub-layers come before the first sub-layer's data, so they have to
    // be remembered between the two loops.
    bool profile_present[8] = {};
    bool level_present[8] = {};
    for (int i = 0; i < sub_layers_minus1; ++i) {
        profile_present[i] = reader.flag();
        level_present[i] = reader.flag();
    }
    // The flag pairs are filled up to eight, but only if there is a pair at all. With two
    // sub-layers below the top, 4 bits of flags are followed by 2 * (8 - 2) = 12 bits of filling,
    // 16 together.
    if (sub_layers_minus1 > 0)
        reader.skip(2 * static_cast<std::size_t>(8 - sub_layers_minus1));
    for (int i = 0; i < sub_layers_minus1; ++i) {
        // A sub-layer's 88 bits of profile and 8 bits of level have the same layout as the 96
        // general bits, but each part may be missing by itself.
        if (profile_present[i])
            reader.skip(88);
        if (level_present[i])
            reader.skip(8);
    }
}

// Used for the lists of both kinds of parameter set, which share one syntax. The coefficients are
// dropped, since they scale the residual and do not change how slice data is parsed.
void skip_scaling_list_data(BitReader& reader)
{
    for (int size_id = 0; size_id < 4; ++size_id) {
        // The largest size has just two lists, numbered 0 and 3, and the other sizes have six
        // each: 6 + 6 + 6 + 2 = 20 lists in all.
        for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
            // A flag of zero means the list is copied from another one or from the defaults, so no
            // coefficients follow.
            if (!reader.flag()) {
                reader.ue();  // scaling_list_pred_matrix_id_delta
                continue;
            }
            // At most 64 coefficients are coded, as larger matrices are scaled up from 8x8: size 0
            // gives 1 << 4 = 16, size 1 gives 64, and size 2 would give 256 but is cut to 64.
            const int coefficients = std::min(64, 1 << (4 + (size_id << 1)));
            // The two scaled-up sizes code their DC coefficient separately, ahead of the list.
            if (size_id > 1)
                reader.se();
            for (int i = 0; i < coefficients; ++i)
                reader.se();
        }
    }
}

// Each buffer entry is a bit rate and a size, a second such pair when sub-picture parameters are
// present, and a closing flag. Passing the wrong `sub_pictures` would put all later fields out of
// step.
void skip_sub_layer_hrd_parameters(BitReader& reader, int cpb_count, bool sub_pictures)
{
    for (int i = 0; i < cpb_count; ++i) {
        reader.ue();
        reader.ue();
        if (sub_pictures) {
            reader.ue();
            reader.ue();
        }
        reader.flag();
    }
}

// Reads the form that begins with the common fields, as a sequence's VUI has it. The common part
// decides what the tables of each sub-layer look like, so its three flags are kept until the end.
void skip_hrd_parameters(BitReader& reader, int sub_layers_minus1)
{
    const bool nal = reader.flag();
    const bool vcl = reader.flag();
    bool sub_pictures = false;
    if (nal || vcl) {
        sub_pictures = reader.flag();
        if (sub_pictures)
            reader.skip(8 + 5 + 1 + 5);
        reader.skip(4 + 4);
        if (sub_pictures)
            reader.skip(4);
        reader.skip(5 + 5 + 5);
    }
    for (int i = 0; i <= sub_layers_minus1; ++i) {
        const bool fixed_general = reader.flag();
        // The second flag is in the stream only when the first is zero, and counts as one
        // otherwise. The short circuit keeps the reader from taking a bit that is not there.
        const bool fixed_within = fixed_general || reader.flag();
        bool low_delay = false;
        if (fixed_within)
            reader.ue();
        else
            low_delay = reader.flag();
        // With low delay no count is coded and one entry is meant; otherwise the coded number is
        // one less than the count.
        int cpb_count = 1;
        if (!low_delay) {
            const std::uint32_t minus1 = reader.ue();
            // Checked before the cast and the addition, which limits the loops over the entries to
            // 32 rounds.
            expect_syntax(minus1 < 32, "an HRD's cpb_cnt_minus1 is out of range");
            cpb_count = static_cast<int>(minus1) + 1;
        }
        // The NAL and VCL tables are separate and follow one another in this order, both with the
        // same number of entries.
        if (nal)
            skip_sub_layer_hrd_parameters(reader, cpb_count, sub_pictures);
        if (vcl)
            skip_sub_layer_hrd_parameters(reader, cpb_count, sub_pictures);
    }
}

// None of these display and timing hints is kept, but the sequence's extension flags lie behind
// them, so their exact length matters.
void skip_vui_parameters(BitReader& reader, int sub_layers_minus1)
{
    if (reader.flag()) {  // aspect_ratio_info_present_flag
        // The value 255 stands for an aspect ratio written out, as two 16-bit numbers; other
        // values are table entries with nothing after them.
        if (reader.bits(8) == 255)
            reader.skip(32);
    }
    if (reader.flag())  // overscan_info_present_flag
        reader.flag();
    if (reader.flag()) {  // video_signal_type_present_flag
        // Three bits of video format and the full-range flag, then a flag for the three bytes of
        // colour description.
        reader.skip(4);
        if (reader.flag())
            reader.skip(24);
    }
    if (reader.flag()) {  // chroma_loc_info_present_flag
        reader.ue();
        reader.ue();
    }
    reader.skip(3);       // neutral_chroma, field_seq, frame_field_info
    if (reader.flag()) {  // default_display_window_flag
        for (int i = 0; i < 4; ++i)
            reader.ue();
    }
    if (reader.flag()) {  // vui_timing_info_present_flag
        // Two 32-bit numbers, the tick's units and the time scale.
        reader.skip(64);
        if (reader.flag())
            reader.ue();
        if (reader.flag())
            skip_hrd_parameters(reader, sub_layers_minus1);
    }
    if (reader.flag()) {  // bitstream_restriction_flag
        reader.skip(3);
        for (int i = 0; i < 5; ++i)
            reader.ue();
    }
}

// A set read to its stop bit: anything else means the reading lost step
// with the set, and nothing read from it can be trusted.
void expect_trailing_bits(const BitReader& reader)
{
    expect_syntax(!reader.more_rbsp_data(), "a parameter set holds more than the check reads of it");
}

}  // namespace

// Returns how many entries the set keeps, which later sets need to know how many flags to read.
// `sizes` holds the counts of the sets already read. An `index` equal to `set_count` means a set
// written in a slice header rather than in the sequence.
int read_short_term_ref_pic_set(BitReader& reader, int index, int set_count, const std::vector<int>& sizes)
{
    // The first set has no earlier one to predict from, so its flag is not coded and must not be
    // read.
    const bool predicted = index != 0 && reader.flag();
    if (predicted) {
        std::uint32_t delta_index_minus1 = 0;
        // Within the sequence a set predicts from the one just before it; a slice header's set may
        // name one further back.
        if (index == set_count)
            delta_index_minus1 = reader.ue();
        // Keeps the reference from going below zero. For index 3, a delta of 0 gives set 2 and a
        // delta of 2 gives set 0, while 3 is refused.
        expect_syntax(delta_index_minus1 < static_cast<std::uint32_t>(index),
                      "a reference picture set predicts from one not there");
        const int reference = index - static_cast<int>(delta_index_minus1) - 1;
        reader.flag();  // delta_rps_sign
        reader.ue();    // abs_delta_rps_minus1
        int pictures = 0;
        // One round more than the reference has pictures, because the reference's own position is
        // a candidate too.
        for (int j = 0; j <= sizes.at(static_cast<std::size_t>(reference)); ++j) {
            const bool used = reader.flag();
            // The second flag is coded only if the first is zero, and a picture is dropped when
            // both are. For a reference of two pictures, the bits 1, 01, 00 make three rounds and
            // a result of 2.
            if (used || reader.flag())
                ++pictures;
        }
        return pictures;
    }
    const std::uint32_t negative = reader.ue();
    const std::uint32_t positive = reader.ue();
    // Each number is limited before they are added, so the loop below makes at most 32 rounds.
    expect_syntax(negative <= 16 && positive <= 16, "a reference picture set holds too many pictures");
    for (std::uint32_t i = 0; i < negative + positive; ++i) {
        reader.ue();
        reader.flag();
    }
    return static_cast<int>(negative + positive);
}

// Expects the NAL unit with its emulation prevention bytes already removed. Returns early, with
// not_checked set, when an extension follows whose length is not known here.
SequenceParameterSet read_sequence_parameter_set(std::span<const std::uint8_t> rbsp)
{
    // The two bytes of NAL unit header first.
    expect_syntax(rbsp.size() > 2, "a sequence parameter set is empty");
    BitReader reader(rbsp.subspan(2));
    SequenceParameterSet sps;
    reader.skip(4);  // sps_video_parameter_set_id
    const int sub_layers_minus1 = static_cast<int>(reader.bits(3));
    // Three bits can hold 7, which the standard does not allow.
    expect_syntax(sub_layers_minus1 <= 6, "sps_max_sub_layers_minus1 is out of range");
    reader.flag();
    skip_profile_tier_level(reader, sub_layers_minus1);
    const std::uint32_t id = reader.ue();
    expect_syntax(id <= 15, "sps_seq_parameter_set_id is out of range");
    sps.id = static_cast<int>(id);
    const std::uint32_t chroma = reader.ue();
    expect_syntax(chroma <= 3, "chroma_format_idc is out of range");
    sps.chroma_format_idc = static_cast<int>(chroma);
    // The flag is coded for 4:4:4 alone, the one format in which all three planes have the same
    // size.
    if (chroma == 3)
        sps.separate_colour_plane = reader.flag();
    const std::uint32_t width = reader.ue();
    const std::uint32_t height = reader.ue();
    expect_syntax(width > 0 && height > 0 && width <= 65536 && height <= 65536, "the picture size is out of range");
    sps.width = static_cast<int>(width);
    sps.height = static_cast<int>(height);
    // The four window offsets crop the output and leave the coded size, which the slice data
    // covers, as it is.
    if (reader.flag()) {  // conformance_window_flag
        for (int i = 0; i < 4; ++i)
            reader.ue();
    }
    const std::uint32_t luma_minus8 = reader.ue();
    const std::uint32_t chroma_minus8 = reader.ue();
    expect_syntax(luma_minus8 <= 8 && chroma_minus8 <= 8, "a bit depth is out of range");
    sps.bit_depth_luma = static_cast<int>(luma_minus8) + 8;
    sps.bit_depth_chroma = static_cast<int>(chroma_minus8) + 8;
    // Kept as a bit count from 4 to 16, since picture order values further on are fields of just
    // this width.
    const std::uint32_t poc_lsb_minus4 = reader.ue();
    expect_syntax(poc_lsb_minus4 <= 12, "log2_max_pic_order_cnt_lsb_minus4 is out of range");
    sps.log2_max_poc_lsb = static_cast<int>(poc_lsb_minus4) + 4;
    const bool ordering_for_each = reader.flag();
    // Without the flag, one triple is coded and stands for all sub-layers. With sub_layers_minus1
    // at 2 the loop makes three rounds if the flag is set, else one.
    for (int i = ordering_for_each ? 0 : sub_layers_minus1; i <= sub_layers_minus1; ++i) {
        reader.ue();
        reader.ue();
        reader.ue();
    }
    const std::uint32_t min_cb_minus3 = reader.ue();
    const std::uint32_t cb_range = reader.ue();
    const std::uint32_t min_tb_minus2 = reader.ue();
    const std::uint32_t tb_range = reader.ue();
    // The limits apply to the raw values, so that the sums below stay small.
    expect_syntax(min_cb_minus3 <= 3 && cb_range <= 3 && min_tb_minus2 <= 3 && tb_range <= 3,
                  "a block size of the sequence is out of range");
    // Sizes are held as powers of two. A min_cb_minus3 of 0 and a cb_range of 3 give log2 sizes 3
    // and 6: coding blocks from 8x8 up to tree blocks of 64x64.
    sps.log2_min_cb = static_cast<int>(min_cb_minus3) + 3;
    sps.log2_ctb = sps.log2_min_cb + static_cast<int>(cb_range);
    sps.log2_min_tb = static_cast<int>(min_tb_minus2) + 2;
    sps.log2_max_tb = sps.log2_min_tb + static_cast<int>(tb_range);
    // Tree blocks are 16 to 64 samples wide. The smallest transform must be smaller than the
    // smallest coding block, and the largest may exceed neither the tree block nor 32 samples,
    // hence the 5.
    expect_syntax(sps.log2_ctb >= 4 && sps.log2_ctb <= 6 && sps.log2_min_tb < sps.log2_min_cb &&
                      sps.log2_max_tb <= std::min(sps.log2_ctb, 5),
                  "the block sizes of the sequence do not fit together");
    // The coded size must be whole blocks, with the window cutting off the surplus. A height of
    // 1080 passes with blocks of 8 but not of 16, where 1088 would be coded.
    expect_syntax(sps.width % (1 << sps.log2_min_cb) == 0 && sps.height % (1 << sps.log2_min_cb) == 0,
                  "the picture size is not a whole number of coding blocks");
    reader.ue();  // max_transform_hierarchy_depth_inter
    const std::uint32_t depth_intra = reader.ue();
    // There can be no more splits than steps from the tree block down to the smallest transform:
    // with 64 and 4 samples, 6 - 2 = 4.
    expect_syntax(depth_intra <= static_cast<std::uint32_t>(sps.log2_ctb - sps.log2_min_tb),
                  "max_transform_hierarchy_depth_intra is out of range");
    sps.max_transform_hierarchy_depth_intra = static_cast<int>(depth_intra);
    // The second flag exists only when the first is one, so the order and the short circuit follow
    // the syntax. Enabled lists without data are the default ones.
    if (reader.flag() && reader.flag())  // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
        skip_scaling_list_data(reader);
    reader.flag();  // amp_enabled_flag
    sps.sample_adaptive_offset = reader.flag();
    sps.pcm = reader.flag();
    if (sps.pcm) {
        reader.skip(8);  // the samples' bit depths
        const std::uint32_t min_minus3 = reader.ue();
        const std::uint32_t range = reader.ue();
        expect_syntax(min_minus3 <= 2 && min_minus3 + range <= 2, "a PCM block size is out of range");
        sps.log2_min_pcm_cb = static_cast<int>(min_minus3) + 3;
        sps.log2_max_pcm_cb = sps.log2_min_pcm_cb + static_cast<int>(range);
        reader.flag();  // pcm_loop_filter_disabled_flag
    }
    const std::uint32_t sets = reader.ue();
    expect_syntax(sets <= 64, "num_short_term_ref_pic_sets is out of range");
    // Each call sees the counts of exactly the sets before it, because the new count is appended
    // after the call returns.
    for (std::uint32_t i = 0; i < sets; ++i)
        sps.short_term_set_sizes.push_back(
            read_short_term_ref_pic_set(reader, static_cast<int>(i), static_cast<int>(sets), sps.short_term_set_sizes));
    sps.long_term_ref_pics_present = reader.flag();
    if (sps.long_term_ref_pics_present) {
        const std::uint32_t count = reader.ue();
        expect_syntax(count <= 32, "num_long_term_ref_pics_sps is out of range");
        sps.num_long_term_ref_pics = static_cast<int>(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            reader.skip(static_cast<std::size_t>(sps.log2_max_poc_lsb));
            reader.flag();
        }
    }
    sps.temporal_mvp = reader.flag();
    reader.flag();  // strong_intra_smoothing_enabled_flag
    if (reader.flag())
        skip_vui_parameters(reader, sub_layers_minus1);
    if (reader.flag()) {  // sps_extension_present_flag
        const bool range = reader.flag();
        // Multilayer, 3D and screen content, then four bits for the future.
        const bool others = reader.bits(3) != 0;
        const bool more = reader.bits(4) != 0;
        // Of the range extension: transform_skip_rotation_enabled_flag,
        // transform_skip_context_enabled_flag, implicit_rdpcm_enabled_flag,
        // explicit_rdpcm_enabled_flag, extended_precision_processing_flag,
        // intra_smoothing_disabled_flag, high_precision_offsets_enabled_flag,
        // persistent_rice_adaptation_enabled_flag and
        // cabac_bypass_alignment_enabled_flag. Those that change the intra
        // slice data's syntax are the second, third, fifth, eighth and ninth;
        // no encoder at hand writes them, so the check does not claim to
        // follow them.
        const std::uint32_t tools = range ? reader.bits(9) : 0;
        // The first flag read is the highest of the nine bits, so the mask's ones from the left
        // are flags 2, 3, 5, 8 and 9. The other four leave the check possible.
        if (tools & 0b011010011)
            sps.not_checked = "the sequence uses coding tools of the range extension the check does not follow";
        // The data of these extensions comes next and is not parsed, so the stop bit cannot be
        // looked for. The fields read up to here remain filled in.
        if (others || more) {
            sps.not_checked = "the sequence uses an extension the check does not follow";
            return sps;
        }
    }
    expect_trailing_bits(reader);
    if (sps.separate_colour_plane)
        sps.not_checked = "the picture's colour planes are coded apart";
    return sps;
}

// Read without its sequence parameter set, which is known here by id alone. Limits that depend on
// the sequence can therefore be tested only at their widest.
PictureParameterSet read_picture_parameter_set(std::span<const std::uint8_t> rbsp)
{
    expect_syntax(rbsp.size() > 2, "a picture parameter set is empty");
    BitReader reader(rbsp.subspan(2));
    PictureParameterSet pps;
    const std::uint32_t id = reader.ue();
    const std::uint32_t sps_id = reader.ue();
    expect_syntax(id <= 63 && sps_id <= 15, "a picture parameter set's id is out of range");
    pps.id = static_cast<int>(id);
    pps.sps_id = static_cast<int>(sps_id);
    pps.dependent_slice_segments = reader.flag();
    pps.output_flag_present = reader.flag();
    pps.num_extra_slice_header_bits = static_cast<int>(reader.bits(3));
    pps.sign_data_hiding = reader.flag();
    reader.flag();  // cabac_init_present_flag: inter slices only
    reader.ue();
    reader.ue();
    pps.init_qp_minus26 = reader.se();
    // The lower limit grows by 6 for each bit of luma depth above 8. As the depth is not known
    // here, the 48 allows for 16 bits: 6 * (16 - 8).
    expect_syntax(pps.init_qp_minus26 >= -(26 + 48) && pps.init_qp_minus26 <= 25, "init_qp_minus26 is out of range");
    reader.flag();  // constrained_intra_pred_flag
    pps.transform_skip = reader.flag();
    pps.cu_qp_delta = reader.flag();
    if (pps.cu_qp_delta) {
        const std::uint32_t depth = reader.ue();
        // Three halvings lead from the largest tree block, 64, to the smallest coding block, 8.
        expect_syntax(depth <= 3, "diff_cu_qp_delta_depth is out of range");
        pps.diff_cu_qp_delta_depth = static_cast<int>(depth);
    }
    reader.se();
    reader.se();
    pps.slice_chroma_qp_offsets_present = reader.flag();
    reader.flag();  // weighted_pred_flag
    reader.flag();  // weighted_bipred_flag
    pps.transquant_bypass = reader.flag();
    const bool tiles = reader.flag();
    pps.entropy_coding_sync = reader.flag();
    if (tiles) {
        const std::uint32_t columns = reader.ue();
        const std::uint32_t rows = reader.ue();
        // Both numbers are coded as one less than the count, so this allows up to 64 columns and
        // 64 rows.
        expect_syntax(columns < 64 && rows < 64, "the picture has too many tiles");
        if (!reader.flag()) {  // uniform_spacing_flag
            // The last column and the last row are not coded, since the picture size gives them.
            // Three columns by two rows arrive as 2 and 1, and three sizes follow.
            for (std::uint32_t i = 0; i < columns + rows; ++i)
                reader.ue();
        }
        reader.flag();  // loop_filter_across_tiles_enabled_flag
        // No encoder at hand writes tiles, so the check does not claim to
        // follow them.
        pps.not_checked = "the picture is coded in tiles, which the check does not follow";
    }
    pps.loop_filter_across_slices = reader.flag();
    if (reader.flag()) {  // deblocking_filter_control_present_flag
        pps.deblocking_filter_override = reader.flag();
        pps.deblocking_filter_disabled = reader.flag();
        // The two filter offsets are coded only while the filter is on.
        if (!pps.deblocking_filter_disabled) {
            reader.se();
            reader.se();
        }
    }
    if (reader.flag())
        skip_scaling_list_data(reader);
    reader.flag();  // lists_modification_present_flag
    reader.ue();    // log2_parallel_merge_level_minus2
    pps.slice_segment_header_extension = reader.flag();
    if (reader.flag()) {  // pps_extension_present_flag
        const bool range = reader.flag();
        // Multilayer, 3D and screen content, then four bits for the future.
        const bool others = reader.bits(3) != 0;
        const bool more = reader.bits(4) != 0;
        if (range) {
            // The size field depends on a flag read much earlier in the set; without transform
            // skip it is absent and the default stays.
            if (pps.transform_skip) {
                const std::uint32_t size_minus2 = reader.ue();
                expect_syntax(size_minus2 <= 3, "log2_max_transform_skip_block_size_minus2 is out of range");
                pps.log2_max_transform_skip_size = static_cast<int>(size_minus2) + 2;
            }
            const bool cross_component = reader.flag();
            const bool chroma_qp_offset_list = reader.flag();
            if (cross_component || chroma_qp_offset_list) {
                // Both change the syntax, and no encoder at hand writes them.
                pps.not_checked = "the picture uses coding tools of the range extension the check does not follow";
                // An offset list would bring further fields that are not read here, so the reading
                // stops before the stop bit is tested.
                return pps;
            }
            reader.ue();  // log2_sao_offset_scale_luma
            reader.ue();  // log2_sao_offset_scale_chroma
        }
        // Tested after the range extension, whose fields come first in the stream, and before the
        // stop bit, which lies behind data that is not parsed.
        if (others || more) {
            pps.not_checked = "the picture uses an extension the check does not follow";
            return pps;
        }
    }
    expect_trailing_bits(reader);
    return pps;
}

}  // namespace conversion::hevc
