#pragma once

// The check of a coded picture's slice data against HEVC's syntax, for the
// damage that libavcodec decodes without a word (see slice_data_walk.h).

#include <cstdint>
#include <span>
#include <string>

namespace conversion::hevc {

struct SliceDataVerdict {
    enum class Kind {
        // Every slice of the picture keeps every rule walked.
        sound,
        // A rule is broken; `words` says which, where.
        damaged,
        // The picture uses what the walk does not follow (`words`: what).
        not_checked,
    };
    Kind kind = Kind::sound;
    std::string words;
};

// Checks the NAL units of one coded picture, parameter sets first, each
// without start code or length.
SliceDataVerdict check_slice_data(std::span<const std::span<const std::uint8_t>> nal_units);

}  // namespace conversion::hevc
