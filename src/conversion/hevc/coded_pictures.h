#pragma once

#include <cstdint>
#include <span>

namespace conversion {

// How many pictures begin in a coded item's HEVC data: its slice segments
// that open a picture (first_slice_segment_in_pic_flag). A HEIF image item
// holds one; libheif and libavcodec would each show another of several.
// `length_size` is the bytes of the length before each NAL unit (hvcC's).
// Throws HeifStructureError where a length runs past the data.
int pictures_in_item(std::span<const std::uint8_t> data, int length_size);

}  // namespace conversion
