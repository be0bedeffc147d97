#pragma once

#include "conversion/heif/canvas_mapping.h"
#include "conversion/direct/yuv420_image.h"

#include <cstdint>

namespace conversion {

// Copies one decoded plane, whose top-left sample lies at (left, top) of the
// canvas plane, into plane `plane` of `out` as `mapping` places it: the
// samples the mapping's crop leaves out are skipped, turns and mirrors are
// applied on the way.
void place_plane(const std::uint8_t* source, int source_stride, int left, int top, int width, int height,
                 const CanvasMapping& mapping, Yuv420Image& out, int plane);

}  // namespace conversion
