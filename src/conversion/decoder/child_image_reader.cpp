#include "conversion/decoder/child_image_reader.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"
#include "conversion/decoder/picture_mappings.h"
#include "conversion/decoder/shared_memory.h"
#include "conversion/decoder/spare_decoders.h"
#include "conversion/heif/decode_path.h"

#include <signal.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace conversion::decoder {

namespace {

using Clock = std::chrono::steady_clock;

// A decoder that has served its photos without a fault, kept for the next
// photo of the same thread: starting one costs about as much CPU time as
// decoding a tenth of a 12 MP photo (the dynamic linking of libheif and
// FFmpeg). Per thread, since a decoder ends with the thread that started
// it (PR_SET_PDEATHSIG); its destructor ends it with the thread.
// Its mappings of the pictures it handed back stay with it.
struct IdleDecoder {
    DecoderSettings settings;
    std::unique_ptr<DecoderProcess> process;
    std::unique_ptr<PictureMappings> mappings;
    std::unique_ptr<SharedMemory> source;
};
thread_local std::optional<IdleDecoder> idle_decoder;

// The decoder process of one photo and the rules of talking to it: every
// wait is bounded by the photo's deadline and ends at once on a stop (which
// kills the decoder), and the decoder's end becomes the file's error.
class DecoderSession {
public:
    DecoderSession(const DecoderSettings& settings, const std::stop_token& stop)
        : settings_(settings), limits_(settings.limits), deadline_(Clock::now() + settings.limits.time_base)
    {
        if (idle_decoder && idle_decoder->settings == settings && idle_decoder->process->running()) {
            process_ = std::move(idle_decoder->process);
            mappings_ = std::move(idle_decoder->mappings);
            source_ = std::move(idle_decoder->source);
            idle_decoder.reset();
        } else {
            idle_decoder.reset();
            mappings_ = std::make_unique<PictureMappings>(KEPT_PICTURE_BYTES);
            start_decoder(stop);
        }
    }

    // A decoder that answered all it was asked, without a fault of the
    // photo's, serves the next photo; any other is ended.
    ~DecoderSession()
    {
        if (idle_ && process_->running())
            idle_decoder = IdleDecoder{settings_, std::move(process_), std::move(mappings_),
                                       source_ && source_->size() <= KEPT_SOURCE_BYTES ? std::move(source_) : nullptr};
    }
    DecoderSession(const DecoderSession&) = delete;
    DecoderSession& operator=(const DecoderSession&) = delete;

    // Whether the decoder has answered all it was asked.
    void set_idle(bool idle) { idle_ = idle; }

    void send(MessageType type, std::span<const std::uint8_t> body = {}, int fd = -1)
    {
        try {
            idle_ = false;
            send_message(process_->socket(), type, body, fd);
        } catch (const ConversionError&) {
            // The decoder is gone; how it ended says more than the socket.
            throw_end();
        }
    }

    // The next message, or the error that says why none came.
    Message receive(const std::stop_token& stop)
    {
        const std::stop_callback kill_on_stop(stop, [this] { kill_for_stop(); });
        std::optional<Message> message;
        try {
            message = receive_message(process_->socket(), deadline_);
        } catch (const DeadlinePassed&) {
            process_->kill();
            throw ConversionError(too_slow_message(time_limit_));
        } catch (const ConversionError&) {
            process_->kill();
            if (stop.stop_requested())
                throw ConversionStopped();
            throw;
        }
        if (!message) {
            if (stop.stop_requested())
                throw ConversionStopped();
            throw_end();
        }
        if (message->type == MessageType::failed) {
            BodyReader body(message->body);
            const auto kind = static_cast<FailureKind>(body.u32());
            const std::string text = body.string();
            if (kind == FailureKind::banded_decode_failed)
                throw BandedDecodeFailed(text);
            if (kind == FailureKind::damaged_image_data)
                throw_if_damaged(text);
            throw ConversionError(text);
        }
        return std::move(*message);
    }

    Message receive(MessageType expected, const std::stop_token& stop)
    {
        Message message = receive(stop);
        if (message.type != expected)
            unexpected();
        return message;
    }

    [[noreturn]] void unexpected()
    {
        process_->kill();
        throw ConversionError("the decoder answered out of turn");
    }

