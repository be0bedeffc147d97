#pragma once

// Phones store much beside the photo itself: gain maps, depth and matte
// images, style maps, thumbnails, derived renditions ("tmap") and metadata,
// with references between them that libheif before 1.18 refuses. iOS 18 and
// later, for one, refer to an auxiliary image from both the photo and its
// "tmap" item, and libheif 1.15 then refuses the whole file ("Too many
// auxiliary image references"). None of that is the photo's own picture.

#include "conversion/heif/heif_items.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace conversion {

// A copy of `file` in which every "iref" entry of the forms libheif 1.15
// refuses is renamed to the same letters in capitals, a type no reader knows,
// so that libheif passes over it; every length and every other byte stays as
// it is. Entries from the primary image and from the items it is made of
// (its tiles, a derived image's inputs) are never touched: a fault there is
// the photo's own. Nothing when no entry needs renaming.
std::optional<std::vector<std::uint8_t>> copy_without_refused_references(std::span<const std::uint8_t> file,
                                                                         const HeifItems& items,
                                                                         std::uint32_t primary_id);

}  // namespace conversion
