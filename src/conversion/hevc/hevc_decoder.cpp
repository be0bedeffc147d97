#include "conversion/hevc/hevc_decoder.h"

#include "conversion/conversion_error.h"
#include "conversion/image_reader.h"

#include <climits>
#include <string>

namespace conversion {

namespace {

constexpr std::uint8_t START_CODE[] = {0, 0, 0, 1};

std::string av_message(const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

HevcDecoder::HevcDecoder(int threads)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!codec)
        throw ConversionError("libavcodec has no HEVC decoder");
    context_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!context_ || !packet_ || !frame_)
        throw ConversionError("libavcodec could not allocate an HEVC decoder");
    // A still picture is one frame: threads can only share its rows.
    context_->thread_count = threads;
    context_->thread_type = FF_THREAD_SLICE;
    // The same bound as for the whole image: a damaged parameter set must
    // not make the decoder allocate gigabytes.
    context_->max_pixels = MAX_IMAGE_PIXELS;
    // Crop exactly to the conformance window, also where its left or top
    // edge would leave the planes unaligned.
    context_->flags |= AV_CODEC_FLAG_UNALIGNED;
    const int opened = avcodec_open2(context_.get(), codec, nullptr);
    if (opened < 0)
        throw ConversionError(av_message("libavcodec could not open its HEVC decoder", opened));
}

void HevcDecoder::add_nal(std::span<const std::uint8_t> nal)
{
    stream_.insert(stream_.end(), std::begin(START_CODE), std::end(START_CODE));
    stream_.insert(stream_.end(), nal.begin(), nal.end());
}

void HevcDecoder::add_length_prefixed(std::span<const std::uint8_t> data, int length_size)
{
    std::size_t at = 0;
    while (at < data.size()) {
        if (static_cast<std::size_t>(length_size) > data.size() - at)
            throw ConversionError("the HEVC data ends inside a NAL unit's length");
        std::size_t length = 0;
        for (int i = 0; i < length_size; ++i)
            length = (length << 8) | data[at++];
        if (length > data.size() - at)
            throw ConversionError("a NAL unit of the HEVC data runs past its end");
        add_nal(data.subspan(at, length));
        at += length;
    }
}

const AVFrame& HevcDecoder::decode()
{
    if (stream_.empty())
        throw ConversionError("the HEVC image has no data");
    if (stream_.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        throw ConversionError("the HEVC image is larger than libavcodec takes in one piece");
    // After the previous picture was drained, the decoder takes new data
    // only once flushed.
    if (used_)
        avcodec_flush_buffers(context_.get());
    used_ = true;

    const auto size = stream_.size();
    stream_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(packet_.get());
    packet_->data = stream_.data();
    packet_->size = static_cast<int>(size);
    // The packet does not own its data, so libavcodec takes a copy.
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    stream_.clear();
    if (sent < 0)
        throw ConversionError(av_message("libavcodec could not decode the HEVC image", sent));
    // No more data: the decoder hands out the picture it holds.
    avcodec_send_packet(context_.get(), nullptr);

    av_frame_unref(frame_.get());
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == AVERROR_EOF || received == AVERROR(EAGAIN))
        throw ConversionError("the HEVC data holds no picture");
    if (received < 0)
        throw ConversionError(av_message("libavcodec could not decode the HEVC image", received));
    return *frame_;
}

}  // namespace conversion
