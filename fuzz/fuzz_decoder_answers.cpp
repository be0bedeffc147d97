// Feeds the program's reader of a decoder's answers (decoder_answers.h) a
// sequence of messages as a decoder that a crafted photo took over could
// send them, over a socket, and converts the photo with what it makes of
// them: metadata, XMP, gain map parameters, sizes, rows, shown mappings,
// requests for memory, failure messages, all in the program's own process.
// Anything but a ConversionError (or a sanitizer's report) is a finding.
//
// The input is read front to back, and reads as zeros once it ends: one
// byte of options (bit 0: a plain JPEG, no Ultra HDR), then messages, each a
// byte that picks its kind (see append_message) and the fields that kind
// takes.

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/decoder/decoder_answers.h"
#include "conversion/decoder/decoder_conversation.h"
#include "conversion/decoder/decoder_messages.h"
#include "conversion/decoder/lent_memory.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace conversion;
using namespace conversion::decoder;

// Small, so that no picture takes long to encode: two granules of memory.
const DecoderLimits LIMITS{2 * SHARED_MEMORY_GRANULE, std::chrono::seconds(30), std::chrono::milliseconds(0)};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16()
    {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | u8() << 8);
    }
    std::uint32_t u32()
    {
        const std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }
    std::uint64_t u64()
    {
        const std::uint64_t low = u32();
        return low | static_cast<std::uint64_t>(u32()) << 32;
    }
    // A length (u16), then as many bytes as the input has of them.
    std::vector<std::uint8_t> bytes()
    {
        const std::size_t length = std::min<std::size_t>(u16(), size_ - std::min(at_, size_));
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + length);
        at_ += length;
        return out;
    }
    std::string text()
    {
        const auto b = bytes();
        return {b.begin(), b.end()};
    }
    // A number as a decoder would send it: mostly small, at times any.
    std::uint64_t number() { return u8() % 4 == 0 ? u64() : u16(); }
    // A double: a small fraction, or any bits.
    double real()
    {
        if (u8() % 4 == 0) {
            const std::uint64_t bits = u64();
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        return static_cast<std::int16_t>(u16()) / 64.0;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void append(std::vector<std::uint8_t>& script, MessageType type, const std::vector<std::uint8_t>& body)
{
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(body.size())};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(header);
    script.insert(script.end(), bytes, bytes + sizeof header);
    script.insert(script.end(), body.begin(), body.end());
}

void append_metadata(std::vector<std::uint8_t>& script, Input& in)
{
    static const char* const KEYS[] = {"top_level_images", "declared_pixels", "has_gain_map",      "exif", "xmp",
                                       "icc_profile",      "left_out",        "doubt_about_images"};
    const std::uint8_t count = in.u8() % 12;
    BodyWriter body;
    // At times a count that the pairs do not hold.
    body.u32(in.u8() % 8 == 0 ? in.u32() : count);
    for (std::uint8_t i = 0; i < count; ++i) {
        const std::uint8_t pick = in.u8() % 10;
        const std::string key = pick < 8 ? KEYS[pick] : in.text();
        if (pick <= 2)
            body.string(key).bytes(BodyWriter().u64(in.number()).body());
        else if (pick == 6)
            body.string(key).bytes(BodyWriter().string(in.text()).string(in.text()).body());
        else
            body.string(key).bytes(in.bytes());
    }
    append(script, MessageType::metadata, body.body());
}

void append_gain_map(std::vector<std::uint8_t>& script, Input& in)
{
    BodyWriter body;
    const std::uint32_t present = in.u8() % 3;
    body.u32(present);
    if (present == 0) {
        body.string(in.text());
    } else {
        body.i32(in.u16() % 2048).i32(in.u16() % 2048).u32(in.u8() % 4);
        body.u32(in.u8() % 2).u32(in.u8() % 2);
        for (int value = 0; value < 5 * 3 + 2; ++value) {
            const double real = in.real();
            std::uint64_t bits = 0;
            std::memcpy(&bits, &real, sizeof bits);
            body.u64(bits);
        }
    }
    append(script, MessageType::gain_map, body.body());
}

void append_message(std::vector<std::uint8_t>& script, Input& in)
{
    switch (in.u8() % 11) {
    case 0:
        append_metadata(script, in);
        break;
    case 1: {
        BodyWriter body;
        const std::uint32_t layout = in.u8() % 4;
        body.u32(in.u8() % 8 == 0 ? in.u8() : 0).u32(layout).i32(static_cast<std::int16_t>(in.u16()));
        body.i32(static_cast<std::int16_t>(in.u16())).u32(in.u8() % 4);
        if (layout == static_cast<std::uint32_t>(PictureLayout::yuv420_shown))
            for (int part = 0; part < 6; ++part)
                body.i32(part < 4 ? static_cast<std::int16_t>(in.u16()) : in.u8() % 5);
        append(script, MessageType::picture, body.body());
        break;
    }
    case 2:
        append(script, MessageType::rows,
               BodyWriter().u32(in.u8() % 8 == 0 ? 1 : 0).i32(static_cast<std::int16_t>(in.u16())).body());
        break;
    case 3:
        append(script, MessageType::picture_done, BodyWriter().u32(in.u8() % 8 == 0 ? 1 : 0).body());
        break;
    case 4:
        append(script, MessageType::failed, BodyWriter().u32(in.u8() % 4).string(in.text()).body());
        break;
    case 5:
        append_gain_map(script, in);
        break;
    case 6:
        append(script, MessageType::no_bands, {});
        break;
    case 7:
        append(script, MessageType::memory_wanted, BodyWriter().u64(in.number()).body());
        break;
    case 8:
        append(script, MessageType::ready, {});
        break;
    case 9:
        append(script, MessageType::gain_map, BodyWriter().u32(0).string(in.text()).body());
        break;
    default:
        append(script, static_cast<MessageType>(in.u32()), in.bytes());
        break;
    }
}

// A decoder that answers with the script, whatever it is asked: a thread
// writes it into a socket and reads (and forgets) what the program sends.
class ScriptedDecoder final : public DecoderConversation {
public:
    explicit ScriptedDecoder(std::vector<std::uint8_t> script) : DecoderConversation(LIMITS)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            std::abort();
        program_end_ = UniqueFd(ends[0]);
        decoder_end_ = UniqueFd(ends[1]);
        feeder_ = std::thread([this, script = std::move(script)] { feed(script); });
    }
    ~ScriptedDecoder() override
    {
        ::shutdown(program_end_.get(), SHUT_RDWR);
        feeder_.join();
    }

    LentMemory& memory() override { return memory_; }

protected:
    int socket() const override { return program_end_.get(); }
    void kill() noexcept override { ::shutdown(program_end_.get(), SHUT_RDWR); }
    [[noreturn]] void throw_end() override { throw ConversionError("the decoder ended"); }

private:
    void feed(const std::vector<std::uint8_t>& script)
    {
        const int fd = decoder_end_.get();
        std::size_t written = 0;
        // Once the script is out, the decoder has nothing more to say.
        if (script.empty())
            ::shutdown(fd, SHUT_WR);
        for (;;) {
            pollfd entry{fd, static_cast<short>(POLLIN | (written < script.size() ? POLLOUT : 0)), 0};
            if (::poll(&entry, 1, -1) < 0)
                continue;
            if (entry.revents & POLLIN) {
                // What the program sends, descriptors and all, is let go of.
                std::uint8_t buffer[4096];
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
                iovec part{buffer, sizeof buffer};
                msghdr message{};
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
                if (got <= 0)
                    return;
                for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item))
                    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
                        int received = -1;
                        std::memcpy(&received, CMSG_DATA(item), sizeof received);
                        ::close(received);
                    }
            } else if (entry.revents & (POLLHUP | POLLERR)) {
                return;
            }
            if (written < script.size() && (entry.revents & POLLOUT)) {
                const ssize_t sent = ::send(fd, script.data() + written, script.size() - written, MSG_NOSIGNAL);
                if (sent < 0)
                    return;
                written += static_cast<std::size_t>(sent);
                if (written == script.size())
                    ::shutdown(fd, SHUT_WR);
            }
        }
    }

    LentMemory memory_{LIMITS.memory_bytes};
    UniqueFd program_end_;
    UniqueFd decoder_end_;
    std::thread feeder_;
};

// The JPEG, removed after each input: libFuzzer may end the process without
// running what atexit() was given, so nothing else is made. Memory, where
// the system has it in a folder.
const std::filesystem::path& destination()
{
    static const std::filesystem::path path =
        (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path()) /
        ("fuzz-decoder-answers-" + std::to_string(::getpid()) + ".jpg");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const bool ultra_hdr = (in.u8() & 1) == 0;
    std::vector<std::uint8_t> script;
    while (!in.empty())
        append_message(script, in);

    try {
        convert_bytes({'p', 'h', 'o', 't', 'o'}, destination(), 90, std::nullopt, {}, ultra_hdr,
                      [&](std::vector<std::uint8_t> bytes, const std::stop_token& stop) {
                          return read_through_decoder(std::make_unique<ScriptedDecoder>(std::move(script)),
                                                      std::move(bytes), stop);
                      });
    } catch (const ConversionError&) {
        // What the program makes of a decoder's nonsense: the photo fails.
    }
    std::filesystem::remove(destination());
    return 0;
}
