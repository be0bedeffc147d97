#pragma once

// HEVC's arithmetic decoding engine (CABAC), for the slice data check. It
// keeps up to 55 bits of the data ahead in one register, so that most bins
// cost a table look-up, a compare and a shift; bins do not depend on the
// bits ahead, only on those the standard's 9-bit engine has read.

#include "conversion/hevc_check/rbsp.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace conversion::hevc {

namespace cabac_tables {

// rangeTabLps of the standard, by state and quarter of the range.
inline constexpr std::uint8_t LPS_RANGE[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};

// transIdxLps of the standard.
inline constexpr std::uint8_t NEXT_STATE_AFTER_LPS[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

// A context is held as its state times two plus its most probable bin.
// The context after a bin, at context * 2 + (1 for the less probable bin).
constexpr std::array<std::uint8_t, 256> transitions()
{
    std::array<std::uint8_t, 256> next{};
    for (int context = 0; context < 128; ++context) {
        const int state = context >> 1;
        const int mps = context & 1;
        next[2 * context] = static_cast<std::uint8_t>(((state < 62 ? state + 1 : state) << 1) | mps);
        next[2 * context + 1] =
            static_cast<std::uint8_t>((NEXT_STATE_AFTER_LPS[state] << 1) | (state == 0 ? 1 - mps : mps));
    }
    return next;
}

inline constexpr std::array<std::uint8_t, 256> TRANSITION = transitions();

// rangeTabLps by context (state times two plus the most probable bin) and
// by the range shifted right by 6 (4 to 7, a renormalised range being 256
// to 510): one look-up with nothing to mask.
constexpr std::array<std::uint8_t, 128 * 8> lps_by_context()
{
    std::array<std::uint8_t, 128 * 8> lps{};
    for (int context = 0; context < 128; ++context)
        for (int quarter = 0; quarter < 4; ++quarter)
            lps[context * 8 + 4 + quarter] = LPS_RANGE[context >> 1][quarter];
    return lps;
}

inline constexpr std::array<std::uint8_t, 128 * 8> LPS_BY_CONTEXT = lps_by_context();

}  // namespace cabac_tables

// A context variable: its state times two plus its most probable bin. A
// 16-bit type, so that writing it cannot alias the engine's registers (as
// a char type may, which would keep them in memory between bins).
struct Context {
    std::uint16_t value = 0;
};

class CabacDecoder {
public:
    // Starts the engine on the data from `begin` to `end` (9.3.2.5 of the
    // standard). The engine loads words ahead: the memory from `end` on must
    // hold Rbsp::PADDING more bytes, as an Rbsp's does. Bins decoded past
    // `end` make finish() fail. It forgets the context of the last bin,
    // whose state the engine holds: contexts are set other than by decode()
    // only where no bin has been decoded since start().
    void start(const std::uint8_t* begin, const std::uint8_t* end)
    {
        held_ = nullptr;
        begin_ = begin;
        next_ = begin;
        end_ = end;
        range_ = 510;
        bits_ = -9;
        value_ = 0;
        refill();
        if ((value_ >> bits_) >= 510)
            throw SyntaxDamage("the arithmetic code starts with an offset the standard rules out");
    }

    // Without branches on the bin: a bin of a context is as often one as
    // the other where it matters, and a mispredicted branch costs more
    // than the masks.
    int decode(Context& context)
    {
        if (bits_ < 8)
            refill();
        // Nearly half of a picture's bins are of the context of the bin
        // before: those take its state from a register rather than from
        // the memory that bin wrote, a store and a load off their path.
        std::uint32_t state;
        if (&context == held_)
            state = held_state_;
        else
            state = context.value;
        const std::uint32_t lps = cabac_tables::LPS_BY_CONTEXT[state * 8 + (range_ >> 6)];
        const std::uint32_t mps_range = range_ - lps;
        const std::uint64_t scaled = std::uint64_t{mps_range} << bits_;
        const std::uint64_t less_probable = value_ >= scaled;
        const std::uint64_t mask = 0 - less_probable;
        value_ -= scaled & mask;
        const std::uint32_t range = mps_range ^ ((mps_range ^ lps) & static_cast<std::uint32_t>(mask));
        // Doublings to bring the range back to 256 or more (a range is 6
        // at the least): fewer instructions than a table's look-up.
        const int shift = std::countl_zero(range) - 23;
        range_ = range << shift;
        bits_ -= shift;
        held_state_ = cabac_tables::TRANSITION[state * 2 + less_probable];
        context.value = static_cast<std::uint16_t>(held_state_);
        held_ = &context;
        return static_cast<int>((state & 1) ^ less_probable);
    }

