#include "conversion/hevc/hevc_decoder.h"

#include "conversion/hevc/nal_units.h"
#include "conversion/hevc_check/slice_data_check.h"
#include "conversion/hevc_check/unreached_blocks.h"

#include "conversion/conversion_error.h"
#include "conversion/image_reader.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace conversion {

namespace {

constexpr std::uint8_t START_CODE[] = {0, 0, 0, 1};

std::string av_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string av_message(const char* what, int code)
{
    return std::string(what) + ": " + av_text(code);
}

// Failures that say nothing about the data.
bool is_resource_failure(int code)
{
    return code == AVERROR(ENOMEM) || code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS);
}

// More than enough to say what went wrong; a badly damaged slice logs
// thousands of lines.
constexpr std::size_t MAX_LOGGED = 400;

}  // namespace

// libavcodec has one log callback for the whole process, called on every
// decoder's threads, and logs much of what it finds wrong in a stream
// without failing the decode. Each decoder collects the error-level lines
// logged for its own context.
class HevcDecoder::ErrorLog {
public:
    explicit ErrorLog(const AVCodecContext* context)
    {
        static std::once_flag installed;
        std::call_once(installed, [] { av_log_set_callback(&ErrorLog::on_log); });
        const std::lock_guard lock(mutex());
        logs()[context] = this;
        context_ = context;
    }

    ~ErrorLog()
    {
        const std::lock_guard lock(mutex());
        logs().erase(context_);
        if (private_)
            logs().erase(private_);
    }

    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    // The decoder's private context, which some of its code logs with.
    void also_watch(const void* context)
    {
        if (!context)
            return;
        const std::lock_guard lock(mutex());
        logs()[context] = this;
        private_ = context;
    }

    // What was logged since the last call, as one line.
    std::string take()
    {
        const std::lock_guard lock(mutex());
        std::string words;
        words.swap(text_);
        while (!words.empty() && (words.back() == ' ' || words.back() == ';'))
            words.pop_back();
        return words;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::unordered_map<const void*, ErrorLog*>& logs()
    {
        static std::unordered_map<const void*, ErrorLog*> m;
        return m;
    }

    static void on_log(void* context, int level, const char* format, va_list args)
    {
        // Warnings and below are kept quiet, as before: libavcodec warns of
        // harmless things (an SEI message it does not know, for one).
        if (level > AV_LOG_ERROR || !context)
            return;
        char line[256];
        va_list copy;
        va_copy(copy, args);
        const int written = std::vsnprintf(line, sizeof line, format, copy);
        va_end(copy);
        if (written < 0)
            return;
        const std::lock_guard lock(mutex());
        const auto found = logs().find(context);
        if (found == logs().end())
            return;
        std::string& text = found->second->text_;
        if (text.size() >= MAX_LOGGED)
            return;
        for (const char* c = line; *c; ++c)
            text += *c == '\n' ? std::string("; ") : std::string(1, *c);
    }

    const void* context_ = nullptr;
    const void* private_ = nullptr;
    std::string text_;
};

struct HevcDecoder::BufferTarget {
    // The planes for the next picture, once.
    std::optional<Planes> planes;
    bool used = false;

    // Every frame buffer is marked before the decode writes it, so that the
    // blocks a damaged slice never reached can be told afterwards.
    static int get_buffer(AVCodecContext* context, AVFrame* frame, int flags)
    {
        auto* const target = static_cast<BufferTarget*>(context->opaque);
        int got = 0;
        if (!target->take_planes(context, frame))
            got = avcodec_default_get_buffer2(context, frame, flags);
        if (got >= 0)
            mark_blocks_unreached(*frame);
        return got;
    }

