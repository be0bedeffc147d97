#include "conversion/hevc_check/slice_data_walk.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <vector>

namespace conversion::hevc {

namespace {

// Where each syntax element's contexts begin among a slice's models, and
// their initValue for intra slices (initType 0, tables 9-5 to 9-37).
enum ContextIndex : int {
    SAO_MERGE = 0,
    SAO_TYPE = 1,
    SPLIT_CU = 2,
    TRANSQUANT_BYPASS = 5,
    CU_QP_DELTA = 6,
    PART_MODE = 8,
    PREV_INTRA_LUMA = 9,
    INTRA_CHROMA = 10,
    SPLIT_TRANSFORM = 11,
    CBF_LUMA = 14,
    CBF_CHROMA = 16,
    TRANSFORM_SKIP = 21,
    LAST_X_PREFIX = 23,
    LAST_Y_PREFIX = 41,
    CODED_SUB_BLOCK = 59,
    SIG_COEFF = 63,
    GREATER1 = 105,
    GREATER2 = 129,
    CONTEXT_COUNT = 135,
};

constexpr std::uint8_t INIT_VALUES[CONTEXT_COUNT] = {
    153,                      // sao_merge
    200,                      // sao_type_idx
    139, 141, 157,            // split_cu_flag
    154,                      // cu_transquant_bypass_flag
    154, 154,                 // cu_qp_delta_abs
    184,                      // part_mode
    184,                      // prev_intra_luma_pred_flag
    63,                       // intra_chroma_pred_mode
    153, 138, 138,            // split_transform_flag
    111, 141,                 // cbf_luma
    94,  138, 182, 154, 154,  // cbf_cb, cbf_cr
    139, 139,                 // transform_skip_flag
    110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63,  // last x prefix
    110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63,  // last y prefix
    91,  171, 134, 141,                                                                      // coded_sub_block_flag
    111, 111, 125, 110, 110, 94,  124, 108, 124, 107, 125, 141, 179, 153,                    // sig_coeff_flag
    125, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125, 140,                    //
    139, 182, 182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111,                    //
    140, 92,  137, 138, 140, 152, 138, 139, 153, 74,  149, 92,                               // greater1_flag
    139, 107, 122, 152, 140, 179, 166, 182, 140, 227, 122, 197,                              //
    138, 153, 136, 167, 152, 152,                                                            // greater2_flag
};

constexpr int PLANAR = 0;
constexpr int DC = 1;

// The chroma mode of 4:2:2 for each mode the luma rule gives (table 8-3).
constexpr std::uint8_t MODE_422[35] = {0,  1,  2,  2,  2,  2,  3,  5,  7,  8,  10, 12, 13, 15, 17, 18, 19, 20,
                                       21, 22, 23, 23, 24, 24, 25, 25, 26, 27, 27, 28, 28, 29, 29, 30, 31};

// sigCtx of a 4x4 block's positions (9.3.4.2.5).
constexpr std::uint8_t SIG_CONTEXT_4X4[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};

enum Scan : int { DIAGONAL = 0, HORIZONTAL = 1, VERTICAL = 2 };

struct ScanOrder {
    // Positions by scan index, as x | y << 4, and scan indices by y * size + x.
    std::array<std::uint8_t, 64> position{};
    std::array<std::uint8_t, 64> index{};
};

// 6.5.3 to 6.5.5: the up-right diagonal, horizontal and vertical scans of
// blocks of 1 << log2 positions a side.
constexpr ScanOrder make_scan(int log2, int scan)
{
    ScanOrder order{};
    const int size = 1 << log2;
    int i = 0;
    if (scan == DIAGONAL) {
        int x = 0;
        int y = 0;
        while (i < size * size) {
            while (y >= 0) {
                if (x < size && y < size) {
                    order.position[i] = static_cast<std::uint8_t>(x | (y << 4));
                    ++i;
                }
                --y;
                ++x;
            }
            y = x;
            x = 0;
        }
    } else {
        for (int outer = 0; outer < size; ++outer)
            for (int inner = 0; inner < size; ++inner, ++i)
                order.position[i] =
                    static_cast<std::uint8_t>(scan == HORIZONTAL ? inner | (outer << 4) : outer | (inner << 4));
    }
    for (int n = 0; n < size * size; ++n) {
        const int x = order.position[n] & 15;
        const int y = order.position[n] >> 4;
        order.index[y * size + x] = static_cast<std::uint8_t>(n);
    }
    return order;
}

constexpr std::array<std::array<ScanOrder, 3>, 4> make_scans()
{
    std::array<std::array<ScanOrder, 3>, 4> scans{};
    for (int log2 = 0; log2 < 4; ++log2)
        for (int scan = 0; scan < 3; ++scan)
            scans[log2][scan] = make_scan(log2, scan);
    return scans;
}

constexpr auto SCANS = make_scans();

// The part of sigCtx (9.3.4.2.5) that a coefficient's place in its 4x4
// sub-block gives, by scan and scan position: of a 4x4 block (pattern 4),
// and of a larger one's sub-block by which of its neighbours are coded
// (pattern 1 the one to the right, 2 the one below).
constexpr std::array<std::array<std::array<std::uint8_t, 16>, 5>, 3> make_position_contexts()
{
    std::array<std::array<std::array<std::uint8_t, 16>, 5>, 3> table{};
    for (int scan = 0; scan < 3; ++scan) {
        for (int n = 0; n < 16; ++n) {
            const int xp = SCANS[2][scan].position[n] & 15;
            const int yp = SCANS[2][scan].position[n] >> 4;
            table[scan][0][n] = static_cast<std::uint8_t>(xp + yp == 0 ? 2 : xp + yp < 3 ? 1 : 0);
            table[scan][1][n] = static_cast<std::uint8_t>(yp == 0 ? 2 : yp == 1 ? 1 : 0);
            table[scan][2][n] = static_cast<std::uint8_t>(xp == 0 ? 2 : xp == 1 ? 1 : 0);
            table[scan][3][n] = 2;
            table[scan][4][n] = SIG_CONTEXT_4X4[(yp << 2) + xp];
        }
    }
    return table;
}

constexpr auto POSITION_CONTEXTS = make_position_contexts();

// greater1Ctx after a coeff_abs_level_greater1_flag, by the one before and
// the flag: a one sets it to 0 for the rest of the sub-block.
constexpr std::uint8_t NEXT_GREATER1_CONTEXT[4][2] = {{0, 0}, {2, 0}, {3, 0}, {3, 0}};

// 7.4.9.11: the scan of a block of an intra coding unit follows its mode
// for 4x4 blocks, and for 8x8 ones of luma or of 4:4:4 chroma.
int scan_of(int log2_size, int c, int chroma_array_type, int mode)
{
    if (log2_size == 2 || (log2_size == 3 && (c == 0 || chroma_array_type == 3))) {
        if (mode >= 6 && mode <= 14)
            return VERTICAL;
        if (mode >= 22 && mode <= 30)
            return HORIZONTAL;
    }
    return DIAGONAL;
}

[[noreturn]] void damaged(const std::string& what)
{
    throw SyntaxDamage(what);
}

// The largest coefficient HEVC's 16-bit range holds (CoeffMinY's size).
constexpr std::uint32_t LARGEST_LEVEL = 32768;
// The largest picture walked, in luma samples: four times the largest photo
// the decoder takes, far past any camera's.
constexpr long long LARGEST_PICTURE = 1LL << 30;

// Sets a square of `size` entries a side, from column `x` and row `y`, of
// a picture-wide map `columns` entries wide.
void fill_square(std::vector<std::uint8_t>& map, int columns, int x, int y, int size, int value)
{
    for (int row = y; row < y + size; ++row) {
        auto* at = map.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                   static_cast<std::size_t>(x);
        std::fill(at, at + size, static_cast<std::uint8_t>(value));
    }
}

// A coded sub-block's bypass bins, its signs and remaining levels, read
// from the engine 48 at a time and taken as bit fields: one division for
// many syntax elements rather than one or two for each. What is not taken
// goes back to the engine with give_back().
class BypassRun {
public:
    explicit BypassRun(CabacDecoder& cabac) : cabac_(cabac) {}

