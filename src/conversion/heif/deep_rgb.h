#pragma once

#include "conversion/heif/heif_library.h"
#include "conversion/image_reader.h"

namespace conversion {

// Whether libheif decodes the picture of `handle` to more than 8 bits per
// sample, without alpha: the pictures rgb_from_deep_planes() takes. Always
// false from libheif 1.16 on.
bool decodes_deep_without_alpha(const heif_image_handle* handle);

// 8-bit interleaved RGB from a libheif picture in RGB planes of more than 8
// bits per sample (heif_chroma_444, no conversion to 8 bits), the bytes
// libheif's own decode to 8-bit RGB gives: its last step keeps each sample's
// top 8 bits. That decode holds the decoder's picture, the deep RGB planes and
// the 8-bit RGB at once (393 MB for a 33 MP 10-bit photo); this one writes the
// rows into memory of the picture's own (new_pixel_memory()) and frees
// the planes. Throws ConversionError where the planes are not of that kind.
RgbPixels rgb_from_deep_planes(heif::DecodedImage planes);

}  // namespace conversion