    // The planes given, where the frame fits them by avcodec_align_dimensions2()'s
    // measure: a multiple of its alignment for every row and plane start, and
    // its aligned size inside each plane.
    bool take_planes(AVCodecContext* context, AVFrame* frame)
    {
        if (!planes)
            return false;
        const Planes given = *planes;
        planes.reset();
        if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)
            return false;
        int width = frame->width;
        int height = frame->height;
        int alignment[AV_NUM_DATA_POINTERS] = {};
        avcodec_align_dimensions2(context, &width, &height, alignment);
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            const auto align = static_cast<std::size_t>(std::max(1, alignment[plane]));
            if (given.stride[plane] % align != 0 ||
                reinterpret_cast<std::uintptr_t>(given.data[plane]) % align != 0 ||
                given.stride[plane] > static_cast<std::size_t>(INT_MAX) ||
                given.stride[plane] < static_cast<std::size_t>((width + shift) >> shift) ||
                given.rows[plane] < (height + shift) >> shift)
                return false;
        }
        if (given.data[1] < given.data[0] || given.data[2] < given.data[1])
            return false;
        // One buffer over the three planes, which lie one after the other;
        // the memory is not libavcodec's to free.
        const std::uint8_t* const end = given.data[2] + given.stride[2] * static_cast<std::size_t>(given.rows[2]);
        frame->buf[0] = av_buffer_create(given.data[0], static_cast<std::size_t>(end - given.data[0]),
                                         [](void*, std::uint8_t*) {}, nullptr, 0);
        if (!frame->buf[0])
            return false;
        for (int plane = 0; plane < 3; ++plane) {
            frame->data[plane] = given.data[plane];
            frame->linesize[plane] = static_cast<int>(given.stride[plane]);
        }
        frame->extended_data = frame->data;
        used = true;
        return true;
    }
};

void HevcDecoder::decode_next_into(const Planes& planes)
{
    target_->planes = planes;
}

bool HevcDecoder::decoded_into_planes() const
{
    return target_->used;
}

HevcDecoder::~HevcDecoder() = default;
HevcDecoder::HevcDecoder(HevcDecoder&&) noexcept = default;
HevcDecoder& HevcDecoder::operator=(HevcDecoder&&) noexcept = default;

HevcDecoder::HevcDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!codec)
        throw ConversionError("libavcodec has no HEVC decoder");
    context_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!context_ || !packet_ || !frame_)
        throw ConversionError("libavcodec could not allocate an HEVC decoder");
    log_ = std::make_unique<ErrorLog>(context_.get());
    // One thread a picture. libavcodec's only way to share a still picture
    // between threads is to decode the rows of a wavefront stream in
    // parallel, and that was seen to give another picture now and then (two
    // of 300 decodes of a 33 MP camera photo on three threads): a race
    // between its rows. Tiles and photos go side by side instead.
    context_->thread_count = 1;
    // The same bound as for the whole image: a damaged parameter set must
    // not make the decoder allocate gigabytes.
    context_->max_pixels = MAX_IMAGE_PIXELS;
    // The whole coded frame comes back, to be checked for blocks never
    // decoded; decode() then crops it exactly to the conformance window, also
    // where its left or top edge would leave the planes unaligned.
    context_->apply_cropping = 0;
    target_ = std::make_unique<BufferTarget>();
    context_->get_buffer2 = &BufferTarget::get_buffer;
    context_->opaque = target_.get();
    // Damaged data fails the decode instead of being concealed, and a
    // picture hash in the stream is checked.
    context_->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    const int opened = avcodec_open2(context_.get(), codec, nullptr);
    if (opened < 0)
        throw ConversionError(av_message("libavcodec could not open its HEVC decoder", opened));
    log_->also_watch(context_->priv_data);
    log_->take();
}

void HevcDecoder::add_nal(std::span<const std::uint8_t> nal)
{
    stream_.insert(stream_.end(), std::begin(START_CODE), std::end(START_CODE));
    nal_units_.push_back({stream_.size(), nal.size()});
    stream_.insert(stream_.end(), nal.begin(), nal.end());
}

void HevcDecoder::add_length_prefixed(std::span<const std::uint8_t> data, int length_size)
{
    const auto units = split_length_prefixed(data, length_size);
    if (!units)
        throw DamagedImageData("a NAL unit of the HEVC data runs past its end");
    for (const auto& nal : *units)
        add_nal(nal);
}

