#pragma once

#include "conversion/heif/heif_items.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace conversion {

// Reads big-endian fields from a span, front to back. Reading past the end
// throws HeifStructureError naming `what`, so no field is ever taken from
// outside its bytes.
class BigEndianReader {
public:
    BigEndianReader(std::span<const std::uint8_t> bytes, const char* what) : bytes_(bytes), what_(what) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    std::size_t position() const { return position_; }
    bool at_end() const { return position_ == bytes_.size(); }

    std::uint64_t read(int byte_count)
    {
        need(static_cast<std::size_t>(byte_count));
        std::uint64_t value = 0;
        for (int i = 0; i < byte_count; ++i)
            value = (value << 8) | bytes_[position_++];
        return value;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(read(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::uint64_t u64() { return read(8); }

    std::span<const std::uint8_t> take(std::size_t count)
    {
        need(count);
        const auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }
    void skip(std::size_t count) { take(count); }
    // Skips a NUL-terminated string.
    void skip_string()
    {
        while (u8() != 0) {
        }
    }

private:
    void need(std::size_t count) const
    {
        if (count > remaining())
            throw HeifStructureError(std::string("the ") + what_ + " ends early");
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    const char* what_;
};

}  // namespace conversion