    // The photo's time, once its size is known.
    void allow_for_pixels(long long pixels)
    {
        const auto megapixels = static_cast<double>(std::max(0LL, pixels)) / 1e6;
        time_limit_ = limits_.time_base + std::chrono::duration_cast<std::chrono::milliseconds>(
                                              limits_.time_per_megapixel * megapixels);
        deadline_ = started_ + time_limit_;
    }

    // Ends the decoder for a stop: whatever then fails to reach it reports
    // the stop, not a crash (a request may be on its way to it just then).
    void kill_for_stop() noexcept
    {
        stopped_ = true;
        process_->kill();
    }

    PictureMappings& mappings() { return *mappings_; }

    // Memory to hand the decoder a source of `size` bytes in: the same
    // from one photo to the next, as a new mapping costs a page fault a
    // page. The decoder may write to it (it is sealed only against resizing,
    // so that the decoder cannot make this side's writes fault): nothing is
    // ever read back from it here, and the decoder has copied what it needs
    // before it answers.
    SharedMemory& source_memory(std::size_t size)
    {
        if (!source_ || source_->size() < size) {
            source_.reset();
            source_ = std::make_unique<SharedMemory>(SharedMemory::create(size + size / 8));
        }
        return *source_;
    }

private:
    // A spare decoder where one waits, else one of this photo's own.
    void start_decoder(const std::stop_token& stop)
    {
        if ((process_ = take_spare_decoder(settings_))) {
            try {
                await_ready(stop);
                return;
            } catch (const ConversionStopped&) {
                throw;
            } catch (const ConversionError&) {
                // It ended while it waited (killed from outside, say): this
                // photo is not to blame.
                if (stop.stop_requested())
                    throw;
            }
        }
        process_ = std::make_unique<DecoderProcess>(settings_);
        await_ready(stop);
    }

    // A decoder started in a sandbox not yet known to work here proves it
    // with its answer. Where it ends before answering and the sandbox then
    // fails its check, the sandbox was to blame: a decoder starts again,
    // unconfined, as can_confine() said on stderr.
    void await_ready(const std::stop_token& stop)
    {
        if (!process_->sandbox_unproved()) {
            receive(MessageType::ready, stop);
            return;
        }
        try {
            receive(MessageType::ready, stop);
        } catch (const ConversionStopped&) {
            throw;
        } catch (const ConversionError&) {
            if (stop.stop_requested() || can_confine(settings_.program))
                throw;
            process_ = std::make_unique<DecoderProcess>(settings_);
            receive(MessageType::ready, stop);
            return;
        }
        sandbox_proved();
    }

    [[noreturn]] void throw_end()
    {
        if (stopped_)
            throw ConversionStopped();
        const DecoderEnd end = process_->wait_for_end();
        if (!end.exited)
            throw ConversionError(crashed_message(end.code));
        if (end.code == EXIT_OUT_OF_MEMORY)
            throw ConversionError(out_of_memory_message(limits_.memory_bytes));
        throw ConversionError("the decoder ended unexpectedly (exit status " + std::to_string(end.code) +
                              "); nothing was written");
    }

    const DecoderSettings settings_;
    const DecoderLimits limits_;
    std::unique_ptr<DecoderProcess> process_;
    std::unique_ptr<PictureMappings> mappings_;
    std::unique_ptr<SharedMemory> source_;
    bool idle_ = false;
    std::atomic<bool> stopped_ = false;
    const Clock::time_point started_ = Clock::now();
    std::chrono::milliseconds time_limit_ = limits_.time_base;
    Clock::time_point deadline_;
};

// A picture the decoder announced: its shared memory, mapped here.
struct AnnouncedPicture {
    PictureLayout layout;
    int width;
    int height;
    std::unique_ptr<PixelMemory> memory;
    // For yuv420_shown.
    std::optional<CanvasMapping> shown;
};

AnnouncedPicture read_picture(Message& message, PictureMappings& mappings)
{
    BodyReader body(message.body);
    const std::uint32_t index = body.u32();
    const auto layout = static_cast<PictureLayout>(body.u32());
    const int width = body.i32();
    const int height = body.i32();
    if (index != 0 ||
        (layout != PictureLayout::yuv420 && layout != PictureLayout::rgb && layout != PictureLayout::yuv420_shown) ||
        !message.fd)
        throw ConversionError("the decoder handed back no picture");
    check_image_size(width, height);
    std::optional<CanvasMapping> shown;
    if (layout == PictureLayout::yuv420_shown)
        shown = read_shown(body, width, height);
    const std::size_t size = layout == PictureLayout::rgb
                                 ? static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height)
                                 : Yuv420Image::bytes_needed(width, height);
    return {layout, width, height, mappings.map(std::move(message.fd), size), shown};
}

