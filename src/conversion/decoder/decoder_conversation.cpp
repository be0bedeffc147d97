/*
 * Turns the message exchange into one bounded conversation: send passes a request on, and receive
 * loops until an answer arrives, lending memory whenever the decoder asks in between. Waits end at
 * deadline_, which starts from the base time and is moved once the picture's size is known. A stop
 * from another thread sets stopped_ and kills the decoder, which breaks a blocked receive.
 * Failures leave as exceptions.
 */
#include "conversion/decoder/decoder_conversation.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/child_image_reader.h"
#include "conversion/image_reader.h"

#include <algorithm>
#include <optional>

namespace conversion::decoder {

namespace {

// Longer than any message of libheif's or the system's.
constexpr std::size_t MAX_TEXT = 2000;

}  // namespace

// Up to 2000 bytes pass unchanged. If byte 2000 is the last of a three-byte character begun at
// 1998, end steps back to 1998 and the result is 2001 bytes with the dots.
std::string decoder_text(std::string text)
{
    if (text.size() <= MAX_TEXT)
        return text;
    // Cut before a UTF-8 sequence's first byte, not inside it.
    std::size_t end = MAX_TEXT;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    text.resize(end);
    return text + "...";
}

// deadline_ is computed from started_, which works because started_ is declared before it.
DecoderConversation::DecoderConversation(const DecoderLimits& limits)
    : limits_(limits), time_limit_(limits.time_base), deadline_(started_ + limits.time_base)
{}

void DecoderConversation::send(MessageType type, std::span<const std::uint8_t> body, int fd)
{
    try {
        idle_ = false;
        send_message(socket(), type, body, fd);
    } catch (const ConversionError&) {
        // The decoder is gone; how it ended says more than the socket.
        throw_end();
    }
}

Message DecoderConversation::receive(const std::stop_token& stop)
{
    // If a stop was requested already, this kills the decoder at once, before the first wait.
    const std::stop_callback kill_on_stop(stop, [this] { kill_for_stop(); });
    for (;;) {
        std::optional<Message> message;
        try {
            message = receive_message(socket(), deadline_);
        } catch (const DeadlinePassed&) {
            kill();
            throw ConversionError(too_slow_message(time_limit_));
        } catch (const ConversionError&) {
            // The stop is looked at first because the kill itself can surface here as a socket
            // error.
            kill();
            if (stop.stop_requested())
                throw ConversionStopped();
            throw;
        }
        if (!message) {
            if (stop.stop_requested())
                throw ConversionStopped();
            throw_end();
        }
        // deadline_ is a fixed point in time, so repeated requests for memory do not lengthen the
        // wait.
        if (message->type == MessageType::memory_wanted) {
            lend_memory(*message);
            continue;
        }
        if (message->type == MessageType::failed) {
            BodyReader body(message->body);
            const auto kind = static_cast<FailureKind>(body.u32());
            const std::string text = decoder_text(body.string());
            // Only bands in flight fail so; another way of decoding is
            // then tried.
            if (kind == FailureKind::banded_decode_failed && in_bands_)
                throw BandedDecodeFailed(text);
            if (kind == FailureKind::damaged_image_data)
                throw_if_damaged(text);
            throw ConversionError(text);
        }
        return std::move(*message);
    }
}

Message DecoderConversation::receive(MessageType expected, const std::stop_token& stop)
{
    Message message = receive(stop);
    if (message.type != expected)
        refuse("the decoder answered out of turn");
    return message;
}

void DecoderConversation::refuse(const std::string& why)
{
    kill();
    throw ConversionError(why);
}

void DecoderConversation::lend_memory(const Message& request)
{
    BodyReader body(request.body);
    const std::uint64_t bytes = body.u64();
    LentMemory::Loan loan{};
    try {
        loan = memory().lend(bytes);
    } catch (const MemoryLimitReached&) {
        kill();
        throw ConversionError(out_of_memory_message(limits_.memory_bytes));
    }
    send(MessageType::memory, BodyWriter().u32(loan.number).u64(loan.size).body(), loan.fd);
}

// Counted from started_, not from now: 12,000,000 pixels give the base time plus 12 times the time
// per megapixel.
void DecoderConversation::allow_for_pixels(long long pixels)
{
    const auto megapixels = static_cast<double>(std::clamp(pixels, 0LL, MAX_IMAGE_PIXELS)) / 1e6;
    time_limit_ = limits_.time_base +
                  std::chrono::duration_cast<std::chrono::milliseconds>(limits_.time_per_megapixel * megapixels);
    deadline_ = started_ + time_limit_;
}

void DecoderConversation::kill_for_stop() noexcept
{
    // Set before the kill, so that whoever sees the socket fail because of it finds the flag.
    stopped_ = true;
    kill();
}

}  // namespace conversion::decoder
