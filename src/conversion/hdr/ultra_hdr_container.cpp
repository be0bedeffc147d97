/*
 * Builds the MP index and fills it into a JPEG that is already on disk. The index is the same
 * length whatever its values, so one made of zeros can hold its place while the photo is written
 * and be overwritten later without moving a byte. append_gain_map() measures the photo, walks its
 * segments to find that place, writes the real index there and puts the gain map's JPEG at the
 * end.
 */
#include "conversion/hdr/ultra_hdr_container.h"

#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"
#include "conversion/jpeg/mpf_index.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

namespace conversion {

namespace {

void put(std::vector<std::uint8_t>& out, std::uint32_t value, int count)
{
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// One 12-byte IFD entry. Its last field holds the data itself when that fits in 4 bytes, else the
// data's offset.
void put_entry(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
               std::uint32_t value)
{
    put(out, tag, 2);
    put(out, type, 2);
    put(out, count, 4);
    put(out, value, 4);
}

constexpr std::uint16_t UNDEFINED = 7;
constexpr std::uint16_t LONG = 4;
// The IFD starts right after the 8-byte header; its three entries and the
// next-IFD pointer take 2 + 3 * 12 + 4 bytes; the two 16-byte entries follow.
constexpr std::uint32_t IFD_OFFSET = 8;
// 8 + 2 + 36 + 4 = 50; with the two 16-byte entries the whole index is 82 bytes.
constexpr std::uint32_t ENTRIES_OFFSET = IFD_OFFSET + 2 + 3 * 12 + 4;
// The photo: a baseline MP primary image; the gain map: no type of its own.
constexpr std::uint32_t PRIMARY_IMAGE = 0x030000;

// Callers set errno to 0 before their file calls, so that an older error is not reported; where a
// call fails without setting it, EIO stands in.
[[noreturn]] void fail(const std::filesystem::path& path)
{
    throw ConversionError(system_message("cannot write", path, errno != 0 ? errno : EIO));
}

}  // namespace

std::vector<std::uint8_t> mpf_index(std::uint32_t primary_size, std::uint32_t gain_map_offset,
                                    std::uint32_t gain_map_size)
{
    std::vector<std::uint8_t> out = {'M', 'M', 0x00, 0x2a};
    put(out, IFD_OFFSET, 4);
    put(out, 3, 2);
    put(out, 0xb000, 2);  // MPFVersion "0100"
    put(out, UNDEFINED, 2);
    put(out, 4, 4);
    out.insert(out.end(), {'0', '1', '0', '0'});
    put_entry(out, 0xb001, LONG, 1, 2);  // NumberOfImages
    // 32 bytes do not fit in the value field, so it holds their offset.
    put_entry(out, 0xb002, UNDEFINED, 32, ENTRIES_OFFSET);  // MPEntry
    put(out, 0, 4);  // no next IFD
    put(out, PRIMARY_IMAGE, 4);
    put(out, primary_size, 4);
    put(out, 0, 4);
    put(out, 0, 4);  // no dependent images
    // The gain map's entry: attributes, size, then offset, the reverse of the order of this
    // function's last two parameters.
    put(out, 0, 4);
    put(out, gain_map_size, 4);
    put(out, gain_map_offset, 4);
    put(out, 0, 4);
    return out;
}

void append_gain_map(std::FILE* file, const std::filesystem::path& path, std::span<const std::uint8_t> gain_map_jpeg)
{
    // The flush must come first: the segments are read back through a second stream, which sees
    // only what has left this one's buffer.
    errno = 0;
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_END) != 0)
        fail(path);
    const long primary_size = std::ftell(file);
    if (primary_size < 0)
        fail(path);
    // The segments before the picture: the index is among them. The stream
    // is open for writing only, so they are read through the path.
    std::ifstream written(path, std::ios::binary);
    std::uint8_t header[4] = {};
    long at = 2;
    std::optional<long> index_at;
    while (!index_at) {
        // The walk starts past the 2-byte SOI marker and gives up at the start of scan (0xda),
        // since compressed data follows it.
        if (!written.seekg(at) || !written.read(reinterpret_cast<char*>(header), 4) || header[0] != 0xff ||
            header[1] == 0xda)
            throw ConversionError("the JPEG written has no MPF segment");
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // is followed by one at 20.
        const long length = (long{header[2]} << 8) | header[3];
        char identifier[4] = {};
        // Other data uses APP2 too, ISO 21496-1's version among it, so the identifier has to match
        // as well.
        if (header[1] == 0xe2 && length >= 2 + 4 && written.read(identifier, 4) &&
            std::memcmp(identifier, MPF_IDENTIFIER.data(), MPF_IDENTIFIER.size()) == 0)
            index_at = at + 4 + static_cast<long>(MPF_IDENTIFIER.size());
        at += 2 + length;
    }
    // The sum of both sizes must fit in 32 bits, which makes the casts below lossless.
    if (static_cast<unsigned long>(primary_size) > std::numeric_limits<std::uint32_t>::max() - gain_map_jpeg.size())
        throw ConversionError("the JPEG is too large for its MPF index (4 GB)");
    // The offset counts from the index, not from the file's start: a photo of 1,000,000 bytes with
    // its index at 28 gives 999,972.
    const auto index = mpf_index(static_cast<std::uint32_t>(primary_size),
                                 static_cast<std::uint32_t>(primary_size - *index_at),
                                 static_cast<std::uint32_t>(gain_map_jpeg.size()));
    errno = 0;
    // The stream must not be open in append mode, where this write would land at the end instead
    // of over the placeholder.
    if (std::fseek(file, *index_at, SEEK_SET) != 0 || std::fwrite(index.data(), 1, index.size(), file) != index.size() ||
        std::fseek(file, 0, SEEK_END) != 0 ||
        std::fwrite(gain_map_jpeg.data(), 1, gain_map_jpeg.size(), file) != gain_map_jpeg.size() ||
        std::fflush(file) != 0)
        fail(path);
}

}  // namespace conversion
