#pragma once

// The Multi-Picture Format (CIPA DC-007) index that joins an Ultra HDR JPEG's
// two images: the photo, then its gain map's JPEG right after it.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

namespace conversion {

// The MP Index IFD that follows "MPF\0" in the photo's APP2 segment, big
// endian. Offsets count from its first byte; the first image is at 0. Its
// length does not depend on the values.
std::vector<std::uint8_t> mpf_index(std::uint32_t primary_size, std::uint32_t gain_map_offset,
                                    std::uint32_t gain_map_size);

// Once the photo's JPEG, with an index of placeholder values, has been
// written to `file` (at its end): fills in the index and appends the gain
// map's JPEG. `path` names the file in messages. Throws ConversionError.
void append_gain_map(std::FILE* file, const std::filesystem::path& path, std::span<const std::uint8_t> gain_map_jpeg);

}  // namespace conversion
