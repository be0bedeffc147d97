#pragma once

// What the items of a HEIF file are to its photo, from the program's own
// reading of the structure (heif_items.h): the parts of its picture, the
// metadata that describes it, and how many photos the file holds.

#include "conversion/heif/heif_items.h"

#include <cstdint>
#include <vector>

namespace conversion {

// The item `id` and every item its picture is made of: a grid's tiles, a
// derived image's inputs, theirs in turn. Only items the file declares.
std::vector<std::uint32_t> items_of_picture(const HeifItems& items, std::uint32_t id);

// The items whose "cdsc" reference names `id` among its targets (its Exif,
// XMP and other metadata), in item order.
std::vector<const HeifItem*> items_describing(const HeifItems& items, std::uint32_t id);

// How many photos the file holds: its images that are not hidden, less the
// thumbnails and auxiliary images (alpha, depth, gain maps, mattes) of
// others, and less a rendition derived from the primary image and its gain
// map ("tmap"), which is the same photo. Coded images of kinds libheif 1.15
// does not decode count too: the file still holds them. At least 1, as
// libheif counts them otherwise: a primary image that the file declares a
// thumbnail of another is not counted beside that other.
int photos_in_file(const HeifItems& items, std::uint32_t primary_id);

}  // namespace conversion