// The decoder's bands: the rows it reports done are read from the shared
// memory while it goes on decoding the rest.
class ChildPictureInBands final : public PictureInBands {
public:
    ChildPictureInBands(DecoderSession& session, AnnouncedPicture announced, const std::stop_token& stop)
        : session_(session), stop_(stop), picture_(announced.width, announced.height, std::move(announced.memory)),
          shown_(announced.shown), kill_on_stop_(stop, [this] { session_.kill_for_stop(); })
    {}

    const Yuv420Image& picture() const override { return picture_; }
    const CanvasMapping* shown() const override { return shown_ ? &*shown_ : nullptr; }

    bool wait_for_rows(int rows) noexcept override
    {
        try {
            while (rows_ < rows && !done_) {
                Message message = session_.receive(stop_);
                if (message.type == MessageType::rows) {
                    BodyReader body(message.body);
                    body.u32();
                    const int reported = body.i32();
                    if (reported < rows_ || reported > picture_.height())
                        session_.unexpected();
                    rows_ = reported;
                } else if (message.type == MessageType::picture_done) {
                    if (rows_ != picture_.height())
                        session_.unexpected();
                    done_ = true;
                    session_.set_idle(true);
                } else {
                    session_.unexpected();
                }
            }
            return rows_ >= rows;
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }

    void finish() override
    {
        if (!error_)
            wait_for_rows(picture_.height() + 1);
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    DecoderSession& session_;
    const std::stop_token stop_;
    Yuv420Image picture_;
    const std::optional<CanvasMapping> shown_;
    int rows_ = 0;
    bool done_ = false;
    std::exception_ptr error_;
    std::stop_callback<std::function<void()>> kill_on_stop_;
};

class ChildImageReader final : public ImageReader {
public:
    ChildImageReader(std::vector<std::uint8_t> bytes, const std::stop_token& stop, const DecoderSettings& settings)
        : session_(settings, stop)
    {
        const SharedMemory& source = session_.source_memory(bytes.size());
        std::copy(bytes.begin(), bytes.end(), source.data());
        const std::size_t size = bytes.size();
        bytes = {};
        const bool pictures_let_go = session_.mappings().photo_starts();
        // The way of decoding this process was told to take (benchmarks and
        // tests compare them).
        session_.send(
            MessageType::open,
            BodyWriter().u64(size).u32(static_cast<std::uint32_t>(decode_path())).u32(pictures_let_go ? 1 : 0).body(),
            source.fd());
        read_metadata(session_.receive(MessageType::metadata, stop));
        session_.allow_for_pixels(declared_pixels_);
        session_.set_idle(true);
    }

    const ImageMetadata& metadata() const override { return metadata_; }
    int top_level_images() const override { return top_level_images_; }
    std::string doubt_about_images() const override { return doubt_about_images_; }
    long long declared_pixels() const override { return declared_pixels_; }
    bool has_gain_map() const override { return has_gain_map_; }

    std::optional<GainMapPicture> decode_gain_map(const std::stop_token& stop, std::string& why_not) const override
    {
        session_.send(MessageType::decode_gain_map);
        Message answer = session_.receive(MessageType::gain_map, stop);
        session_.set_idle(true);
        BodyReader body(answer.body);
        if (body.u32() == 0) {
            why_not = body.string();
            return std::nullopt;
        }
        if (!answer.fd)
            throw ConversionError("the decoder handed back a gain map without pixels");
        return read_gain_map(body,
                             [&](std::size_t size) { return session_.mappings().map(std::move(answer.fd), size); });
    }

    DecodedPicture decode(const std::stop_token& stop) const override { return whole(MessageType::decode, stop); }
    DecodedPicture decode_fallback(const std::stop_token& stop) const override
    {
        return whole(MessageType::decode_fallback, stop);
    }

    std::unique_ptr<PictureInBands> start_decode_in_bands(const std::stop_token& stop) const override
    {
        session_.send(MessageType::decode_in_bands);
        Message answer = session_.receive(stop);
        if (answer.type == MessageType::no_bands) {
            session_.set_idle(true);
            return nullptr;
        }
        if (answer.type != MessageType::picture)
            session_.unexpected();
        AnnouncedPicture announced = read_picture(answer, session_.mappings());
        if (announced.layout != PictureLayout::yuv420 && announced.layout != PictureLayout::yuv420_shown)
            session_.unexpected();
        return std::make_unique<ChildPictureInBands>(session_, std::move(announced), stop);
    }

private:
    DecodedPicture whole(MessageType request, const std::stop_token& stop) const
    {
        session_.send(request);
        Message answer = session_.receive(MessageType::picture, stop);
        AnnouncedPicture announced = read_picture(answer, session_.mappings());
        // A whole picture comes as shown.
        if (announced.layout == PictureLayout::yuv420_shown)
            session_.unexpected();
        session_.receive(MessageType::picture_done, stop);
        session_.set_idle(true);
        if (announced.layout == PictureLayout::yuv420)
            return Yuv420Image(announced.width, announced.height, std::move(announced.memory));
        return RgbPixels(announced.width, announced.height, std::move(announced.memory));
    }

    // H.273's code points are bytes: anything else is no colour description.
    static std::optional<NclxColours> read_nclx(const std::vector<std::uint8_t>& value)
    {
        BodyReader body(value);
        const std::uint32_t primaries = body.u32();
        const std::uint32_t transfer = body.u32();
        const std::uint32_t matrix = body.u32();
        const bool full_range = body.u32() != 0;
        if (primaries > 255 || transfer > 255 || matrix > 255)
            return std::nullopt;
        return NclxColours{static_cast<int>(primaries), static_cast<int>(transfer), static_cast<int>(matrix),
                           full_range};
    }

    void read_metadata(const Message& message)
    {
        BodyReader body(message.body);
        const std::uint32_t count = body.u32();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string key = body.string();
            std::vector<std::uint8_t> value = body.bytes();
            if (key == "top_level_images")
                top_level_images_ = static_cast<int>(BodyReader(value).u64());
            else if (key == "doubt_about_images")
                doubt_about_images_.assign(value.begin(), value.end());
            else if (key == "declared_pixels")
                declared_pixels_ = static_cast<long long>(BodyReader(value).u64());
            else if (key == "has_gain_map")
                has_gain_map_ = BodyReader(value).u64() != 0;
            else if (key == "exif")
                metadata_.exif = std::move(value);
            else if (key == "xmp")
                metadata_.xmp = std::move(value);
            else if (key == "icc_profile")
                metadata_.icc_profile = std::move(value);
            else if (key == "nclx")
                metadata_.nclx = read_nclx(value);
            else if (key == "left_out") {
                BodyReader left_out(value);
                std::string what = left_out.string();
                metadata_.left_out.push_back({std::move(what), left_out.string()});
            }
        }
    }

    mutable DecoderSession session_;
    ImageMetadata metadata_;
    int top_level_images_ = 1;
    std::string doubt_about_images_;
    long long declared_pixels_ = 0;
    bool has_gain_map_ = false;
};

}  // namespace

std::string crashed_message(int signal)
{
    const char* name = ::sigabbrev_np(signal);
    const std::string signal_name = name ? std::string("SIG") + name : "signal " + std::to_string(signal);
    return "the decoder crashed (" + signal_name + "); nothing was written";
}

std::string out_of_memory_message(std::size_t memory_bytes)
{
    return "the photo needs more memory than " + std::to_string(memory_bytes >> 30) + " GB";
}

std::string too_slow_message(std::chrono::milliseconds limit)
{
    return "decoding took longer than " + std::to_string((limit.count() + 999) / 1000) + " s";
}

std::unique_ptr<ImageReader> open_reader_in_child(std::vector<std::uint8_t> bytes, const std::stop_token& stop,
                                                  const DecoderSettings& settings)
{
    if (bytes.empty())
        throw ConversionError("the file is empty");
    return std::make_unique<ChildImageReader>(std::move(bytes), stop, settings);
}

std::unique_ptr<ImageReader> open_reader_in_decoder(std::vector<std::uint8_t> bytes, const std::stop_token& stop)
{
    return open_reader_in_child(std::move(bytes), stop, program_decoder_settings());
}

}  // namespace conversion::decoder
