/*
 * Reads an HEVC slice segment header bit by bit, keeping the few values that SliceSegmentHeader
 * holds and stepping over the rest, because a field can only be found once the ones before it are
 * consumed. The slice names its picture parameter set, which names the sequence parameter set, and
 * the two decide which optional fields are present. Values that break the syntax go to
 * expect_syntax(), while parameter sets that could not be read and features that are not followed
 * throw NotChecked. Past the slice type only intra slices remain, so the fields of predicted
 * slices are not read.
 */
#include "conversion/hevc_check/slice_header.h"

namespace conversion::hevc {

namespace {

// The smallest number of bits that can tell `value` choices apart: 1 gives 0, 5 gives 3 and 8
// gives 3. The shift limits it to values up to 2^30.
int ceil_log2(int value)
{
    int bits = 0;
    while ((1 << bits) < value)
        ++bits;
    return bits;
}

constexpr int IDR_W_RADL = 19;
constexpr int IDR_N_LP = 20;
constexpr int FIRST_IRAP = 16;
constexpr int LAST_IRAP = 23;
constexpr std::uint32_t SLICE_I = 2;

// Intra slices of pictures other than IDR still carry these fields. Nothing in them is kept, but
// one bit too many or too few here would garble the SAO flags and the QP that follow.
void skip_reference_pictures(BitReader& reader, const SequenceParameterSet& sps)
{
    reader.skip(static_cast<std::size_t>(sps.log2_max_poc_lsb));  // slice_pic_order_cnt_lsb
    const int sets = static_cast<int>(sps.short_term_set_sizes.size());
    if (!reader.flag()) {  // short_term_ref_pic_set_sps_flag
        // The slice's own set counts as one more after the sequence's, so its index equals their
        // number.
        read_short_term_ref_pic_set(reader, sets, sets, sps.short_term_set_sizes);
    } else {
        expect_syntax(sets > 0, "a slice refers to the sequence's reference picture sets, and it has none");
        // A single set needs no index, and none is coded. With 5 sets the index takes 3 bits,
        // which can also say 5 to 7, hence the range check.
        if (sets > 1)
            expect_syntax(reader.bits(ceil_log2(sets)) < static_cast<std::uint32_t>(sets),
                          "short_term_ref_pic_set_idx is out of range");
    }
    if (sps.long_term_ref_pics_present) {
        std::uint32_t from_sequence = 0;
        if (sps.num_long_term_ref_pics > 0) {
            from_sequence = reader.ue();
            expect_syntax(from_sequence <= static_cast<std::uint32_t>(sps.num_long_term_ref_pics),
                          "num_long_term_sps is out of range");
        }
        const std::uint32_t own = reader.ue();
        // `own` is bounded by itself first, so that the unsigned sum cannot wrap round to a small
        // number.
        expect_syntax(own <= 32 && from_sequence + own <= 32, "a slice has too many long-term pictures");
        // Entries picked from the sequence's list come first, as an index that is coded only when
        // there is a choice; the slice's own follow with their order count bits and a flag. Both
        // kinds end in the optional MSB part.
        for (std::uint32_t i = 0; i < from_sequence + own; ++i) {
            if (i < from_sequence) {
                if (sps.num_long_term_ref_pics > 1)
                    reader.bits(ceil_log2(sps.num_long_term_ref_pics));
            } else {
                reader.skip(static_cast<std::size_t>(sps.log2_max_poc_lsb));
                reader.flag();
            }
            if (reader.flag())  // delta_poc_msb_present_flag
                reader.ue();
        }
    }
    if (sps.temporal_mvp)
        reader.flag();
}

}  // namespace

SliceSegmentHeader read_slice_segment_header(std::span<const std::uint8_t> rbsp, int nal_unit_type,
                                             const ParameterSets& sets)
{
    // The first two bytes are the NAL unit header, which the reader skips; at least one byte has
    // to follow.
    expect_syntax(rbsp.size() > 2, "a slice segment is empty");
    BitReader reader(rbsp.subspan(2));
    SliceSegmentHeader header;
    header.first_in_picture = reader.flag();
    if (nal_unit_type >= FIRST_IRAP && nal_unit_type <= LAST_IRAP)
        reader.flag();  // no_output_of_prior_pics_flag
    const std::uint32_t pps_id = reader.ue();
    // This bound also keeps the id inside the 64 entries of `sets.pictures`.
    expect_syntax(pps_id <= 63, "slice_pic_parameter_set_id is out of range");
    header.pps_id = static_cast<int>(pps_id);
    const auto& pps = sets.pictures[pps_id];
    if (!pps)
        throw NotChecked("a slice refers to a picture parameter set the check could not read");
    const auto& sps = sets.sequences[static_cast<std::size_t>(pps->sps_id)];
    if (!sps)
        throw NotChecked("a slice refers to a sequence parameter set the check could not read");
    if (!sps->not_checked.empty())
        throw NotChecked(sps->not_checked);
    if (!pps->not_checked.empty())
        throw NotChecked(pps->not_checked);

    // 1920x1080 in blocks of 64 is 30 x 17 = 510 blocks: the address takes 9 bits, and 510 and 511
    // are refused. The first slice codes no address and keeps 0.
    const int blocks = sps->width_in_ctbs() * sps->height_in_ctbs();
    if (!header.first_in_picture) {
        if (pps->dependent_slice_segments && reader.flag())
            throw NotChecked("the picture has dependent slice segments, which the check does not follow");
        header.address = static_cast<int>(reader.bits(ceil_log2(blocks)));
        expect_syntax(header.address < blocks, "slice_segment_address is past the picture's last block");
    }
    reader.skip(static_cast<std::size_t>(pps->num_extra_slice_header_bits));
    const std::uint32_t slice_type = reader.ue();
    expect_syntax(slice_type <= 2, "slice_type is out of range");
    const bool random_access = nal_unit_type >= FIRST_IRAP && nal_unit_type <= LAST_IRAP;
    // Tested before the NotChecked below, so that a predicted slice in a random access picture
    // counts as damage and not as something merely unsupported.
    expect_syntax(slice_type == SLICE_I || !random_access, "a random access picture has a predicted slice");
    if (slice_type != SLICE_I)
        throw NotChecked("the picture is predicted from others");
    if (pps->output_flag_present)
        reader.flag();
    if (nal_unit_type != IDR_W_RADL && nal_unit_type != IDR_N_LP)
        skip_reference_pictures(reader, *sps);
    if (sps->sample_adaptive_offset) {
        header.sao_luma = reader.flag();
        // Without chroma arrays the flag is not coded, and sao_chroma stays false.
        if (sps->chroma_array_type() != 0)
            header.sao_chroma = reader.flag();
    }
    const std::int32_t qp_delta = reader.se();
    // An init_qp_minus26 of 4 and a delta of -2 give 28. Each luma bit beyond 8 lowers the minimum
    // by 6, so 10-bit video may go down to -12.
    header.slice_qp = 26 + pps->init_qp_minus26 + qp_delta;
    expect_syntax(header.slice_qp >= -6 * (sps->bit_depth_luma - 8) && header.slice_qp <= 51,
                  "the slice's QP is out of range");
    if (pps->slice_chroma_qp_offsets_present) {
        reader.se();
        reader.se();
    }
    // The picture parameter set's choice holds unless the slice overrides it; the two filter
    // offsets are coded only when the override leaves deblocking on.
    bool deblocking_disabled = pps->deblocking_filter_disabled;
    if (pps->deblocking_filter_override && reader.flag()) {
        deblocking_disabled = reader.flag();
        if (!deblocking_disabled) {
            reader.se();
            reader.se();
        }
    }
    // The flag is coded only if some in-loop filter runs on this slice, which is why the SAO and
    // deblocking results are needed here.
    if (pps->loop_filter_across_slices && (header.sao_luma || header.sao_chroma || !deblocking_disabled))
        reader.flag();
    if (pps->entropy_coding_sync) {
        const std::uint32_t entry_points = reader.ue();
        // Each block row after the first can add one entry point, so a picture of 17 rows has at
        // most 16.
        expect_syntax(entry_points < static_cast<std::uint32_t>(sps->height_in_ctbs()),
                      "num_entry_point_offsets is out of range");
        if (entry_points > 0) {
            const std::uint32_t length = reader.ue() + 1;
            expect_syntax(length <= 32, "offset_len_minus1 is out of range");
            // Sizes are coded minus one. Widening to 64 bits before adding 1 keeps a 32-bit field
            // of all ones from becoming 0.
            for (std::uint32_t i = 0; i < entry_points; ++i)
                header.substream_sizes.push_back(std::uint64_t{reader.bits(static_cast<int>(length))} + 1);
        }
    }
    if (pps->slice_segment_header_extension) {
        const std::uint32_t length = reader.ue();
        expect_syntax(length <= 256, "slice_segment_header_extension_length is out of range");
        reader.skip(std::size_t{length} * 8);
    }
    // byte_alignment(): a one bit, then zero bits to the byte's end.
    expect_syntax(reader.flag(), "the slice header's alignment bit is not set");
    // The one bit is read even if the header already ended on a byte boundary; seven zero bits
    // then follow it.
    while (!reader.byte_aligned())
        expect_syntax(!reader.flag(), "the slice header's alignment bits are not zero");
    // The position is now a whole number of bytes, counted from after the NAL unit header. A
    // header of 37 bits is padded to 40, so its data begins at byte 2 + 5 = 7.
    header.data_offset = 2 + reader.bit_position() / 8;
    return header;
}

}  // namespace conversion::hevc
