#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace conversion {

// The NAL units of HEVC data in which each is led by a big-endian length of
// `length_size` bytes (1, 2 or 4), as HEIF items hold them; views into
// `data`. Nothing when a length runs past the data.
std::optional<std::vector<std::span<const std::uint8_t>>> split_length_prefixed(std::span<const std::uint8_t> data,
                                                                                int length_size);

}  // namespace conversion
