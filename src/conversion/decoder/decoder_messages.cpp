/*
 * Frames messages on a stream socket as an eight-byte header, holding type and body length,
 * followed by the body. send_message and receive_message move whole messages and carry on after
 * partial transfers and interrupted calls, while a descriptor travels with the first bytes.
 * BodyWriter and BodyReader pack and unpack fields without tags, so writer and reader must name
 * them in the same order. The paired functions for shown pictures and gain maps build on these,
 * and their reading halves check values before returning them.
 */
#include "conversion/decoder/decoder_messages.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/shared_memory.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

namespace conversion::decoder {

namespace {

struct Header {
    std::uint32_t type;
    std::uint32_t length;
};

// The largest body: metadata with the largest ICC profile a JPEG holds
// (about 16 MB) and room to spare. A longer one is no message of ours.
constexpr std::uint32_t MAX_BODY = 64u * 1024 * 1024;

// Relies on errno, so it must be called straight after the failing call. PeerGone is a
// ConversionError too, so callers that do not tell the two apart still catch it.
[[noreturn]] void throw_socket_error(const char* what)
{
    const std::string message = std::string("decoder socket: ") + what + ": " + std::strerror(errno);
    if (errno == EPIPE || errno == ECONNRESET)
        throw PeerGone(message);
    throw ConversionError(message);
}

// Waits until `socket` can be read, or the deadline passes.
void wait_readable(int socket, const std::optional<Deadline>& deadline)
{
    if (!deadline)
        return;
    for (;;) {
        // Rounded up, so that 0.3 ms left waits 1 ms instead of counting as passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw DeadlinePassed();
        pollfd entry{socket, POLLIN, 0};
        // The cap keeps the count within an int; with 90 s left, poll waits up to 60 s, then the
        // loop works out the remaining 30 s. A timeout or an interrupting signal just goes round
        // again.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw_socket_error("poll");
    }
}

// Reads exactly `size` bytes; false at the end of the stream before the
// first byte. The first read takes a descriptor that rides along.
bool read_exactly(int socket, void* into, std::size_t size, const std::optional<Deadline>& deadline,
                  UniqueFd* fd = nullptr)
{
    auto* at = static_cast<std::uint8_t*>(into);
    std::size_t done = 0;
    while (done < size) {
        // Waited for before each piece against the same deadline, so a sender that trickles bytes
        // gains no time.
        wait_readable(socket, deadline);
        iovec part{at + done, size - done};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // Room for a descriptor is offered until the first bytes have come, since the sender
        // attaches it to the start of the message.
        if (fd && done == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
        }
        // The received descriptor is closed on exec, so a program started later does not inherit
        // it.
        const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // A reset between messages counts as the end of the stream, like an orderly close;
            // after the first byte it is an error.
            if (errno == ECONNRESET && done == 0)
                return false;
            throw_socket_error("receive");
        }
        if (got == 0) {
            if (done == 0)
                return false;
            throw ConversionError("decoder socket: message cut short");
        }
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item))
            if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
                int received = -1;
                // Copied out with memcpy because the control data need not be aligned for an int.
                // UniqueFd then owns the descriptor.
                std::memcpy(&received, CMSG_DATA(item), sizeof received);
                *fd = UniqueFd(received);
            }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void send_all(int socket, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end the
        // process.
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            throw_socket_error("send");
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

}  // namespace

void send_message(int socket, MessageType type, std::span<const std::uint8_t> body, int fd)
{
    // The same limit as the receiver applies, checked before any byte goes out, so the stream
    // stays in step.
    if (body.size() > MAX_BODY)
        throw ConversionError("decoder socket: message too long");
    const Header header{static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(body.size())};
    // sendmsg takes non-const pointers but does not write through them, hence the casts. Header
    // and body go out in one call where the socket accepts both.
    iovec parts[2] = {{const_cast<Header*>(&header), sizeof header},
                      {const_cast<std::uint8_t*>(body.data()), body.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* item = CMSG_FIRSTHDR(&message);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(item), &fd, sizeof fd);
    }
    ssize_t sent = -1;
    do
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        throw_socket_error("send");
    // The rest of a long message, without the descriptor a second time.
    auto done = static_cast<std::size_t>(sent);
    // With a 100-byte body, 50 bytes sent means the header and 42 body bytes are gone, leaving 58.
    // If 5 were sent, the last 3 header bytes go first and the body starts from 0.
    if (done < sizeof header) {
        send_all(socket, reinterpret_cast<const std::uint8_t*>(&header) + done, sizeof header - done);
        done = sizeof header;
    }
    const std::size_t body_done = done - sizeof header;
    send_all(socket, body.data() + body_done, body.size() - body_done);
}

