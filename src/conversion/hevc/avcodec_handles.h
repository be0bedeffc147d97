/*
 * Frees libavcodec's contexts, packets and frames through unique_ptr, each with the library's own
 * free function, so that early returns and exceptions release them too.
 */
#pragma once

// Owning wrappers for libavcodec's C handles.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

namespace conversion::avcodec {

struct ContextDeleter {
    // The free function takes the pointer's address and nulls it; the by-value parameter serves as
    // that variable.
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

using Context = std::unique_ptr<AVCodecContext, ContextDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

}  // namespace conversion::avcodec
