#pragma once

#include "conversion/hevc/avcodec_handles.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace conversion {

// One HEVC picture at a time through libavcodec. The coded picture is given
// as NAL units (parameter sets first, then its slices); decode() returns the
// picture with the stream's conformance window applied. The decoder may be
// reused for the next picture.
class HevcDecoder {
public:
    // Decodes on the calling thread only. Throws ConversionError.
    HevcDecoder();
    ~HevcDecoder();
    HevcDecoder(HevcDecoder&&) noexcept;
    HevcDecoder& operator=(HevcDecoder&&) noexcept;

    // Adds one NAL unit, without start code or length.
    void add_nal(std::span<const std::uint8_t> nal);
    // Adds NAL units each led by a big-endian length of `length_size` bytes
    // (1, 2 or 4), as HEIF items and libheif hand them over. Throws
    // DamagedImageData when a length runs past the data.
    void add_length_prefixed(std::span<const std::uint8_t> data, int length_size = 4);

    // Decodes what was added and forgets it. The frame stays valid until the
    // next call. Throws DamagedImageData with libavcodec's words when the
    // data holds errors: an error returned, an error logged, a picture marked
    // corrupt or not decoded to its end, or no picture at all; and with the
    // slice data check's (hevc_check/slice_data_check.h) where libavcodec decoded
    // slices that break HEVC's syntax without a word. Throws
    // ConversionError with libavcodec's message when it fails for another
    // reason (memory, a feature it lacks).
    const AVFrame& decode();

    // Three planes of 8-bit samples a picture may be decoded into instead of
    // memory of libavcodec's: each `rows` rows of `stride` bytes. They must
    // stay valid, and unwritten by anyone else, until the decoder is
    // destroyed or flushed by the next decode().
    struct Planes {
        std::uint8_t* data[3];
        std::size_t stride[3];
        int rows[3];
    };
    // Decodes the next picture straight into `planes` where it is 4:2:0 of
    // 8 bits and fits them as libavcodec requires, else into libavcodec's
    // own memory. decoded_into_planes() tells which it was.
    void decode_next_into(const Planes& planes);
    bool decoded_into_planes() const;

private:
    // What the context's buffer callback reads (its opaque pointer), apart
    // from this object so that it stays where it is when this one moves;
    // first, so that it outlives the context.
    struct BufferTarget;
    std::unique_ptr<BufferTarget> target_;

    class ErrorLog;
    // Before the context, so that it outlives what the context logs as it goes.
    std::unique_ptr<ErrorLog> log_;
    avcodec::Context context_;
    avcodec::Packet packet_;
    avcodec::Frame frame_;
    // The picture in Annex B form (start codes), with libavcodec's padding
    // added when it is sent.
    std::vector<std::uint8_t> stream_;
    // Where each NAL unit lies in it, past its start code.
    std::vector<std::pair<std::size_t, std::size_t>> nal_units_;
    bool used_ = false;
};

}  // namespace conversion