std::optional<Message> receive_message(int socket, std::optional<Deadline> deadline)
{
    Header header{};
    Message message;
    // No bytes at all before the header is an ordinary end and gives nullopt. Once a header has
    // arrived, a missing body is an error instead.
    if (!read_exactly(socket, &header, sizeof header, deadline, &message.fd))
        return std::nullopt;
    // Checked before the resize, so a length read from the socket cannot demand more than 64 MB.
    if (header.length > MAX_BODY)
        throw ConversionError("decoder socket: message too long");
    // The number is not checked against the enum; the caller compares the type with what it
    // expects.
    message.type = static_cast<MessageType>(header.type);
    message.body.resize(header.length);
    if (header.length > 0 && !read_exactly(socket, message.body.data(), header.length, deadline))
        throw ConversionError("decoder socket: message cut short");
    return message;
}

BodyWriter& BodyWriter::u32(std::uint32_t value)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    body_.insert(body_.end(), bytes, bytes + sizeof value);
    return *this;
}

BodyWriter& BodyWriter::u64(std::uint64_t value)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    body_.insert(body_.end(), bytes, bytes + sizeof value);
    return *this;
}

BodyWriter& BodyWriter::bytes(std::span<const std::uint8_t> value)
{
    // The length goes first as 64 bits: a 3-byte value takes 11 bytes in the body.
    u64(value.size());
    body_.insert(body_.end(), value.begin(), value.end());
    return *this;
}

