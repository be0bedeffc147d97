#pragma once

// An HEVC slice segment's header: what its slice data's syntax depends on.

#include "conversion/hevc_check/parameter_sets.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace conversion::hevc {

// The parameter sets seen so far, by id.
struct ParameterSets {
    std::vector<std::optional<SequenceParameterSet>> sequences = std::vector<std::optional<SequenceParameterSet>>(16);
    std::vector<std::optional<PictureParameterSet>> pictures = std::vector<std::optional<PictureParameterSet>>(64);
};

struct SliceSegmentHeader {
    bool first_in_picture = false;
    int pps_id = 0;
    // Where the slice begins, in raster scan.
    int address = 0;
    bool sao_luma = false;
    bool sao_chroma = false;
    int slice_qp = 26;
    // The length in bytes of each substream but the last, emulation
    // prevention bytes included.
    std::vector<std::uint64_t> substream_sizes;
    // Where the slice data begins in the RBSP.
    std::size_t data_offset = 0;
};

// Reads the header of a slice segment NAL unit (RBSP, with its NAL unit
// header). Throws SyntaxDamage where the header breaks the syntax and
// NotChecked where it uses what the check does not follow: inter slices,
// and dependent slice segments, which no encoder at hand writes.
SliceSegmentHeader read_slice_segment_header(std::span<const std::uint8_t> rbsp, int nal_unit_type,
                                             const ParameterSets& sets);

}  // namespace conversion::hevc