const AVFrame& HevcDecoder::decode()
{
    // What was added is forgotten however the decode ends.
    struct Forget {
        HevcDecoder& decoder;
        ~Forget()
        {
            decoder.stream_.clear();
            decoder.nal_units_.clear();
            decoder.target_->planes.reset();
        }
    } forget{*this};
    if (stream_.empty())
        throw ConversionError("the HEVC image has no data");
    if (stream_.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        throw ConversionError("the HEVC image is larger than libavcodec takes in one piece");
    // After the previous picture was drained, the decoder takes new data
    // only once flushed.
    if (used_)
        avcodec_flush_buffers(context_.get());
    used_ = true;
    target_->used = false;

    log_->take();
    // A failure with an error logged or in the data's own kind is damage;
    // the logged words say more than the code.
    const auto fail = [this](int code) {
        std::string logged = log_->take();
        if (!is_resource_failure(code))
            throw DamagedImageData(logged.empty() ? av_text(code) : logged);
        throw ConversionError(av_message("libavcodec could not decode the HEVC image", code));
    };

    const auto size = stream_.size();
    stream_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The slice data check runs first, so that its memory is free again
    // before libavcodec's frame and tables take theirs; its verdict counts
    // only where libavcodec finds nothing wrong, whose words come first.
    hevc::SliceDataVerdict verdict;
    {
        std::vector<std::span<const std::uint8_t>> units;
        units.reserve(nal_units_.size());
        for (const auto& [offset, length] : nal_units_)
            units.emplace_back(stream_.data() + offset, length);
        verdict = hevc::check_slice_data(units);
    }
    // The packet refers to the stream as a buffer of libavcodec's counting,
    // so that libavcodec takes no copy of it (a 12 MP picture's is 2 MB or
    // more beside the frame). The stream is this object's; the buffer never
    // frees it, and libavcodec lets go of it before decode() returns.
    AVBufferRef* const stream_buffer = av_buffer_create(
        stream_.data(), stream_.size(), [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!stream_buffer)
        throw ConversionError("libavcodec could not allocate a packet");
    struct LetGo {
        AVCodecContext* context;
        AVBufferRef* buffer;
        ~LetGo()
        {
            // Whatever libavcodec still holds of the packet it drops here.
            if (av_buffer_get_ref_count(buffer) > 1)
                avcodec_flush_buffers(context);
            av_buffer_unref(&buffer);
        }
    } let_go{context_.get(), stream_buffer};
    av_packet_unref(packet_.get());
    packet_->buf = av_buffer_ref(stream_buffer);
    if (!packet_->buf)
        throw ConversionError("libavcodec could not allocate a packet");
    packet_->data = stream_.data();
    packet_->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0)
        fail(sent);
    // No more data: the decoder hands out the picture it holds.
    avcodec_send_packet(context_.get(), nullptr);

    av_frame_unref(frame_.get());
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == AVERROR_EOF || received == AVERROR(EAGAIN)) {
        const std::string logged = log_->take();
        throw DamagedImageData(logged.empty() ? "the HEVC data holds no picture" : logged);
    }
    if (received < 0)
        fail(received);
    std::string logged = log_->take();
    if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) || frame_->decode_error_flags)
        throw DamagedImageData(logged.empty() ? "libavcodec marked the decoded picture as corrupt" : logged);
    if (!logged.empty())
        throw DamagedImageData(logged);
    if (const auto unreached = find_unreached_blocks(*frame_))
        throw DamagedImageData(*unreached);
    // What libavcodec let pass: slices whose arithmetic code lost step.
    if (verdict.kind == hevc::SliceDataVerdict::Kind::damaged)
        throw DamagedImageData(verdict.words);
    const int cropped = av_frame_apply_cropping(frame_.get(), AV_FRAME_CROP_UNALIGNED);
    if (cropped < 0)
        throw DamagedImageData(av_message("the conformance window does not fit the picture", cropped));
    return *frame_;
}

}  // namespace conversion
