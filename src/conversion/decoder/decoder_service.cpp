/*
 * Runs a loop that takes one request at a time from a socket, carries it out on the photo opened
 * last, and sends the outcome back on the same socket. An open request has to succeed first, since
 * the decode requests work on the reader it leaves behind. Pixels don't travel in messages:
 * pictures are made in, or copied to, blocks borrowed from the program through one pool, and a
 * header names the block by number. A borrow is itself a question and answer on that socket,
 * nested inside the request being served. Conversion errors become failure messages and the loop
 * goes on.
 */
#include "conversion/decoder/decoder_service.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"
#include "conversion/decoder/shared_memory_pool.h"
#include "conversion/heif/decode_path.h"
#include "conversion/open_image_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

namespace conversion::decoder {

namespace {

// Rows are reported in steps of this many: few messages, and still a band
// of the JPEG writer's (16 rows) is never kept waiting for long.
constexpr int ROWS_PER_REPORT = 64;

// The socket to the program, on which pictures ask for their memory. They
// are made on the thread that serves it, between a request and its answer.
int program_socket = -1;

// Asks the program for shared memory to make a picture in.
SharedMemoryPool::Loan borrow(std::size_t bytes)
{
    // Blocks until the program replies, and takes the very next message as that reply. A second
    // thread using the socket at the same time could take the block, or have its own message taken
    // here.
    send_message(program_socket, MessageType::memory_wanted, BodyWriter().u64(bytes).body());
    auto answer = receive_message(program_socket);
    if (!answer)
        throw PeerGone("the program is gone");
    if (answer->type != MessageType::memory || !answer->fd)
        throw ConversionError("the program answered a request for memory out of turn");
    BodyReader body(answer->body);
    const std::uint32_t number = body.u32();
    // The block's full size, which may exceed the bytes asked for: the program may hand out a
    // larger block it already had.
    const auto size = static_cast<std::size_t>(body.u64());
    return {number, std::move(answer->fd), size};
}

SharedMemoryPool& picture_pool()
{
    // Made on first use and shared by all pictures of the process; it turns to borrow() for memory
    // it has to ask the program for.
    static SharedMemoryPool pool(&borrow, KEPT_PICTURE_BYTES);
    return pool;
}

std::vector<std::uint8_t> read_source(const Message& open)
{
    if (!open.fd)
        throw ConversionError("the decoder was handed no file");
    BodyReader body(open.body);
    const std::uint64_t size = body.u64();
    const std::uint32_t path = body.u32();
    // Checked before the cast below, so that a number above the last accepted way never becomes a
    // DecodePath.
    if (path > static_cast<std::uint32_t>(DecodePath::libde265))
        throw ConversionError("the decoder was asked for an unknown way of decoding");
    set_decode_path(static_cast<DecodePath>(path));
    // The program's LentMemory numbers its loans from 0 again for each photo, so the pool hears of
    // the new photo before any of its pictures asks for memory.
    picture_pool().photo_starts();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One call may return less than asked, so each goes on where the last stopped: of 10
        // bytes, if 6 come first, the next call asks for 4 at offset 6. The explicit offset leaves
        // the descriptor's own file position unused and unmoved.
        const ssize_t got = ::pread(open.fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0)
            throw ConversionError(std::string("cannot read the file handed to the decoder: ") +
                                  (got == 0 ? "it ends early" : std::strerror(errno)));
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

void send_metadata(int socket, const ImageReader& reader)
{
    const ImageMetadata& metadata = reader.metadata();
    // Key and value pairs, so that a later field is one more pair.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> fields;
    const auto number = [](long long value) {
        return BodyWriter().u64(static_cast<std::uint64_t>(value)).body();
    };
    const auto text = [](std::string_view value) { return std::vector<std::uint8_t>(value.begin(), value.end()); };
    fields.emplace_back("top_level_images", number(reader.top_level_images()));
    fields.emplace_back("doubt_about_images", text(reader.doubt_about_images()));
    fields.emplace_back("declared_pixels", number(reader.declared_pixels()));
    fields.emplace_back("has_gain_map", number(reader.has_gain_map() ? 1 : 0));
    fields.emplace_back("exif", metadata.exif);
    fields.emplace_back("xmp", metadata.xmp);
    fields.emplace_back("icc_profile", metadata.icc_profile);
    // Sent only where the photo has it, so a missing pair means no nclx, which all zeros could not
    // tell apart from real values.
    if (const auto& nclx = metadata.nclx)
        fields.emplace_back("nclx", BodyWriter()
                                        .u32(static_cast<std::uint32_t>(nclx->primaries))
                                        .u32(static_cast<std::uint32_t>(nclx->transfer))
                                        .u32(static_cast<std::uint32_t>(nclx->matrix))
                                        .u32(nclx->full_range ? 1 : 0)
                                        .body());
    // The key repeats, one pair for each thing left out, so pairs can't be gathered by key without
    // losing some.
    for (const LeftOut& left_out : metadata.left_out)
        fields.emplace_back("left_out", BodyWriter().string(left_out.what).string(left_out.why).body());

    BodyWriter body;
    // Counted once all pairs are gathered: the seven fixed ones, plus one for nclx and one for
    // each left-out entry. With nclx and two left out, that is 10.
    body.u32(static_cast<std::uint32_t>(fields.size()));
    for (const auto& [key, value] : fields)
        body.string(key).bytes(value);
    send_message(socket, MessageType::metadata, body.body());
}

// Lends the picture's memory to the program with its header; a picture
// shown through a mapping says how.
void send_picture_header(int socket, const PixelMemory& memory, PictureLayout layout, int width, int height,
                         const CanvasMapping* shown = nullptr)
{
    BodyWriter body;
    // The number from lend() is all that tells the program where the pixels lie;
    // LentMemory::picture() refuses a number it did not lend for this photo or a size beyond the
    // block. The fields' order is part of the message format.
    body.u32(0).u32(static_cast<std::uint32_t>(layout)).i32(width).i32(height).u32(picture_pool().lend(memory));
    if (shown)
        write_shown(body, *shown);
    send_message(socket, MessageType::picture, body.body());
}

void send_rows(int socket, int rows)
{
    // The running total of finished rows from the top, not the rows added since the last report.
    send_message(socket, MessageType::rows, BodyWriter().u32(0).i32(rows).body());
}

void send_failure(int socket, const ConversionError& error)
{
    // An exception's type can't cross the socket, so damaged image data is told apart by a kind
    // sent ahead of the text.
    FailureKind kind = FailureKind::conversion_error;
    if (dynamic_cast<const DamagedImageData*>(&error))
        kind = FailureKind::damaged_image_data;
    send_message(socket, MessageType::failed,
                 BodyWriter().u32(static_cast<std::uint32_t>(kind)).string(error.what()).body());
}

void send_banded_failure(int socket, const BandedDecodeFailed& error)
{
    send_message(
        socket, MessageType::failed,
        BodyWriter().u32(static_cast<std::uint32_t>(FailureKind::banded_decode_failed)).string(error.what()).body());
}

// Decoded pictures are made in memory the program maps as well, so that
// what the decoders write needs no copy.
std::unique_ptr<PixelMemory> shared_picture_memory(std::size_t bytes)
{
    return picture_pool().take(bytes);
}

// Sends the header of a picture decoded into shared memory (every picture
// made here is: see shared_picture_memory).
void send_yuv420_header(int socket, const Yuv420Image& picture, const CanvasMapping* shown = nullptr)
{
    if (!picture.memory())
        throw ConversionError("the decoded picture does not lie in shared memory");
    // The layout and the mapping go together: yuv420_shown announces the mapping that follows the
    // header's fixed fields.
    send_picture_header(socket, *picture.memory(), shown ? PictureLayout::yuv420_shown : PictureLayout::yuv420,
                        picture.width(), picture.height(), shown);
}

void decode_in_bands(int socket, const ImageReader& reader)
{
    const auto bands = reader.start_decode_in_bands(std::stop_token());
    // An answer of its own rather than a failure; the reader stays open for a whole decode.
    if (!bands) {
        send_message(socket, MessageType::no_bands);
        return;
    }
    const Yuv420Image& decoded = bands->picture();
    // Goes out before any row is waited for, so that the program can map the block and use rows
    // while later ones are still being decoded.
    send_yuv420_header(socket, decoded, bands->shown());
    int done = 0;
    while (done < decoded.height()) {
        // The last step is cut to the height: 150 rows are reported as 64, 128 and 150.
        const int want = std::min(decoded.height(), done + ROWS_PER_REPORT);
        // False only ends the reports. finish() still runs, and picture_done follows only if it
        // returns; an exception from it reaches serve_decoder(), which sends a failure after the
        // header and rows already sent.
        if (!bands->wait_for_rows(want))
            break;
        done = want;
        send_rows(socket, done);
    }
    bands->finish();
    send_message(socket, MessageType::picture_done, BodyWriter().u32(0).body());
}

void send_whole(int socket, const DecodedPicture& picture)
{
    if (const auto* planes = std::get_if<Yuv420Image>(&picture)) {
        send_yuv420_header(socket, *planes);
    } else {
        const auto& rgb = std::get<RgbPixels>(picture);
        // Rows already made in shared memory, as shown, cross as they are.
        if (picture_pool().owns(rgb.memory()) && !rgb.turned()) {
            send_picture_header(socket, *rgb.memory(), PictureLayout::rgb, rgb.width(), rgb.height());
            send_message(socket, MessageType::picture_done, BodyWriter().u32(0).body());
            return;
        }
        // Three bytes a pixel with no padding, widened before multiplying so that the product is
        // not computed in int. A picture 100 wide and 50 high takes rows of 300 bytes, 15,000 in
        // all.
        const std::size_t row_bytes = static_cast<std::size_t>(rgb.width()) * 3;
        const auto memory = picture_pool().take(row_bytes * static_cast<std::size_t>(rgb.height()));
        // Sent before the rows are copied in, so the block's contents count only once picture_done
        // arrives.
        send_picture_header(socket, *memory, PictureLayout::rgb, rgb.width(), rgb.height());
        rgb.copy_rows(0, rgb.height(), memory->data(), row_bytes);
    }
    send_message(socket, MessageType::picture_done, BodyWriter().u32(0).body());
}

}  // namespace

int serve_decoder(int socket, BeforeOpen before_open)
{
    // The socket and the memory source are both set before ready goes out, because the first
    // picture made needs them to borrow its block.
    program_socket = socket;
    set_pixel_memory_source(&shared_picture_memory);
    send_message(socket, MessageType::ready);
    std::unique_ptr<ImageReader> reader;
    // An empty result means the other end closed the socket, the normal way to finish, with status
    // 0.
    while (auto message = receive_message(socket)) {
        try {
            switch (message->type) {
            case MessageType::open: {
                // The last photo's reader goes first, and with it the
                // memory it was lent.
                reader.reset();
                std::vector<std::uint8_t> bytes = read_source(*message);
                // The bytes are copied by now, so the descriptor need not stay open while the
                // photo is parsed.
                message->fd.reset();
                if (before_open)
                    before_open(bytes);
                reader = open_image_reader(std::move(bytes));
                send_metadata(socket, *reader);
                break;
            }
            case MessageType::decode_in_bands:
                // No reader means that no open request came or that the last one failed, since
                // open drops the old reader first. Serving ends with status 2.
                if (!reader)
                    return 2;
                decode_in_bands(socket, *reader);
                break;
            case MessageType::decode:
            case MessageType::decode_fallback:
                if (!reader)
                    return 2;
                send_whole(socket, message->type == MessageType::decode ? reader->decode(std::stop_token())
                                                                        : reader->decode_fallback(std::stop_token()));
                break;
            case MessageType::decode_gain_map: {
                if (!reader)
                    return 2;
                std::string why_not;
                // Null is an ordinary outcome, answered with 0 and the reason; 1 is followed by
                // the map's description and its block's number.
                const auto gain_map = reader->decode_gain_map(std::stop_token(), why_not);
                BodyWriter body;
                if (gain_map) {
                    // Made in shared memory, as every picture here is.
                    if (!gain_map->memory)
                        throw ConversionError("the gain map does not lie in shared memory");
                    body.u32(1);
                    write_gain_map(body, *gain_map, picture_pool().lend(*gain_map->memory));
                } else {
                    body.u32(0).string(why_not);
                }
                send_message(socket, MessageType::gain_map, body.body());
                break;
            }
            default:
                return 2;
            }
        } catch (const BandedDecodeFailed& error) {
            send_banded_failure(socket, error);
        } catch (const PeerGone&) {
            // With the program gone nobody is left to receive a failure message, so this leaves
            // the loop.
            throw;
        } catch (const ConversionError& error) {
            // The reader survives a failed decode, so the program may still ask for another way,
            // such as decode_fallback, on the same photo.
            send_failure(socket, error);
        }
    }
    return 0;
}

}  // namespace conversion::decoder
