/*
 * Integer arithmetic for the sizes pictures are reduced to, the photo's own and that of a picture
 * scaled along with it.
 */
#include "conversion/adjust/adjustments.h"

#include <algorithm>
#include <cstdint>

namespace conversion {

namespace {

// value * numerator / denominator to the nearest whole number, halves up,
// in integers: the same on every machine.
int rounded_ratio(int value, int numerator, int denominator)
{
    // Adding half the divisor before a truncating division rounds to nearest, with everything
    // doubled so an odd denominator needs no fraction: 3 * 1 / 2 gives (6 + 2) / 4 = 2. It holds
    // for values that are not negative.
    return static_cast<int>((std::int64_t{value} * numerator * 2 + denominator) / (std::int64_t{denominator} * 2));
}

}  // namespace

PictureSize fitted_size(PictureSize size, int max_size)
{
    const int long_edge = std::max(size.width, size.height);
    if (max_size <= 0 || long_edge <= max_size)
        return size;
    const auto scaled = [&](int edge) { return std::max(1, rounded_ratio(edge, max_size, long_edge)); };
    return size.width >= size.height ? PictureSize{max_size, scaled(size.height)}
                                     : PictureSize{scaled(size.width), max_size};
}

PictureSize scaled_alike(PictureSize size, PictureSize from, PictureSize to)
{
    const auto side = [](int edge, int before, int after) {
        // The bounds need `edge` to be at least 1, and `before` must not be 0.
        return std::clamp(rounded_ratio(edge, after, before), 1, edge);
    };
    return {side(size.width, from.width, to.width), side(size.height, from.height, to.height)};
}

}  // namespace conversion
