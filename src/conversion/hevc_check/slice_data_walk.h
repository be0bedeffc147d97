#pragma once

// A walk through the syntax of an intra-coded HEVC picture's slice data:
// every syntax element read with the arithmetic decoder and the contexts
// the standard gives, nothing reconstructed. libavcodec decodes a slice
// until the slice says it ends and stops at the picture's last block
// whether it did or not; data whose arithmetic code lost step, as damage
// makes it, decodes without a word. The walk holds the data to every rule
// that such a loss breaks: the slice and each of its wavefront substreams
// end with their last block, exactly where their data ends, with the stop
// bit, and every value read stays in its range.
//
// It follows what encoders at hand write and what the samples hold: intra
// slices with or without wavefronts, in any chroma format and bit depth,
// with transform skip, lossless blocks, scaling lists and QP groups. Tiles,
// dependent slice segments, PCM samples and the range extension's syntax
// changes are left to libavcodec alone (NotChecked). Clause and table
// numbers in these files are those of ITU-T H.265, "the standard".

#include "conversion/hevc_check/cabac_decoder.h"
#include "conversion/hevc_check/parameter_sets.h"
#include "conversion/hevc_check/slice_header.h"

#include <array>
#include <cstdint>
#include <vector>

namespace conversion::hevc {

class PictureWalk {
public:
    // Throws NotChecked where the picture is too large to walk here.
    PictureWalk(const SequenceParameterSet& sps, const PictureParameterSet& pps);

    // Walks one slice segment of the picture, whose data is `rbsp` (with
    // the NAL unit header; `nal_size` is the NAL unit's own size). Throws
    // SyntaxDamage where it breaks a rule, NotChecked where it holds what
    // the walk does not follow.
    void walk_segment(const SliceSegmentHeader& header, const Rbsp& rbsp, std::size_t nal_size);

    int pps_id() const { return pps_.id; }
    // Whether the slices so far reached the picture's last block.
    bool complete() const { return next_block_ == blocks_; }

private:
    using Contexts = std::array<Context, 135>;

    void initialise_contexts();
    void start_row_contexts(int block);
    void walk_sao();
    void walk_coding_quadtree(int x0, int y0, int log2_size, int depth);
    void walk_coding_unit(int x0, int y0, int log2_size);
    void walk_intra_modes(int x0, int y0, int log2_size);
    void walk_transform_tree(int x0, int y0, int x_base, int y_base, int log2_size, int depth, int block,
                             const std::array<bool, 2>& parent_cb, const std::array<bool, 2>& parent_cr);
    void walk_transform_unit(int x0, int y0, int x_base, int y_base, int log2_size, int block, bool cbf_luma,
                             const std::array<bool, 2>& cb, const std::array<bool, 2>& cr);
    void walk_cu_qp_delta();
    void walk_residual_coding(int x0, int y0, int log2_size, int c);

    int luma_mode_at(int x, int y) const;
    int chroma_mode_at(int x, int y) const;
    bool left_available(int x) const { return (x & ctb_mask_) != 0 || ctb_left_; }
    bool up_available(int y) const { return (y & ctb_mask_) != 0 || ctb_up_; }

    const SequenceParameterSet sps_;
    const PictureParameterSet pps_;
    const int chroma_array_type_;
    const int ctb_mask_;
    const int width_in_ctbs_;
    const int blocks_;
    const int min_cb_columns_;
    const int mode_columns_;
    const int qp_bd_offset_luma_;

    // What the picture's walk has seen: the slice of each coding tree block
    // (-1 before it is reached), each coding block's depth in the quadtree
    // and each 4x4 block's luma intra prediction mode.
    std::vector<int> slice_of_ctb_;
    std::vector<std::uint8_t> depth_;
    std::vector<std::uint8_t> luma_mode_;
    int next_block_ = 0;

    // The slice segment being walked.
    const SliceSegmentHeader* header_ = nullptr;
    CabacDecoder cabac_;
    Contexts contexts_{};
    // Kept after the second block of each row, for the next row's wavefront.
    Contexts wavefront_contexts_{};
    bool ctb_left_ = false;
    bool ctb_up_ = false;

    // The coding unit being walked.
    bool transquant_bypass_ = false;
    bool intra_split_ = false;
    int cu_x_ = 0;
    int cu_y_ = 0;
    int cu_log2_size_ = 0;
    std::array<int, 4> chroma_mode_{};
    bool cu_qp_delta_coded_ = false;
};

}  // namespace conversion::hevc
