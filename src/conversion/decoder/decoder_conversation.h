#pragma once

// The program's end of the talk with a decoder about one photo: every wait
// is bounded by the photo's deadline and ends at once on a stop, the memory
// the decoder asks for is lent within the photo's limit, and a failure the
// decoder reports becomes the file's error. How the decoder runs and how its
// end is told is the derived class's.

#include "conversion/decoder/decoder_messages.h"
#include "conversion/decoder/decoder_process.h"
#include "conversion/decoder/lent_memory.h"

#include <atomic>
#include <chrono>
#include <span>
#include <stop_token>
#include <string>

namespace conversion::decoder {

class DecoderConversation {
public:
    explicit DecoderConversation(const DecoderLimits& limits);
    virtual ~DecoderConversation() = default;
    DecoderConversation(const DecoderConversation&) = delete;
    DecoderConversation& operator=(const DecoderConversation&) = delete;

    // Sends a request; where the decoder is gone, throws how it ended.
    void send(MessageType type, std::span<const std::uint8_t> body = {}, int fd = -1);
    // The decoder's next answer, requests for memory answered on the way;
    // or the error that says why none came: the decoder's failure, its end,
    // the photo's time or memory limit, a stop (ConversionStopped).
    Message receive(const std::stop_token& stop);
    // The same, where only `expected` is an answer.
    Message receive(MessageType expected, const std::stop_token& stop);
    // Ends the decoder for an answer no decoder of ours gives, and throws
    // ConversionError with `why`.
    [[noreturn]] void refuse(const std::string& why);

    // The photo's time, once its size is known: no more than the largest
    // picture's.
    void allow_for_pixels(long long pixels);
    // Ends the decoder for a stop: whatever then fails to reach it reports
    // the stop, not a crash (a request may be on its way to it just then).
    void kill_for_stop() noexcept;
    // Whether the decoder has answered all it was asked.
    void set_idle(bool idle) { idle_ = idle; }
    // Whether bands of the picture are on their way, which alone may fail
    // with BandedDecodeFailed.
    void set_in_bands(bool in_bands) { in_bands_ = in_bands; }

    virtual LentMemory& memory() = 0;

protected:
    virtual int socket() const = 0;
    // Ends the decoder at once; safe from any thread.
    virtual void kill() noexcept = 0;
    // The decoder stopped answering: throws why it ended, as the file's
    // error.
    [[noreturn]] virtual void throw_end() = 0;

    bool idle() const { return idle_; }
    bool stopped() const { return stopped_; }
    const DecoderLimits& limits() const { return limits_; }

private:
    void lend_memory(const Message& request);

    using Clock = std::chrono::steady_clock;
    const DecoderLimits limits_;
    bool idle_ = false;
    bool in_bands_ = false;
    std::atomic<bool> stopped_ = false;
    const Clock::time_point started_ = Clock::now();
    std::chrono::milliseconds time_limit_;
    Clock::time_point deadline_;
};

// A text from the decoder as it may go into a file's line: no longer than a
// message of a library's.
std::string decoder_text(std::string text);

}  // namespace conversion::decoder