    // The next `count` bins (at most 32) as a number, the first the most
    // significant.
    std::uint32_t take(int count)
    {
        if (left_ < count)
            read_more();
        const std::uint64_t bins = count == 0 ? 0 : bins_ >> (64 - count);
        bins_ <<= count;
        left_ -= count;
        return static_cast<std::uint32_t>(bins);
    }

    // A run of ones ended by a zero, taken with the zero: how many ones.
    // Past 32 it stops counting, with more than 32, and takes what it read.
    int ones()
    {
        int run = 0;
        for (;;) {
            // The bits below the bins left are zeros, so that a run stops
            // at the last bin left at the latest.
            const int more = std::countl_one(bins_);
            if (more < left_) {
                bins_ <<= more + 1;
                left_ -= more + 1;
                return run + more;
            }
            run += left_;
            left_ = 0;
            if (run > 32)
                return run;
            read_more();
        }
    }

    void give_back()
    {
        if (left_ > 0)
            cabac_.give_back(bins_ >> (64 - left_), left_);
        bins_ = 0;
        left_ = 0;
    }

private:
    static constexpr int READ = 48;

    void read_more()
    {
        give_back();
        bins_ = cabac_.bypass_ahead(READ) << (64 - READ);
        left_ = READ;
    }

    CabacDecoder& cabac_;
    std::uint64_t bins_ = 0;  // the bins left, from the most significant bit
    int left_ = 0;
};

// coeff_abs_level_remaining (9.3.3.11): a Rice code of `rice` below three
// times, an Exp-Golomb code above.
std::uint32_t coeff_abs_level_remaining(BypassRun& bins, int rice)
{
    const int prefix = bins.ones();
    if (prefix > 32)
        damaged("a coeff_abs_level_remaining is longer than 32 bins");
    if (prefix <= 3)
        return (static_cast<std::uint32_t>(prefix) << rice) + bins.take(rice);
    const int suffix_bits = prefix - 3 + rice;
    if (suffix_bits > 32)
        damaged("a coefficient is outside the valid range");
    const std::uint64_t value =
        (((std::uint64_t{1} << (prefix - 3)) + 2) << rice) + std::uint64_t{bins.take(suffix_bits)};
    if (value > LARGEST_LEVEL)
        damaged("a coefficient is outside the valid range");
    return static_cast<std::uint32_t>(value);
}

}  // namespace

PictureWalk::PictureWalk(const SequenceParameterSet& sps, const PictureParameterSet& pps)
    : sps_(sps), pps_(pps), chroma_array_type_(sps.chroma_array_type()), ctb_mask_((1 << sps.log2_ctb) - 1),
      width_in_ctbs_(sps.width_in_ctbs()), blocks_(sps.width_in_ctbs() * sps.height_in_ctbs()),
      min_cb_columns_(sps.width >> sps.log2_min_cb), mode_columns_(sps.width >> 2),
      qp_bd_offset_luma_(6 * (sps.bit_depth_luma - 8))
{
    if (static_cast<long long>(sps.width) * sps.height > LARGEST_PICTURE)
        throw NotChecked("the picture is larger than the check walks");
    slice_of_ctb_.assign(static_cast<std::size_t>(blocks_), -1);
    depth_.assign(static_cast<std::size_t>(min_cb_columns_) * static_cast<std::size_t>(sps.height >> sps.log2_min_cb),
                  0);
    luma_mode_.assign(static_cast<std::size_t>(mode_columns_) * static_cast<std::size_t>(sps.height >> 2), DC);
}

// 9.3.2.2: each context's state from its initValue and the slice's QP.
void PictureWalk::initialise_contexts()
{
    const int qp = std::clamp(header_->slice_qp, 0, 51);
    for (int i = 0; i < CONTEXT_COUNT; ++i) {
        const int slope = INIT_VALUES[i] >> 4;
        const int offset = INIT_VALUES[i] & 15;
        const int state = std::clamp((((slope * 5 - 45) * qp) >> 4) + (offset << 3) - 16, 1, 126);
        const bool mps = state > 63;
        contexts_[static_cast<std::size_t>(i)].value =
            static_cast<std::uint16_t>(((mps ? state - 64 : 63 - state) << 1) | (mps ? 1 : 0));
    }
}

// 9.3.1: a wavefront row starts with the contexts that the block above
// and to its right left, where that block is of the same slice.
void PictureWalk::start_row_contexts(int block)
{
    const int above_right = block - width_in_ctbs_ + 1;
    if (width_in_ctbs_ > 1 && above_right > 0 &&
        slice_of_ctb_[static_cast<std::size_t>(above_right)] == header_->address)
        contexts_ = wavefront_contexts_;
    else
        initialise_contexts();
}

void PictureWalk::walk_segment(const SliceSegmentHeader& header, const Rbsp& rbsp, std::size_t nal_size)
{
    header_ = &header;
    const auto data = rbsp.bytes();
    int block = header.address;
    if (block != next_block_)
        damaged("a slice begins at block " + std::to_string(block) + ", not where the one before it ended");
    if (header.data_offset >= data.size())
        damaged("a slice holds no data");

    // Where each wavefront substream begins in the RBSP: the entry points
    // count the NAL unit's bytes.
    std::vector<std::size_t> starts{header.data_offset};
    std::uint64_t nal_position = rbsp.to_nal_position(header.data_offset);
    for (const std::uint64_t size : header.substream_sizes) {
        nal_position += size;
        if (nal_position >= nal_size)
            damaged("an entry point of a slice lies past its end");
        starts.push_back(rbsp.from_nal_position(static_cast<std::size_t>(nal_position)));
    }
    std::size_t substream = 0;
    const auto substream_end = [&] {
        return data.data() + (substream + 1 < starts.size() ? starts[substream + 1] : data.size());
    };
    cabac_.start(data.data() + starts[0], substream_end());
    initialise_contexts();

    for (;;) {
        const int rx = block % width_in_ctbs_;
        const int ry = block / width_in_ctbs_;
        slice_of_ctb_[static_cast<std::size_t>(block)] = header.address;
        ctb_left_ = rx > 0 && slice_of_ctb_[static_cast<std::size_t>(block - 1)] == header.address;
        ctb_up_ = ry > 0 && slice_of_ctb_[static_cast<std::size_t>(block - width_in_ctbs_)] == header.address;
        if (header.sao_luma || header.sao_chroma)
            walk_sao();
        walk_coding_quadtree(rx << sps_.log2_ctb, ry << sps_.log2_ctb, sps_.log2_ctb, 0);
        const bool end_of_slice = cabac_.terminate() != 0;
        const int coded = block++;
        if (pps_.entropy_coding_sync && rx == 1)
            wavefront_contexts_ = contexts_;
        if (end_of_slice) {
            const std::uint8_t* end = cabac_.finish();
            // Only cabac_zero_words may follow.
            if (std::any_of(end, data.data() + data.size(), [](std::uint8_t byte) { return byte != 0; }))
                damaged("the slice data ends at block " + std::to_string(coded) + " with " +
                        std::to_string(data.data() + data.size() - end) + " bytes of its NAL unit left over");
            if (substream + 1 != starts.size())
                damaged("the slice data ends at block " + std::to_string(coded) + " before its last substream");
            next_block_ = block;
            return;
        }
        if (block == blocks_)
            damaged("the slice data goes on past the picture's last block");
        if (pps_.entropy_coding_sync && block % width_in_ctbs_ == 0) {
            if (!cabac_.terminate())
                damaged("the substream of block row " + std::to_string(ry) + " does not end with its end bit");
            if (cabac_.finish() != substream_end())
                damaged("the substream of block row " + std::to_string(ry) +
                        " does not end where its entry point says");
            if (++substream == starts.size())
                damaged("a slice has more substreams than entry points");
            cabac_.start(data.data() + starts[substream], substream_end());
            start_row_contexts(block);
        }
    }
}

void PictureWalk::walk_sao()
{
    if (ctb_left_ && cabac_.decode(contexts_[SAO_MERGE]))
        return;
    if (ctb_up_ && cabac_.decode(contexts_[SAO_MERGE]))
        return;
    int type = 0;
    for (int c = 0; c < (chroma_array_type_ != 0 ? 3 : 1); ++c) {
        if (!(c == 0 ? header_->sao_luma : header_->sao_chroma))
            continue;
        // Cr takes Cb's type.
        if (c < 2) {
            type = 0;
            if (cabac_.decode(contexts_[SAO_TYPE]))
                type = cabac_.bypass() ? 2 : 1;
        }
        if (type == 0)
            continue;
        const int bit_depth = c == 0 ? sps_.bit_depth_luma : sps_.bit_depth_chroma;
        const int largest = (1 << (std::min(bit_depth, 10) - 5)) - 1;
        int offsets[4] = {};
        for (int& offset : offsets)
            while (offset < largest && cabac_.bypass())
                ++offset;
        if (type == 1) {
            for (const int offset : offsets)
                if (offset != 0)
                    cabac_.bypass();  // sao_offset_sign
            cabac_.bypass_bits(5);    // sao_band_position
        } else if (c < 2) {
            cabac_.bypass_bits(2);  // sao_eo_class
        }
    }
}

void PictureWalk::walk_coding_quadtree(int x0, int y0, int log2_size, int depth)
{
    const int size = 1 << log2_size;
    bool split = log2_size > sps_.log2_min_cb;
    if (split && x0 + size <= sps_.width && y0 + size <= sps_.height) {
        const auto depth_at = [&](int x, int y) {
            return depth_[static_cast<std::size_t>(y >> sps_.log2_min_cb) * static_cast<std::size_t>(min_cb_columns_) +
                          static_cast<std::size_t>(x >> sps_.log2_min_cb)];
        };
        int increment = 0;
        if (left_available(x0) && depth_at(x0 - 1, y0) > depth)
            ++increment;
        if (up_available(y0) && depth_at(x0, y0 - 1) > depth)
            ++increment;
        split = cabac_.decode(contexts_[static_cast<std::size_t>(SPLIT_CU + increment)]) != 0;
    }
    if (pps_.cu_qp_delta && log2_size >= sps_.log2_ctb - pps_.diff_cu_qp_delta_depth)
        cu_qp_delta_coded_ = false;
    if (split) {
        const int half = size >> 1;
        walk_coding_quadtree(x0, y0, log2_size - 1, depth + 1);
        if (x0 + half < sps_.width)
            walk_coding_quadtree(x0 + half, y0, log2_size - 1, depth + 1);
        if (y0 + half < sps_.height)
            walk_coding_quadtree(x0, y0 + half, log2_size - 1, depth + 1);
        if (x0 + half < sps_.width && y0 + half < sps_.height)
            walk_coding_quadtree(x0 + half, y0 + half, log2_size - 1, depth + 1);
        return;
    }
    walk_coding_unit(x0, y0, log2_size);
    fill_square(depth_, min_cb_columns_, x0 >> sps_.log2_min_cb, y0 >> sps_.log2_min_cb,
                1 << (log2_size - sps_.log2_min_cb), depth);
}

void PictureWalk::walk_coding_unit(int x0, int y0, int log2_size)
{
    cu_x_ = x0;
    cu_y_ = y0;
    cu_log2_size_ = log2_size;
    transquant_bypass_ = pps_.transquant_bypass && cabac_.decode(contexts_[TRANSQUANT_BYPASS]);
    intra_split_ = log2_size == sps_.log2_min_cb && !cabac_.decode(contexts_[PART_MODE]);
    if (!intra_split_ && sps_.pcm && log2_size >= sps_.log2_min_pcm_cb && log2_size <= sps_.log2_max_pcm_cb &&
        cabac_.terminate())
        throw NotChecked("the picture holds PCM samples, which the check does not follow");
    walk_intra_modes(x0, y0, log2_size);
    const std::array<bool, 2> none{};
    walk_transform_tree(x0, y0, x0, y0, log2_size, 0, 0, none, none);
}

int PictureWalk::luma_mode_at(int x, int y) const
{
    return luma_mode_[static_cast<std::size_t>(y >> 2) * static_cast<std::size_t>(mode_columns_) +
                      static_cast<std::size_t>(x >> 2)];
}

// A 4:4:4 coding unit split in four has a chroma mode for each part.
int PictureWalk::chroma_mode_at(int x, int y) const
{
    if (!intra_split_ || chroma_array_type_ != 3)
        return chroma_mode_[0];
    const int half = 1 << (cu_log2_size_ - 1);
    return chroma_mode_[static_cast<std::size_t>((y - cu_y_ >= half ? 2 : 0) + (x - cu_x_ >= half ? 1 : 0))];
}

void PictureWalk::walk_intra_modes(int x0, int y0, int log2_size)
{
    const int parts = intra_split_ ? 4 : 1;
    const int block_size = 1 << (intra_split_ ? log2_size - 1 : log2_size);
    bool predicted[4] = {};
    for (int i = 0; i < parts; ++i)
        predicted[i] = cabac_.decode(contexts_[PREV_INTRA_LUMA]) != 0;
    int luma[4] = {};
    for (int i = 0; i < parts; ++i) {
        const int x = x0 + (i & 1) * block_size;
        const int y = y0 + (i >> 1) * block_size;
        // 8.4.2: the most probable modes, from the blocks to the left and
        // above; the one above only within this row of coding tree blocks.
        const int left = left_available(x) ? luma_mode_at(x - 1, y) : DC;
        const int up = (y & ctb_mask_) != 0 ? luma_mode_at(x, y - 1) : DC;
        int candidates[3];
        if (left == up) {
            if (left < 2) {
                candidates[0] = PLANAR;
                candidates[1] = DC;
                candidates[2] = 26;
            } else {
                candidates[0] = left;
                candidates[1] = 2 + ((left + 29) % 32);
                candidates[2] = 2 + ((left - 2 + 1) % 32);
            }
        } else {
            candidates[0] = left;
            candidates[1] = up;
            candidates[2] = left != PLANAR && up != PLANAR ? PLANAR : left != DC && up != DC ? DC : 26;
        }
        int mode = 0;
        if (predicted[i]) {
            int index = 0;
            while (index < 2 && cabac_.bypass())
                ++index;
            mode = candidates[index];
        } else {
            mode = static_cast<int>(cabac_.bypass_bits(5));
            std::sort(std::begin(candidates), std::end(candidates));
            for (const int candidate : candidates)
                if (mode >= candidate)
                    ++mode;
        }
        luma[i] = mode;
        fill_square(luma_mode_, mode_columns_, x >> 2, y >> 2, std::max(1, block_size >> 2), mode);
    }
    if (chroma_array_type_ == 0)
        return;
    // 8.4.3: each chroma mode from its syntax element and the luma mode.
    for (int i = 0; i < (chroma_array_type_ == 3 ? parts : 1); ++i) {
        static constexpr int MODES[4] = {PLANAR, 26, 10, DC};
        int mode = luma[i];
        if (cabac_.decode(contexts_[INTRA_CHROMA])) {
            const auto syntax = cabac_.bypass_bits(2);
            mode = MODES[syntax] == luma[i] ? 34 : MODES[syntax];
        }
        chroma_mode_[static_cast<std::size_t>(i)] = chroma_array_type_ == 2 ? MODE_422[mode] : mode;
    }
}

void PictureWalk::walk_transform_tree(int x0, int y0, int x_base, int y_base, int log2_size, int depth, int block,
                                      const std::array<bool, 2>& parent_cb, const std::array<bool, 2>& parent_cr)
{
    const int max_depth = sps_.max_transform_hierarchy_depth_intra + (intra_split_ ? 1 : 0);
    bool split = log2_size > sps_.log2_max_tb || (intra_split_ && depth == 0);
    if (log2_size <= sps_.log2_max_tb && log2_size > sps_.log2_min_tb && depth < max_depth &&
        !(intra_split_ && depth == 0))
        split = cabac_.decode(contexts_[static_cast<std::size_t>(SPLIT_TRANSFORM + 5 - log2_size)]) != 0;
    std::array<bool, 2> cb{};
    std::array<bool, 2> cr{};
    const bool chroma_here = (log2_size > 2 && chroma_array_type_ != 0) || chroma_array_type_ == 3;
    if (chroma_here) {
        // 4:2:2 has two chroma blocks below each other where a block ends.
        const bool two = chroma_array_type_ == 2 && (!split || log2_size == 3);
        auto& context = contexts_[static_cast<std::size_t>(CBF_CHROMA + depth)];
        if (depth == 0 || parent_cb[0]) {
            cb[0] = cabac_.decode(context) != 0;
            if (two)
                cb[1] = cabac_.decode(context) != 0;
        }
        if (depth == 0 || parent_cr[0]) {
            cr[0] = cabac_.decode(context) != 0;
            if (two)
                cr[1] = cabac_.decode(context) != 0;
        }
    }
    if (split) {
        const int half = 1 << (log2_size - 1);
        walk_transform_tree(x0, y0, x0, y0, log2_size - 1, depth + 1, 0, cb, cr);
        walk_transform_tree(x0 + half, y0, x0, y0, log2_size - 1, depth + 1, 1, cb, cr);
        walk_transform_tree(x0, y0 + half, x0, y0, log2_size - 1, depth + 1, 2, cb, cr);
        walk_transform_tree(x0 + half, y0 + half, x0, y0, log2_size - 1, depth + 1, 3, cb, cr);
        return;
    }
    const bool cbf_luma = cabac_.decode(contexts_[static_cast<std::size_t>(CBF_LUMA + (depth == 0 ? 1 : 0))]) != 0;
    // A 4x4 luma block of 4:2:0 or 4:2:2 has its chroma with its parent's
    // flags, coded after the fourth.
    walk_transform_unit(x0, y0, x_base, y_base, log2_size, block, cbf_luma, chroma_here ? cb : parent_cb,
                        chroma_here ? cr : parent_cr);
}

void PictureWalk::walk_transform_unit(int x0, int y0, int x_base, int y_base, int log2_size, int block, bool cbf_luma,
                                      const std::array<bool, 2>& cb, const std::array<bool, 2>& cr)
{
    const bool cbf_chroma =
        chroma_array_type_ != 0 && (cb[0] || cr[0] || (chroma_array_type_ == 2 && (cb[1] || cr[1])));
    if (!cbf_luma && !cbf_chroma)
        return;
    if (pps_.cu_qp_delta && !cu_qp_delta_coded_) {
        walk_cu_qp_delta();
        cu_qp_delta_coded_ = true;
    }
    if (cbf_luma)
        walk_residual_coding(x0, y0, log2_size, 0);
    if (chroma_array_type_ == 0)
        return;
    const int blocks = chroma_array_type_ == 2 ? 2 : 1;
    if (log2_size > 2 || chroma_array_type_ == 3) {
        const int log2_chroma = chroma_array_type_ == 3 ? log2_size : log2_size - 1;
        for (int t = 0; t < blocks; ++t)
            if (cb[static_cast<std::size_t>(t)])
                walk_residual_coding(x0, y0 + (t << log2_chroma), log2_chroma, 1);
        for (int t = 0; t < blocks; ++t)
            if (cr[static_cast<std::size_t>(t)])
                walk_residual_coding(x0, y0 + (t << log2_chroma), log2_chroma, 2);
    } else if (block == 3) {
        for (int t = 0; t < blocks; ++t)
            if (cb[static_cast<std::size_t>(t)])
                walk_residual_coding(x_base, y_base + (t << 2), 2, 1);
        for (int t = 0; t < blocks; ++t)
            if (cr[static_cast<std::size_t>(t)])
                walk_residual_coding(x_base, y_base + (t << 2), 2, 2);
    }
}

void PictureWalk::walk_cu_qp_delta()
{
    std::uint64_t magnitude = 0;
    while (magnitude < 5 && cabac_.decode(contexts_[static_cast<std::size_t>(CU_QP_DELTA + (magnitude == 0 ? 0 : 1))]))
        ++magnitude;
    if (magnitude == 5) {
        int zeros = 0;
        while (cabac_.bypass())
            if (++zeros > 31)
                damaged("a cu_qp_delta_abs is longer than 32 bits");
        magnitude += (std::uint64_t{1} << zeros) - 1 + cabac_.bypass_bits(zeros);
    }
    const bool negative = magnitude != 0 && cabac_.bypass();
    const std::uint64_t largest = static_cast<std::uint64_t>((negative ? 26 : 25) + qp_bd_offset_luma_ / 2);
    if (magnitude > largest)
        damaged("a cu_qp_delta of " + std::string(negative ? "-" : "") + std::to_string(magnitude) +
                " is outside the valid range");
}

// 7.3.8.11, with the contexts of 9.3.4.2. Most of a picture's bins are
// here: the engine is a local copy, so that its registers stay in
// registers, and goes back at the end.
void PictureWalk::walk_residual_coding(int x0, int y0, int log2_size, int c)
{
    CabacDecoder cabac = cabac_;
    if (pps_.transform_skip && !transquant_bypass_ && log2_size <= pps_.log2_max_transform_skip_size)
        cabac.decode(contexts_[static_cast<std::size_t>(TRANSFORM_SKIP + (c != 0 ? 1 : 0))]);

    // The last significant coefficient's place.
    const int prefix_offset = c == 0 ? 3 * (log2_size - 2) + ((log2_size - 1) >> 2) : 15;
    const int prefix_shift = c == 0 ? (log2_size + 1) >> 2 : log2_size - 2;
    const int largest_prefix = (log2_size << 1) - 1;
    int x_prefix = 0;
    while (
        x_prefix < largest_prefix &&
        cabac.decode(contexts_[static_cast<std::size_t>(LAST_X_PREFIX + prefix_offset + (x_prefix >> prefix_shift))]))
        ++x_prefix;
    int y_prefix = 0;
    while (
        y_prefix < largest_prefix &&
        cabac.decode(contexts_[static_cast<std::size_t>(LAST_Y_PREFIX + prefix_offset + (y_prefix >> prefix_shift))]))
        ++y_prefix;
    const auto with_suffix = [&cabac](int prefix) {
        if (prefix <= 3)
            return prefix;
        const int bits = (prefix >> 1) - 1;
        return ((2 + (prefix & 1)) << bits) + static_cast<int>(cabac.bypass_bits(bits));
    };
    int last_x = with_suffix(x_prefix);
    int last_y = with_suffix(y_prefix);
    const int scan = scan_of(log2_size, c, chroma_array_type_, c == 0 ? luma_mode_at(x0, y0) : chroma_mode_at(x0, y0));
    if (scan == VERTICAL)
        std::swap(last_x, last_y);

    const int sub_block_log2 = log2_size - 2;
    const int sub_blocks_a_side = 1 << sub_block_log2;
    const ScanOrder& sub_block_scan = SCANS[static_cast<std::size_t>(sub_block_log2)][static_cast<std::size_t>(scan)];
    const ScanOrder& position_scan = SCANS[2][static_cast<std::size_t>(scan)];
    const int last_sub_block =
        sub_block_scan.index[static_cast<std::size_t>((last_y >> 2) * sub_blocks_a_side + (last_x >> 2))];
    const int last_position = position_scan.index[static_cast<std::size_t>(((last_y & 3) << 2) + (last_x & 3))];

    const bool hide_signs = pps_.sign_data_hiding && !transquant_bypass_;
    Context* const sig_models = contexts_.data() + SIG_COEFF + (c != 0 ? 27 : 0);
    Context* const greater1_models = contexts_.data() + GREATER1 + (c != 0 ? 16 : 0);
    Context* const greater2_models = contexts_.data() + GREATER2 + (c != 0 ? 4 : 0);
    // sigCtx's part that depends on the block, not the position.
    const int size_context = c == 0 ? (log2_size == 3 ? (scan == DIAGONAL ? 9 : 15) : 21) : (log2_size == 3 ? 9 : 12);

    std::uint64_t coded = 0;  // coded_sub_block_flag, bit y * 8 + x
    int greater1_context = 1;
    for (int i = last_sub_block; i >= 0; --i) {
        const int xs = sub_block_scan.position[static_cast<std::size_t>(i)] & 15;
        const int ys = sub_block_scan.position[static_cast<std::size_t>(i)] >> 4;
        const bool right = xs + 1 < sub_blocks_a_side && ((coded >> (ys * 8 + xs + 1)) & 1);
        const bool below = ys + 1 < sub_blocks_a_side && ((coded >> ((ys + 1) * 8 + xs)) & 1);
        bool infer_dc = false;
        if (i < last_sub_block && i > 0) {
            const int increment = (right || below ? 1 : 0) + (c != 0 ? 2 : 0);
            if (!cabac.decode(contexts_[static_cast<std::size_t>(CODED_SUB_BLOCK + increment)]))
                continue;
            infer_dc = true;
        }
        coded |= std::uint64_t{1} << (ys * 8 + xs);

        // Which of the sub-block's 16 coefficients are significant: bit n
        // for scan position n, read from the last to the first.
        unsigned significant = 0;
        int n = 15;
        if (i == last_sub_block) {
            significant = 1u << last_position;
            n = last_position - 1;
        }
        const int neighbours = (right ? 1 : 0) + (below ? 2 : 0);
        const std::uint8_t* const position_contexts =
            POSITION_CONTEXTS[static_cast<std::size_t>(scan)][log2_size == 2 ? 4 : static_cast<std::size_t>(neighbours)]
                .data();
        const int block_context = log2_size == 2 ? 0 : (c == 0 && i > 0 ? 3 : 0) + size_context;
        for (; n > 0; --n)
            significant |= static_cast<unsigned>(cabac.decode(sig_models[position_contexts[n] + block_context])) << n;
        if (n == 0) {
            // The first coefficient of a coded sub-block is significant
            // when none of the others is; that of the whole block's first
            // sub-block has a context of its own.
            if (infer_dc && significant == 0) {
                significant = 1;
            } else {
                const int context = log2_size > 2 && i == 0 ? 0 : position_contexts[0] + block_context;
                significant |= static_cast<unsigned>(cabac.decode(sig_models[context]));
            }
        }
        const int count = std::popcount(significant);
        if (count == 0)
            continue;

        // Their levels: greater than one for the first eight, greater
        // than two for the first of those, the signs, then what remains.
        int context_set = i == 0 || c != 0 ? 0 : 2;
        if (i != last_sub_block && greater1_context == 0)
            ++context_set;
        greater1_context = 1;
        // Bit m: the m-th significant coefficient has a level above one.
        unsigned greater1 = 0;
        for (int m = 0; m < std::min(count, 8); ++m) {
            const int flag = cabac.decode(greater1_models[context_set * 4 + greater1_context]);
            greater1 |= static_cast<unsigned>(flag) << m;
            greater1_context = NEXT_GREATER1_CONTEXT[greater1_context][flag];
        }
        const int first_greater1 = greater1 != 0 ? std::countr_zero(greater1) : -1;
        const bool greater2 = first_greater1 >= 0 && cabac.decode(greater2_models[context_set]);
        const bool sign_hidden = hide_signs && (31 - std::countl_zero(significant)) - std::countr_zero(significant) > 3;
        BypassRun bins(cabac);
        bins.take(count - (sign_hidden ? 1 : 0));

        // A remaining level follows each coefficient past the eighth, each
        // of the first eight above one but the first, and that one where
        // it is above two.
        unsigned remaining = (count > 8 ? ((1u << count) - 1) & ~0xffu : 0) | greater1;
        if (first_greater1 >= 0 && !greater2)
            remaining &= ~(1u << first_greater1);
        int rice = 0;
        while (remaining != 0) {
            const int m = __builtin_ctz(remaining);
            remaining &= remaining - 1;
            // 1 past the eighth, 3 for the first above one, else 2.
            const int base = 1 + (m < 8 ? 1 : 0) + (m == first_greater1 ? 1 : 0);
            const std::uint32_t level = static_cast<std::uint32_t>(base) + coeff_abs_level_remaining(bins, rice);
            if (level > LARGEST_LEVEL)
                damaged("a coefficient is outside the valid range");
            rice += (level > (3u << rice) && rice < 4) ? 1 : 0;
        }
        bins.give_back();
    }
    cabac_ = cabac;
}

}  // namespace conversion::hevc
