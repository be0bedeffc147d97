/*
 * Turns a NAL unit into its RBSP and reads header fields from it bit by bit. The constructor
 * copies the stretches between emulation prevention bytes and records where each dropped byte
 * stood; the two position functions use that ascending list to convert between the two numberings.
 * BitReader keeps a bit position that its reads move on, and refuses a read past the data before
 * taking any of it.
 */
#include "conversion/hevc_check/rbsp.h"

#include <algorithm>
#include <cstring>

namespace conversion::hevc {

Rbsp::Rbsp(std::span<const std::uint8_t> nal)
{
    bytes_.reserve(nal.size() + PADDING);
    const std::uint8_t* const begin = nal.data();
    const std::uint8_t* const end = begin + nal.size();
    const std::uint8_t* copied = begin;
    const std::uint8_t* at = begin;
    // A 0x03 is removed where two zero bytes lead it; zeros are rare in
    // entropy-coded data, so the search jumps from one to the next.
    while (at + 2 < end) {
        // The search stops two bytes short of the end, so that zero[1] and zero[2] can be read.
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - 2 - at)));
        if (!zero)
            break;
        if (zero[1] != 0) {
            at = zero + 1;
            continue;
        }
        if (zero[2] == 3) {
            bytes_.insert(bytes_.end(), copied, zero + 2);
            removed_.push_back(static_cast<std::size_t>(zero + 2 - begin));
            copied = zero + 3;
            at = zero + 3;
        } else {
            // Only one step on, as the second zero may begin the pair that counts: in 00 00 00 03
            // the 0x03 is removed.
            at = zero + 1;
        }
    }
    bytes_.insert(bytes_.end(), copied, end);
    size_ = bytes_.size();
    bytes_.resize(size_ + PADDING, 0);
}

std::size_t Rbsp::from_nal_position(std::size_t nal_position) const
{
    // For 41 00 00 03 01 the list is {3}, so NAL position 4 becomes 4 - 1 = 3.
    const auto before = std::lower_bound(removed_.begin(), removed_.end(), nal_position) - removed_.begin();
    return nal_position - static_cast<std::size_t>(before);
}

std::size_t Rbsp::to_nal_position(std::size_t rbsp_position) const
{
    // Each removed byte before the position moves it one on.
    std::size_t nal_position = rbsp_position;
    for (const std::size_t removed : removed_) {
        if (removed > nal_position)
            break;
        ++nal_position;
    }
    return nal_position;
}

std::uint32_t BitReader::bits(int count)
{
    if (static_cast<std::size_t>(count) > bits_left())
        throw SyntaxDamage("a header runs past the end of its NAL unit");
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t byte = data_[position_ >> 3];
        value = (value << 1) | ((byte >> (7 - (position_ & 7))) & 1u);
        ++position_;
    }
    return value;
}

std::uint32_t BitReader::ue()
{
    int zeros = 0;
    while (!flag()) {
        if (++zeros > 31)
            throw SyntaxDamage("an Exp-Golomb code of a header is longer than 32 bits");
    }
    if (zeros == 0)
        return 0;
    // The bits 00101 have two leading zeros, giving (4 - 1) + 1 = 4. With at most 31 zeros the sum
    // fits 32 bits.
    return static_cast<std::uint32_t>(((std::uint64_t{1} << zeros) - 1) + bits(zeros));
}

std::int32_t BitReader::se()
{
    const std::uint32_t code = ue();
    const auto magnitude = static_cast<std::int32_t>((code + 1) / 2);
    // Odd codes are positive and even ones negative: 3 gives 2, 4 gives -2.
    return (code & 1) ? magnitude : -magnitude;
}

void BitReader::skip(std::size_t count)
{
    if (count > bits_left())
        throw SyntaxDamage("a header runs past the end of its NAL unit");
    position_ += count;
}

bool BitReader::more_rbsp_data() const
{
    std::size_t last = data_.size();
    while (last > 0 && data_[last - 1] == 0)
        --last;
    if (last == 0)
        return false;
    // The stop bit is the last one bit of the payload.
    const std::uint8_t byte = data_[last - 1];
    int trailing_zeros = 0;
    while (!((byte >> trailing_zeros) & 1))
        ++trailing_zeros;
    // A last byte of 0x58 has three trailing zeros, so its stop bit is bit 4 counted from the top.
    const std::size_t stop_bit = (last - 1) * 8 + static_cast<std::size_t>(7 - trailing_zeros);
    return position_ < stop_bit;
}

}  // namespace conversion::hevc
