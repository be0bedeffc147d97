#pragma once

// The raw bytes of an HEVC NAL unit's payload and a reader of its header
// syntax, for the slice data check: what libavcodec keeps to itself.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace conversion::hevc {

// The coded data breaks a rule of the HEVC syntax: it is damaged.
class SyntaxDamage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws SyntaxDamage with `what` unless the data `holds` to a rule.
inline void expect_syntax(bool holds, const char* what)
{
    if (!holds)
        throw SyntaxDamage(what);
}

// The coded data uses what the check does not follow (an extension, inter
// prediction); it is left to libavcodec alone.
class NotChecked : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A NAL unit without its emulation prevention bytes (each 0x03 after two
// zero bytes), and where they were: entry points count them.
class Rbsp {
public:
    // Zero bytes kept after the RBSP's end, so that the arithmetic decoder
    // may load whole words ahead (see CabacDecoder).
    static constexpr std::size_t PADDING = 16;

    explicit Rbsp(std::span<const std::uint8_t> nal);

    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
    // The position in the RBSP of the NAL unit's byte at `nal_position`.
    std::size_t from_nal_position(std::size_t nal_position) const;
    // The position in the NAL unit of the RBSP's byte at `rbsp_position`.
    std::size_t to_nal_position(std::size_t rbsp_position) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t size_ = 0;
    // Where each removed byte was, in the NAL unit.
    std::vector<std::size_t> removed_;
};

// Reads fixed-length and Exp-Golomb codes, most significant bit first.
// Reading past the end throws SyntaxDamage.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint32_t bits(int count);
    bool flag() { return bits(1) != 0; }
    std::uint32_t ue();
    std::int32_t se();
    void skip(std::size_t count);

    std::size_t bit_position() const { return position_; }
    std::size_t bits_left() const { return data_.size() * 8 - position_; }
    bool byte_aligned() const { return position_ % 8 == 0; }
    // The standard's more_rbsp_data(): whether anything but the stop bit
    // and its zero bits is left.
    bool more_rbsp_data() const;

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

}  // namespace conversion::hevc