BodyWriter& BodyWriter::string(std::string_view value)
{
    return bytes({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
}

// All reads pass through here, so none runs past the body. The span returned points into the
// caller's bytes, which must outlive the reader.
std::span<const std::uint8_t> BodyReader::take(std::size_t count)
{
    if (count > rest_.size())
        throw ConversionError("the decoder's message ends early");
    const auto part = rest_.first(count);
    rest_ = rest_.subspan(count);
    return part;
}

std::uint32_t BodyReader::u32()
{
    std::uint32_t value = 0;
    // Fields follow each other without padding, so a value may start at an odd address; memcpy
    // reads it regardless.
    std::memcpy(&value, take(sizeof value).data(), sizeof value);
    return value;
}

std::uint64_t BodyReader::u64()
{
    std::uint64_t value = 0;
    std::memcpy(&value, take(sizeof value).data(), sizeof value);
    return value;
}

std::vector<std::uint8_t> BodyReader::bytes()
{
    const std::uint64_t size = u64();
    // A size beyond what is left becomes one more than is left, which take refuses. With 10 bytes
    // left, a claimed size of 4294967300 becomes 11; narrowed directly to a 32-bit size_t it would
    // have become 4 and passed.
    const auto part = take(static_cast<std::size_t>(std::min<std::uint64_t>(size, rest_.size() + 1)));
    return {part.begin(), part.end()};
}

std::string BodyReader::string()
{
    const auto part = bytes();
    return {part.begin(), part.end()};
}

namespace {

void write_values(BodyWriter& body, const std::array<double, 3>& values)
{
    // Doubles travel as their bits, so they arrive exactly, NaN and infinities included; checking
    // them is left to the reader.
    for (const double value : values)
        body.u64(std::bit_cast<std::uint64_t>(value));
}

std::array<double, 3> read_values(BodyReader& body)
{
    std::array<double, 3> values{};
    for (double& value : values)
        value = std::bit_cast<double>(body.u64());
    return values;
}

}  // namespace

void write_shown(BodyWriter& body, const CanvasMapping& shown)
{
    // Width and height are not written: read_shown gets them from its caller.
    const CanvasMapping::Parts parts = shown.parts();
    body.i32(parts.shown.left).i32(parts.shown.top).i32(parts.shown.right).i32(parts.shown.bottom);
    body.u32(static_cast<std::uint32_t>(parts.quarter_turns)).u32(parts.mirrored ? 1 : 0);
}

CanvasMapping read_shown(BodyReader& body, int width, int height)
{
    CanvasMapping::Parts parts{};
    parts.shown.left = body.i32();
    parts.shown.top = body.i32();
    parts.shown.right = body.i32();
    parts.shown.bottom = body.i32();
    const std::uint32_t turns = body.u32();
    const std::uint32_t mirrored = body.u32();
    // Counts of 4 and more all become -1, outside the valid 0 to 3, instead of being reduced to a
    // turn that was not sent.
    parts.quarter_turns = turns < 4 ? static_cast<int>(turns) : -1;
    parts.mirrored = mirrored != 0;
    const auto shown = CanvasMapping::from_parts(width, height, parts);
    // The mirrored flag must be exactly 0 or 1, although any other number was read as true above.
    if (!shown || mirrored > 1 || !shown->keeps_chroma_blocks())
        throw ConversionError("the decoder handed back a picture that cannot be shown as it says");
    return *shown;
}

void write_gain_map(BodyWriter& body, const GainMapPicture& gain_map, std::uint32_t memory)
{
    const GainMapParameters& p = gain_map.parameters;
    body.i32(gain_map.width).i32(gain_map.height).u32(memory);
    body.u32(p.multichannel ? 1 : 0).u32(p.use_base_colour_space ? 1 : 0);
    // The order of these five must match the list in read_gain_map: all are three doubles, so a
    // swap would go unnoticed.
    for (const auto* values : {&p.gain_map_min, &p.gain_map_max, &p.gamma, &p.base_offset, &p.alternate_offset})
        write_values(body, *values);
    body.u64(std::bit_cast<std::uint64_t>(p.base_headroom)).u64(std::bit_cast<std::uint64_t>(p.alternate_headroom));
}

namespace {

// Whether the JPEG's gain map metadata can say `value` (a fraction of 32
// bits over a million, signed or not) as it is.
bool fits_fraction(double value, bool is_signed)
{
    // The limits come to about ±2147.48 signed and 0 to 4294.97 unsigned. NaN fails both
    // comparisons and so does not fit.
    constexpr double DENOMINATOR = 1e6;
    return is_signed ? std::abs(value) <= 2147483647.0 / DENOMINATOR
                     : value >= 0 && value <= 4294967295.0 / DENOMINATOR;
}

// The same rules as the readers of gain map metadata keep, and numbers the
// JPEG's metadata can hold.
bool can_be_carried(const GainMapParameters& p)
{
    for (int c = 0; c < 3; ++c) {
        const auto i = static_cast<std::size_t>(c);
        // Gamma needs its own test because zero fits the fraction. A maximum equal to the minimum
        // is accepted.
        if (!fits_fraction(p.gain_map_min[i], true) || !fits_fraction(p.gain_map_max[i], true) ||
            !fits_fraction(p.gamma[i], false) || !fits_fraction(p.base_offset[i], true) ||
            !fits_fraction(p.alternate_offset[i], true) || !(p.gamma[i] > 0) || p.gain_map_max[i] < p.gain_map_min[i])
            return false;
    }
    // Negative headrooms are allowed and measured as 0. The isfinite tests are needed since
    // std::max(0.0, NaN) gives 0.0, which would let NaN through.
    return std::isfinite(p.base_headroom) && std::isfinite(p.alternate_headroom) &&
           fits_fraction(std::max(0.0, p.base_headroom), false) &&
           fits_fraction(std::max(0.0, p.alternate_headroom), false);
}

}  // namespace

GainMapPicture
read_gain_map(BodyReader& body,
              const std::function<std::unique_ptr<PixelMemory>(std::uint32_t memory, std::size_t size)>& map_pixels)
{
    GainMapPicture gain_map;
    gain_map.width = body.i32();
    gain_map.height = body.i32();
    const std::uint32_t memory = body.u32();
    GainMapParameters& p = gain_map.parameters;
    p.multichannel = body.u32() != 0;
    p.use_base_colour_space = body.u32() != 0;
    for (auto* values : {&p.gain_map_min, &p.gain_map_max, &p.gamma, &p.base_offset, &p.alternate_offset})
        *values = read_values(body);
    p.base_headroom = std::bit_cast<double>(body.u64());
    p.alternate_headroom = std::bit_cast<double>(body.u64());
    // Size and parameters are checked before any memory is mapped, and before the two sizes are
    // multiplied.
    check_image_size(gain_map.width, gain_map.height);
    if (!can_be_carried(p))
        throw ConversionError("the decoder handed back gain map parameters that no JPEG can carry");
    // One byte per pixel: a 400 by 300 gain map asks for 120,000 bytes.
    gain_map.memory =
        map_pixels(memory, static_cast<std::size_t>(gain_map.width) * static_cast<std::size_t>(gain_map.height));
    return gain_map;
}

}  // namespace conversion::decoder
