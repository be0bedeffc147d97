#pragma once

#include "conversion/heif/heif_library.h"
#include "conversion/image_reader.h"

#include <cstddef>
#include <cstdint>

namespace conversion {

// A decoded YCbCr picture of more than 8 bits per sample, in planes of
// 16-bit samples: 4:2:0, 4:2:2 or 4:4:4.
struct DeepYcbcr {
    int width = 0;
    int height = 0;
    int bits = 0;
    // One chroma sample for 2^shift pixels across and down.
    int chroma_shift_x = 0;
    int chroma_shift_y = 0;
    // Y, Cb, Cr, and their row strides in samples.
    const std::uint16_t* planes[3] = {};
    std::ptrdiff_t strides[3] = {};
};

// Whether rgb_from_deep_ycbcr() converts pictures of these colours (the
// image's nclx colour box): a matrix libheif turns into RGB with Kr/Kb
// coefficients. Always false from libheif 1.16 on, whose conversion
// follows other rules.
bool converts_deep_colours(const heif_color_profile_nclx& colours);

// 8-bit interleaved RGB, in memory of the picture's own (new_pixel_memory()),
// with the bytes libheif 1.15's own decode to 8-bit RGB gives: each chroma
// sample under the pixels it covers, libheif's matrix and range arithmetic
// at the picture's depth, then each sample's top 8 bits. Throws
// ConversionError where converts_deep_colours() is false or the picture is
// not of that kind.
RgbPixels rgb_from_deep_ycbcr(const DeepYcbcr& picture, const heif_color_profile_nclx& colours);

}  // namespace conversion
