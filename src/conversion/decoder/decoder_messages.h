#pragma once

// What the program and its decoder process say to each other over their
// socket: a type and a length, the body, and at times a file descriptor
// (shared memory) riding along. Both ends are the same build on the same
// machine, so numbers go in the machine's own byte order.

#include "conversion/conversion_error.h"
#include "conversion/decoder/unique_fd.h"
#include "conversion/image_reader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace conversion::decoder {

enum class MessageType : std::uint32_t {
    // To the decoder.
    open = 1,         // fd: the source's bytes (memfd, of this size or more); u64 size, u32 DecodePath
    decode_in_bands,  // the picture band by band where the reader can
    decode,           // the picture, whole
    decode_fallback,  // the picture without bands, as ImageReader says
    decode_gain_map,  // the photo's HDR gain map
    memory,           // fd: shared memory (memory_wanted); u32 the number it is lent under, u64 size
    // From the decoder.
    ready = 100,    // started, before anything was read
    metadata,       // u32 count, then (string key, bytes value) pairs
    no_bands,       // decode_in_bands: the reader has no bands
    picture,        // u32 index, u32 layout, i32 width, i32 height, u32 memory it lies in
    rows,           // u32 index, i32 rows final so far
    picture_done,   // u32 index
    failed,         // u32 FailureKind, string message
    gain_map,       // u32 1, the gain map (write_gain_map) and the memory its pixels lie in; or u32 0 and why not
    memory_wanted,  // u64 bytes: shared memory to make a picture in, answered with memory
};

// How a picture lies in its shared memory.
enum class PictureLayout : std::uint32_t {
    yuv420 = 1,        // Yuv420Image's padded planes
    rgb = 2,           // RgbPixels' rows, width * 3 bytes each, as shown
    yuv420_shown = 3,  // the planes as decoded, then how they are shown (write_shown)
};

// Which error the decoder's reader threw, so that the same is thrown here.
enum class FailureKind : std::uint32_t {
    conversion_error = 0,
    damaged_image_data = 1,
    banded_decode_failed = 2,
};

// How the decoder process ends when it stopped itself: memory ran out.
inline constexpr int EXIT_OUT_OF_MEMORY = 3;
// The memory of pictures that the program keeps lent to one decoder from
// one photo to the next: as much as a 12 MP photo's planes and its RGB
// picture.
inline constexpr std::size_t KEPT_PICTURE_BYTES = std::size_t{64} << 20;
// Pictures lie in blocks of a multiple of this, so that a block serves the
// next photo's picture when it is a little larger.
inline constexpr std::size_t SHARED_MEMORY_GRANULE = std::size_t{1} << 21;
// `bytes` rounded up to whole granules.
constexpr std::size_t whole_granules(std::size_t bytes)
{
    return (bytes + SHARED_MEMORY_GRANULE - 1) / SHARED_MEMORY_GRANULE * SHARED_MEMORY_GRANULE;
}
// Whether memory of `size` bytes serves a picture of `bytes`: not a large
// block for a small picture, which would keep it out of use.
constexpr bool memory_serves(std::size_t size, std::size_t bytes)
{
    return size >= bytes && size - bytes <= bytes / 4 + SHARED_MEMORY_GRANULE;
}
// And the memory the program hands sources over in (a photo's file).
inline constexpr std::size_t KEPT_SOURCE_BYTES = std::size_t{32} << 20;
// The decoder's end of the socket, as the process finds it.
inline constexpr int DECODER_SOCKET_FD = 3;

struct Message {
    MessageType type{};
    std::vector<std::uint8_t> body;
    UniqueFd fd;
};

// The other end of the socket has gone (EPIPE, ECONNRESET).
class PeerGone : public ConversionError {
public:
    using ConversionError::ConversionError;
};

// Sends one message; `fd`, when not -1, rides along and stays open here.
// Throws ConversionError with the system's message, PeerGone where the other
// end has gone (no SIGPIPE is raised).
void send_message(int socket, MessageType type, std::span<const std::uint8_t> body = {}, int fd = -1);

// Receives the next message; nothing when the other end closed its socket.
// With a deadline, throws DeadlinePassed once it passes first. Throws
// ConversionError on a broken or oversized message.
using Deadline = std::chrono::steady_clock::time_point;
std::optional<Message> receive_message(int socket, std::optional<Deadline> deadline = std::nullopt);

class DeadlinePassed {};

// Builds a message's body.
class BodyWriter {
public:
    BodyWriter& u32(std::uint32_t value);
    BodyWriter& i32(std::int32_t value) { return u32(static_cast<std::uint32_t>(value)); }
    BodyWriter& u64(std::uint64_t value);
    BodyWriter& bytes(std::span<const std::uint8_t> value);
    BodyWriter& string(std::string_view value);
    const std::vector<std::uint8_t>& body() const { return body_; }

private:
    std::vector<std::uint8_t> body_;
};

// Reads a message's body; throws ConversionError where it ends early.
class BodyReader {
public:
    explicit BodyReader(std::span<const std::uint8_t> body) : rest_(body) {}
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64();
    std::vector<std::uint8_t> bytes();
    std::string string();

private:
    std::span<const std::uint8_t> take(std::size_t count);
    std::span<const std::uint8_t> rest_;
};

// How a picture as decoded is shown, in a message body.
void write_shown(BodyWriter& body, const CanvasMapping& shown);
// The same, read back for a picture of that size. Throws ConversionError
// where the numbers do not show it with its 4:2:0 chroma blocks kept.
CanvasMapping read_shown(BodyReader& body, int width, int height);

// A gain map in a message body: its size and its parameters (doubles by
// their bits); its pixels lie in shared memory the message names.
void write_gain_map(BodyWriter& body, const GainMapPicture& gain_map, std::uint32_t memory);
// `map_pixels` maps the memory named, of the size given. Throws
// ConversionError where the size is no picture's or the parameters are
// none a JPEG can carry.
GainMapPicture
read_gain_map(BodyReader& body,
              const std::function<std::unique_ptr<PixelMemory>(std::uint32_t memory, std::size_t size)>& map_pixels);

}  // namespace conversion::decoder
