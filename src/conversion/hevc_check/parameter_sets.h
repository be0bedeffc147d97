#pragma once

// What the slice data check needs of HEVC's sequence and picture parameter
// sets, read from their RBSP.

#include "conversion/hevc_check/rbsp.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace conversion::hevc {

struct SequenceParameterSet {
    int id = 0;
    int chroma_format_idc = 1;
    bool separate_colour_plane = false;
    int width = 0;
    int height = 0;
    int bit_depth_luma = 8;
    int bit_depth_chroma = 8;
    int log2_max_poc_lsb = 4;
    int log2_min_cb = 3;
    int log2_ctb = 4;
    int log2_min_tb = 2;
    int log2_max_tb = 5;
    int max_transform_hierarchy_depth_intra = 0;
    bool sample_adaptive_offset = false;
    // Coding blocks of these sizes may hold PCM samples.
    bool pcm = false;
    int log2_min_pcm_cb = 3;
    int log2_max_pcm_cb = 3;
    // Each short-term reference picture set's number of pictures, which a
    // slice's own set predicted from them needs.
    std::vector<int> short_term_set_sizes;
    bool long_term_ref_pics_present = false;
    int num_long_term_ref_pics = 0;
    bool temporal_mvp = false;
    // Why the check cannot follow slices of this set (the range
    // extension's tools that change the slice data's syntax, for one);
    // empty when it can.
    std::string not_checked;

    int chroma_array_type() const { return separate_colour_plane ? 0 : chroma_format_idc; }
    int width_in_ctbs() const { return (width + (1 << log2_ctb) - 1) >> log2_ctb; }
    int height_in_ctbs() const { return (height + (1 << log2_ctb) - 1) >> log2_ctb; }
};

struct PictureParameterSet {
    int id = 0;
    int sps_id = 0;
    bool dependent_slice_segments = false;
    bool output_flag_present = false;
    int num_extra_slice_header_bits = 0;
    bool sign_data_hiding = false;
    int init_qp_minus26 = 0;
    bool transform_skip = false;
    bool cu_qp_delta = false;
    int diff_cu_qp_delta_depth = 0;
    bool slice_chroma_qp_offsets_present = false;
    bool transquant_bypass = false;
    bool entropy_coding_sync = false;
    bool loop_filter_across_slices = false;
    bool deblocking_filter_override = false;
    bool deblocking_filter_disabled = false;
    bool slice_segment_header_extension = false;
    int log2_max_transform_skip_size = 2;
    std::string not_checked;
};

// Throw SyntaxDamage where the set cannot be read to its end.
SequenceParameterSet read_sequence_parameter_set(std::span<const std::uint8_t> rbsp);
PictureParameterSet read_picture_parameter_set(std::span<const std::uint8_t> rbsp);

// Reads st_ref_pic_set(index) and returns its number of pictures; `sizes`
// holds those of the sets before it.
int read_short_term_ref_pic_set(BitReader& reader, int index, int set_count, const std::vector<int>& sizes);

}  // namespace conversion::hevc
