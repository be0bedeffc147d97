#pragma once

// libavcodec decodes a slice until the slice says it ends. When its data is
// damaged, the entropy decoder loses step, and the slice often "ends" long
// before the picture does: the rest of the frame keeps whatever its buffer
// held, and libavcodec says nothing. Marking the frame's buffer before the
// decode, with a pattern no decode reproduces by chance, shows afterwards
// which blocks the decoder never reached.

extern "C" {
#include <libavutil/frame.h>
}

#include <optional>
#include <string>

namespace conversion {

// Writes the pattern into a fresh frame buffer: a few luma samples inside
// every 8x8 block, away from the edges that the in-loop filters of a decoded
// neighbour may change. `frame` is uncropped, as get_buffer2 hands it out.
void mark_blocks_unreached(AVFrame& frame);

// Where a 16x16 block (the smallest a coding tree unit can be) still holds
// the whole pattern after the decode: "the HEVC data ends before the picture
// does (N of M blocks of 16x16 never decoded)". `frame` is uncropped.
std::optional<std::string> find_unreached_blocks(const AVFrame& frame);

}  // namespace conversion
