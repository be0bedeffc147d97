#include "conversion/heif/deep_ycbcr.h"

#include "conversion/conversion_error.h"
#include "conversion/pixel_memory.h"

#include <cstdint>
#include <optional>

namespace conversion {

namespace {

// Red's, green's and blue's share of chroma in libheif 1.15's conversion, in
// its float arithmetic: the same bytes need the same roundings.
struct ChromaWeights {
    float r_cr;
    float g_cb;
    float g_cr;
    float b_cb;
};

// The matrices that H.273 defines by Kr and Kb; libheif takes BT.601's
// weights, as written in JPEG's standard, for the ones it does not know.
// Those of the primaries (12, 13) and those that are not a Kr/Kb matrix
// (0 GBR, 8 YCgCo) libheif converts otherwise.
std::optional<ChromaWeights> chroma_weights(int matrix)
{
    float kr = 0;
    float kb = 0;
    switch (matrix) {
    case 0:
    case 8:
    case 12:
    case 13:
        return std::nullopt;
    case 1:
        kr = 0.2126f, kb = 0.0722f;
        break;
    case 4:
        kr = 0.30f, kb = 0.11f;
        break;
    case 5:
    case 6:
        kr = 0.299f, kb = 0.114f;
        break;
    case 7:
        kr = 0.212f, kb = 0.087f;
        break;
    case 9:
    case 10:
        kr = 0.2627f, kb = 0.0593f;
        break;
    default:
        return ChromaWeights{1.402f, -0.344136f, -0.714136f, 1.772f};
    }
    const float one = 1;
    const float two = 2;
    // Kb + Kr - 1 is minus green's share of luma.
    return ChromaWeights{two * (one - kr), two * kb * (one - kb) / (kb + kr - one),
                         two * kr * (one - kr) / (kb + kr - one), two * (one - kb)};
}

// libheif's rounding to the nearest sample, cut to the range.
std::uint16_t to_sample(float value, long maximum)
{
    const long rounded = static_cast<long>(value + 0.5f);
    return static_cast<std::uint16_t>(rounded < 0 ? 0 : rounded > maximum ? maximum : rounded);
}

}  // namespace

bool converts_deep_colours(const heif_color_profile_nclx& colours)
{
#if LIBHEIF_HAVE_VERSION(1, 16, 0)
    (void)colours;
    return false;
#else
    return chroma_weights(colours.matrix_coefficients).has_value();
#endif
}

RgbPixels rgb_from_deep_ycbcr(const DeepYcbcr& picture, const heif_color_profile_nclx& colours)
{
    if (!converts_deep_colours(colours))
        throw ConversionError("the picture's colour matrix is not one the program converts");
    const bool sampled = (picture.chroma_shift_x == 1 && picture.chroma_shift_y <= 1) ||
                         (picture.chroma_shift_x == 0 && picture.chroma_shift_y == 0);
    if (picture.bits <= 8 || picture.bits > 16 || !sampled || !picture.planes[0] || !picture.planes[1] ||
        !picture.planes[2])
        throw ConversionError("the picture is not YCbCr deeper than 8 bits");
    check_image_size(picture.width, picture.height);

    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 3;
    auto memory = new_pixel_memory(row_bytes * static_cast<std::size_t>(picture.height));

    const ChromaWeights w = *chroma_weights(colours.matrix_coefficients);
    const bool full_range = colours.full_range_flag != 0;
    const long maximum = (1L << picture.bits) - 1;
    const int middle = 1 << (picture.bits - 1);
    const float black = static_cast<float>(16 << (picture.bits - 8));
    const int shift = picture.bits - 8;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint16_t* ys = picture.planes[0] + y * picture.strides[0];
        const int chroma_row = y >> picture.chroma_shift_y;
        const std::uint16_t* cbs = picture.planes[1] + chroma_row * picture.strides[1];
        const std::uint16_t* crs = picture.planes[2] + chroma_row * picture.strides[2];
        std::uint8_t* out = memory->data() + static_cast<std::size_t>(y) * row_bytes;
        for (int x = 0; x < picture.width; ++x) {
            float yv = static_cast<float>(ys[x]);
            float cb = static_cast<float>(cbs[x >> picture.chroma_shift_x] - middle);
            float cr = static_cast<float>(crs[x >> picture.chroma_shift_x] - middle);
            if (!full_range) {
                yv = (yv - black) * 1.1689f;
                cb = cb * 1.1429f;
                cr = cr * 1.1429f;
            }
            out[3 * x] = static_cast<std::uint8_t>(to_sample(yv + w.r_cr * cr, maximum) >> shift);
            out[3 * x + 1] = static_cast<std::uint8_t>(to_sample(yv + w.g_cb * cb + w.g_cr * cr, maximum) >> shift);
            out[3 * x + 2] = static_cast<std::uint8_t>(to_sample(yv + w.b_cb * cb, maximum) >> shift);
        }
    }
    return RgbPixels(picture.width, picture.height, std::move(memory));
}

}  // namespace conversion
