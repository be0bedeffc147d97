#pragma once

#include "conversion/heif/heif_items.h"

#include <cstdint>

namespace conversion {

// A grid or overlay item says in its own data how large a canvas it is
// assembled on, and libheif allocates that canvas before it decodes a tile;
// the image's size that libheif reports comes from the item's "ispe"
// property instead. Throws ConversionError when the item `id` is a grid or
// an overlay whose declared canvas differs from its ispe (libheif 1.15's
// writer gives a quarter-turned grid its sides swapped) or is larger than
// the decoding limit, when that canvas cannot be read, or when `id` is not
// among the items at all. Any other item passes.
void check_declared_canvas(const HeifItems& items, std::uint32_t id);

}  // namespace conversion
