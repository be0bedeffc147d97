#include "conversion/decoder/child_image_reader.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_answers.h"
#include "conversion/decoder/decoder_conversation.h"
#include "conversion/decoder/decoder_messages.h"
#include "conversion/decoder/lent_memory.h"
#include "conversion/decoder/spare_decoders.h"

#include <signal.h>
#include <string.h>

#include <optional>
#include <string>

namespace conversion::decoder {

namespace {

// A decoder that has served its photos without a fault, kept for the next
// photo of the same thread: starting one costs about as much CPU time as
// decoding a tenth of a 12 MP photo (the dynamic linking of libheif and
// FFmpeg). Per thread, since a decoder ends with the thread that started
// it (PR_SET_PDEATHSIG); its destructor ends it with the thread.
// The memory lent to it stays with it, and goes after it has ended.
struct IdleDecoder {
    DecoderSettings settings;
    std::unique_ptr<LentMemory> memory;
    std::unique_ptr<DecoderProcess> process;
};
thread_local std::optional<IdleDecoder> idle_decoder;

// The decoder process of one photo: a spare, the one this thread kept, or
// one of its own; its end becomes the file's error.
class DecoderSession final : public DecoderConversation {
public:
    DecoderSession(const DecoderSettings& settings, const std::stop_token& stop)
        : DecoderConversation(settings.limits), settings_(settings)
    {
        if (idle_decoder && idle_decoder->settings == settings && idle_decoder->process->running()) {
            memory_ = std::move(idle_decoder->memory);
            process_ = std::move(idle_decoder->process);
            idle_decoder.reset();
        } else {
            idle_decoder.reset();
            memory_ = std::make_unique<LentMemory>(settings.limits.memory_bytes);
            start_decoder(stop);
        }
    }

    // A decoder that answered all it was asked, without a fault of the
    // photo's, serves the next photo; any other is ended.
    ~DecoderSession() override
    {
        if (idle() && process_->running())
            idle_decoder = IdleDecoder{settings_, std::move(memory_), std::move(process_)};
    }

    LentMemory& memory() override { return *memory_; }

protected:
    int socket() const override { return process_->socket(); }
    void kill() noexcept override { process_->kill(); }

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

    [[noreturn]] void throw_end() override
    {
        if (stopped())
            throw ConversionStopped();
        const DecoderEnd end = process_->wait_for_end();
        // A decoder may keep no file of its own (RLIMIT_FSIZE 0), and a
        // file in memory (a memfd) is what it would keep: memory that its
        // address space limit does not count.
        if (!end.exited && end.code != SIGXFSZ)
            throw ConversionError(crashed_message(end.code));
        if (!end.exited || end.code == EXIT_OUT_OF_MEMORY)
            throw ConversionError(out_of_memory_message(limits().memory_bytes));
        throw ConversionError("the decoder ended unexpectedly (exit status " + std::to_string(end.code) +
                              "); nothing was written");
    }

    const DecoderSettings settings_;
    // Before the process, so that it goes after the process has ended.
    std::unique_ptr<LentMemory> memory_;
    std::unique_ptr<DecoderProcess> process_;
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
    return read_through_decoder(std::make_unique<DecoderSession>(settings, stop), std::move(bytes), stop);
}

std::unique_ptr<ImageReader> open_reader_in_decoder(std::vector<std::uint8_t> bytes, const std::stop_token& stop)
{
    return open_reader_in_child(std::move(bytes), stop, program_decoder_settings());
}

}  // namespace conversion::decoder
