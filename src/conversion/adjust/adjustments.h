#pragma once

// What the JPEG may be made into besides the photo as it is, where asked:
// smaller, or in sRGB colours. Neither is the default.

namespace conversion {

// The sizes a long edge may be given (the command line's --max-size).
inline constexpr int MIN_MAX_SIZE = 16;
inline constexpr int MAX_MAX_SIZE = 16384;

struct Adjustments {
    // The JPEG's long edge at most this many pixels (its proportions kept,
    // never enlarged); 0: the photo's own size.
    int max_size = 0;
    // Colours converted to sRGB where the photo's are not sRGB already.
    bool srgb = false;

    bool any() const { return max_size > 0 || srgb; }
};

// A picture's width and height.
struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size a picture of `size` takes with its long edge at most `max_size`:
// the long edge `max_size`, the other in proportion to the nearest whole
// pixel (at least 1); `size` itself where it is no larger, or `max_size` 0.
PictureSize fitted_size(PictureSize size, int max_size);

// What `size` becomes where a picture of `from` becomes `to` (a gain map
// beside its photo): each side in its picture's proportion, to the nearest
// whole pixel, at least 1 and never more than it was.
PictureSize scaled_alike(PictureSize size, PictureSize from, PictureSize to);

}  // namespace conversion
