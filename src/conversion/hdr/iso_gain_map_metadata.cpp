/*
 * Converts between GainMapParameters and a packed big-endian payload: two 2-byte versions, a flags
 * byte, two headrooms, then five values for each channel present. No field carries a tag, so the
 * order of the reads and of the writes is the format itself, and the two sides must change
 * together. The parser takes both layouts, one denominator shared by all values or one beside each
 * value; the writer produces only the second. A payload that cannot be used ends in a
 * GainMapMetadataError.
 */
#include "conversion/hdr/iso_gain_map_metadata.h"

#include <cmath>
#include <cstddef>
#include <string>

namespace conversion {

namespace {

constexpr std::uint8_t MULTICHANNEL = 0x80;
constexpr std::uint8_t USE_BASE_COLOUR_SPACE = 0x40;
constexpr std::uint8_t COMMON_DENOMINATOR = 0x08;
// The map darkens an HDR primary picture into SDR: not what a JPEG viewer
// that knows no gain maps should show.
constexpr std::uint8_t BACKWARD_DIRECTION = 0x04;

constexpr std::uint32_t DENOMINATOR = 1'000'000;

// A cursor over the payload: each read moves position_ forward, so the order of the calls decides
// which field a value comes from.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The result has 32 bits, so `count` is at most 4. The bytes 00 0f 42 40 give 1,000,000.
    std::uint32_t read(int count)
    {
        // position_ never passes the end, so the subtraction cannot wrap below zero.
        if (bytes_.size() - position_ < static_cast<std::size_t>(count))
            throw GainMapMetadataError("the gain map metadata ends early");
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | bytes_[position_++];
        return value;
    }
    // Takes the four bytes as two's complement: ff ff ff ff is -1.
    std::int32_t signed32() { return static_cast<std::int32_t>(read(4)); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// A double holds every 32-bit integer exactly, so reading the numerator as one loses nothing:
// -500,000 over 1,000,000 is -0.5.
double ratio(double numerator, std::uint32_t denominator)
{
    if (denominator == 0)
        throw GainMapMetadataError("the gain map metadata has a zero denominator");
    return numerator / denominator;
}

// Writes the low `count` bytes of `value`, highest first: 0x1234 in 2 bytes goes out as 12 34.
void put(std::vector<std::uint8_t>& out, std::uint32_t value, int count)
{
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Rounds to the nearest millionth. The step through a signed integer keeps a negative value's
// two's complement bits, which signed32() turns back: -0.015625 is stored as -15,625. The
// numerator's 32 bits reach to about 2147 either way.
void put_fraction(std::vector<std::uint8_t>& out, double value)
{
    put(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value * DENOMINATOR))), 4);
    put(out, DENOMINATOR, 4);
}

}  // namespace