    int bypass()
    {
        if (bits_ < 8)
            refill();
        --bits_;
        const std::uint64_t scaled = std::uint64_t{range_} << bits_;
        const std::uint64_t bin = value_ >= scaled;
        value_ -= scaled & (0 - bin);
        return static_cast<int>(bin);
    }

    // `count` bypass bins as a number, the first the most significant.
    // Bypass bins are the digits of the offset divided by the range, so
    // that one division decodes several (at most 32).
    std::uint32_t bypass_bits(int count)
    {
        if (count <= 1)
            return count == 1 ? static_cast<std::uint32_t>(bypass()) : 0;
        return static_cast<std::uint32_t>(divide_out(count, 0));
    }

    // Up to 48 bypass bins read ahead of knowing how many the syntax takes,
    // those not taken to be given back. Near the end of the data they may
    // lie past it: only the bins kept make that damage, so this reads on
    // into the padding where the bins kept still lie in the data.
    std::uint64_t bypass_ahead(int count) { return divide_out(count, AHEAD); }

    // Takes back the last `count` bypass bins decoded, whose value as a
    // number is `bins`: the engine is as if they had not been. A run of
    // bypass bins can so be read ahead of knowing where it ends.
    void give_back(std::uint64_t bins, int count)
    {
        value_ += bins * (std::uint64_t{range_} << bits_);
        bits_ += count;
    }

    // A bin of end_of_slice_segment_flag, end_of_subset_one_bit or pcm_flag.
    int terminate()
    {
        if (bits_ < 8)
            refill();
        range_ -= 2;
        const std::uint64_t scaled = std::uint64_t{range_} << bits_;
        if (value_ >= scaled)
            return 1;
        if (range_ < 256) {
            range_ <<= 1;
            --bits_;
        }
        return 0;
    }

    // After a terminating bin of one: the last bit the engine read must be
    // the stop bit, with zero bits to the end of its byte. Returns where
    // the byte after it is; throws SyntaxDamage where the code ran past its
    // data or does not end so.
    const std::uint8_t* finish() const
    {
        const std::size_t read = 8 * static_cast<std::size_t>(next_ - begin_) - static_cast<std::size_t>(bits_);
        const std::size_t last = read - 1;
        if (last >= 8 * static_cast<std::size_t>(end_ - begin_))
            throw SyntaxDamage("the arithmetic code runs past the end of its data");
        const std::uint8_t byte = begin_[last >> 3];
        const int bit = 7 - static_cast<int>(last & 7);
        if (!((byte >> bit) & 1) || (byte & ((1 << bit) - 1)) != 0)
            throw SyntaxDamage("the arithmetic code does not end with its stop bit");
        return begin_ + (last >> 3) + 1;
    }

private:
    [[noreturn, gnu::cold, gnu::noinline]] static void ran_past_end()
    {
        throw SyntaxDamage("the arithmetic code runs past the end of its data");
    }

    // `count` bypass bins (at most 48) by one division, refilling with
    // refill(past_end).
    std::uint64_t divide_out(int count, std::ptrdiff_t past_end)
    {
        if (bits_ < count)
            refill(past_end);
        bits_ -= count;
        const std::uint64_t scaled = std::uint64_t{range_} << bits_;
        const std::uint64_t bins = value_ / scaled;
        value_ -= bins * scaled;
        return bins;
    }

    // Bytes past the end a read ahead may load: with fewer than 48 bits
    // ahead, 9 or more bytes past it the engine itself has passed the end.
    // Its loads then stay within the padding.
    static constexpr std::ptrdiff_t AHEAD = 8;

    // Takes in whole bytes until 48 to 55 bits lie ahead of the 9 the
    // engine reads, which no bin's renormalisation (at most 7) outruns.
    // Damaged data can go on decoding bins past its end; once the bytes
    // ahead are all past it, the code cannot end in its data any more.
    void refill(std::ptrdiff_t past_end = 0)
    {
        if (next_ - end_ > past_end)
            ran_past_end();
        const int bytes = (55 - bits_) >> 3;
        std::uint64_t word;
        std::memcpy(&word, next_, sizeof word);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        value_ = bytes == 8 ? word : (value_ << (8 * bytes)) | (word >> (64 - 8 * bytes));
        next_ += bytes;
        bits_ += 8 * bytes;
    }

    // The context of the last bin decoded, and its state.
    const Context* held_ = nullptr;
    std::uint32_t held_state_ = 0;
    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    // The engine's offset is value_ >> bits_; the bits below it lie ahead.
    std::uint64_t value_ = 0;
    std::uint32_t range_ = 510;
    int bits_ = 0;
};

}  // namespace conversion::hevc
