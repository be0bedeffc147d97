#pragma once

// The integers of a TIFF block (the structure of an Exif block), read in the
// block's own byte order with every access checked against its size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conversion {

inline bool starts_with_tiff_header(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                                 (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42));
}

// The bytes one value of a TIFF type takes; 0 for a type TIFF and Exif do
// not define.
inline std::size_t tiff_type_width(std::uint32_t type)
{
    switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
        return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
        return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
        return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
        return 8;
    default:
        return 0;
    }
}

class TiffReader {
public:
    // nullopt unless the block starts with a TIFF header and the offset of
    // IFD0 after it.
    static std::optional<TiffReader> open(std::span<const std::uint8_t> bytes)
    {
        if (bytes.size() < 8 || !starts_with_tiff_header(bytes))
            return std::nullopt;
        return TiffReader(bytes, bytes[0] == 'M');
    }

    // The unsigned integer of `width` bytes (at most 4) at `offset`; nullopt
    // where any of its bytes lies outside the block.
    std::optional<std::uint32_t> read(std::size_t offset, std::size_t width) const
    {
        if (offset > bytes_.size() || width > bytes_.size() - offset)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = big_endian_ ? offset + i : offset + width - 1 - i;
            value = (value << 8) | bytes_[index];
        }
        return value;
    }

    bool big_endian() const { return big_endian_; }
    std::size_t size() const { return bytes_.size(); }

private:
    TiffReader(std::span<const std::uint8_t> bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    std::span<const std::uint8_t> bytes_;
    bool big_endian_;
};

// Writes `value` as an integer of `width` bytes at `offset`, in the byte
// order given; the caller has read those bytes before, so they lie within.
inline void write_tiff_integer(std::span<std::uint8_t> bytes, bool big_endian, std::size_t offset, std::size_t width,
                               std::uint32_t value)
{
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t index = big_endian ? offset + width - 1 - i : offset + i;
        bytes[index] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace conversion