GainMapParameters parse_iso_gain_map_metadata(std::span<const std::uint8_t> payload)
{
    PayloadReader reader(payload);
    const std::uint32_t minimum_version = reader.read(2);
    if (minimum_version != 0)
        throw GainMapMetadataError("the gain map metadata needs a reader of version " +
                                   std::to_string(minimum_version));
    // Read only to step past it: what decides is the minimum version, so a newer writer's payload
    // is still read when it asks for version 0.
    reader.read(2);  // the writer's version
    const std::uint8_t flags = static_cast<std::uint8_t>(reader.read(1));
    if (flags & BACKWARD_DIRECTION)
        throw GainMapMetadataError("the gain map turns an HDR picture into SDR");

    GainMapParameters parameters;
    parameters.multichannel = (flags & MULTICHANNEL) != 0;
    parameters.use_base_colour_space = (flags & USE_BASE_COLOUR_SPACE) != 0;
    const int channels = parameters.multichannel ? 3 : 1;
    // Here one denominator comes first and bare 4-byte numerators follow, 20 bytes a channel; the
    // other layout takes 40.
    if (flags & COMMON_DENOMINATOR) {
        const std::uint32_t denominator = reader.read(4);
        parameters.base_headroom = ratio(reader.read(4), denominator);
        parameters.alternate_headroom = ratio(reader.read(4), denominator);
        for (int c = 0; c < channels; ++c) {
            parameters.gain_map_min[c] = ratio(reader.signed32(), denominator);
            parameters.gain_map_max[c] = ratio(reader.signed32(), denominator);
            parameters.gamma[c] = ratio(reader.read(4), denominator);
            parameters.base_offset[c] = ratio(reader.signed32(), denominator);
            parameters.alternate_offset[c] = ratio(reader.signed32(), denominator);
        }
    } else {
        // The numerator goes into a variable first because C++ does not fix the order in which
        // arguments are evaluated: with both reads inside one call to ratio(), the two could be
        // swapped.
        const double base = reader.read(4);
        parameters.base_headroom = ratio(base, reader.read(4));
        const double alternate = reader.read(4);
        parameters.alternate_headroom = ratio(alternate, reader.read(4));
        for (int c = 0; c < channels; ++c) {
            const double min = reader.signed32();
            parameters.gain_map_min[c] = ratio(min, reader.read(4));
            const double max = reader.signed32();
            parameters.gain_map_max[c] = ratio(max, reader.read(4));
            const double gamma = reader.read(4);
            parameters.gamma[c] = ratio(gamma, reader.read(4));
            const double base_offset = reader.signed32();
            parameters.base_offset[c] = ratio(base_offset, reader.read(4));
            const double alternate_offset = reader.signed32();
            parameters.alternate_offset[c] = ratio(alternate_offset, reader.read(4));
        }
    }
    // A single channel's values are copied to the other two, so that code using the result can
    // index three channels whatever `multichannel` says.
    for (int c = channels; c < 3; ++c) {
        parameters.gain_map_min[c] = parameters.gain_map_min[0];
        parameters.gain_map_max[c] = parameters.gain_map_max[0];
        parameters.gamma[c] = parameters.gamma[0];
        parameters.base_offset[c] = parameters.base_offset[0];
        parameters.alternate_offset[c] = parameters.alternate_offset[0];
    }
    // Gamma is read unsigned, so only zero fails here. A maximum equal to the minimum passes.
    for (int c = 0; c < 3; ++c)
        if (!(parameters.gamma[c] > 0) || parameters.gain_map_max[c] < parameters.gain_map_min[c])
            throw GainMapMetadataError("the gain map metadata has a gamma of zero or a maximum below its minimum");
    return parameters;
}

std::vector<std::uint8_t> iso_gain_map_version()
{
    std::vector<std::uint8_t> out;
    put(out, 0, 2);  // the version a reader needs
    put(out, 0, 2);  // the version written
    return out;
}

std::vector<std::uint8_t> iso_gain_map_metadata(const GainMapParameters& parameters)
{
    // The payload starts with the same four bytes as the versions-only one. With one channel it
    // comes to 4 + 1 + 16 + 40 = 61 bytes, with three to 141.
    std::vector<std::uint8_t> out = iso_gain_map_version();
    std::uint8_t flags = 0;
    if (parameters.multichannel)
        flags |= MULTICHANNEL;
    if (parameters.use_base_colour_space)
        flags |= USE_BASE_COLOUR_SPACE;
    out.push_back(flags);
    // Headrooms are unsigned.
    put(out, static_cast<std::uint32_t>(std::lround(std::max(0.0, parameters.base_headroom) * DENOMINATOR)), 4);
    put(out, DENOMINATOR, 4);
    // Without the clamp, -0.5 would wrap to 4,294,467,296 and be read back as about 4294.47.
    put(out, static_cast<std::uint32_t>(std::lround(std::max(0.0, parameters.alternate_headroom) * DENOMINATOR)), 4);
    put(out, DENOMINATOR, 4);
    // For a map of one channel only the first value of each array is written; parsing copies it to
    // the others.
    for (int c = 0; c < (parameters.multichannel ? 3 : 1); ++c) {
        put_fraction(out, parameters.gain_map_min[c]);
        put_fraction(out, parameters.gain_map_max[c]);
        put(out, static_cast<std::uint32_t>(std::lround(parameters.gamma[c] * DENOMINATOR)), 4);
        put(out, DENOMINATOR, 4);
        put_fraction(out, parameters.base_offset[c]);
        put_fraction(out, parameters.alternate_offset[c]);
    }
    return out;
}

}  // namespace conversion
