#pragma once

#include "conversion/heif/canvas_mapping.h"

#include <cstddef>
#include <cstdint>

namespace conversion {

// Copies one decoded plane, whose top-left sample lies at (left, top) of the
// canvas plane, into the output plane `out`, whose rows lie `out_stride`
// bytes apart, as `mapping` places it: the samples the mapping's crop leaves
// out are skipped, turns and mirrors are applied on the way.
void place_plane(const std::uint8_t* source, int source_stride, int left, int top, int width, int height,
                 const CanvasMapping& mapping, std::uint8_t* out, std::size_t out_stride);

// Moves a plane of `width` x `height` samples whose rows start at `from`,
// `stride` bytes apart, inside the same memory as `to` and at or after it,
// to `to`: each row to a place before its own, so top to bottom.
void move_plane_to_corner(const std::uint8_t* from, std::uint8_t* to, std::size_t stride, int width, int height);

}  // namespace conversion
