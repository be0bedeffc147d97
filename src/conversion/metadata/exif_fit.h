#pragma once

// Making an Exif block that is too large for one JPEG APP1 segment fit it,
// without losing a tag. Some phones (Xiaomi's) store a large preview JPEG
// behind the TIFF structure that no IFD points to.

#include "conversion/metadata/exif_block.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace conversion {

// How far into a TIFF block its structure reaches, as its IFDs say. Read are
// IFD0 and the IFDs chained after it, and the IFDs that their Exif, GPS,
// Interoperability and SubIFDs entries lead to. Reached are the header, each
// IFD (its entries and its link to the next), the values of every entry that
// do not fit in the entry, and the bytes of each thumbnail: the JPEG that
// JPEGInterchangeFormat and its length point to, or the strips or tiles of
// an uncompressed one. A MakerNote counts as the values of its entry.
struct ExifLayout {
    // Why the structure cannot be read so far, with where: an IFD or a value
    // outside the block (counts that overflow included), an IFD reached twice
    // (a loop in the chain), more IFDs than any writer makes, or an entry of
    // a type whose size is not known. Empty when it can be; the rest is then
    // meaningless.
    std::string damage;
    // One past the last byte reached: the bytes from here on are read by no
    // reader, and cutting them off moves nothing.
    std::size_t end = 0;
    // The same without IFD1, the thumbnail's IFD, and what it alone leads
    // to, where IFD1 is the last IFD of the chain; nullopt where there is no
    // IFD1 or another IFD follows it.
    std::optional<std::size_t> end_without_thumbnail;
    // Where IFD0's link to IFD1 stands, when there is an IFD1.
    std::size_t ifd1_link = 0;
};

// Reads the layout of `tiff`, which is not changed. Bounded by the block's
// size: no IFD is read twice, and at most 32 of them.
ExifLayout read_exif_layout(std::span<const std::uint8_t> tiff);

struct FittedExif {
    // The block: as it was, cut after its last byte reached, or also without
    // its thumbnail.
    std::vector<std::uint8_t> tiff;
    // Whether IFD1 was unlinked from IFD0 to make it fit: readers no longer
    // find the thumbnail.
    bool thumbnail_left_out = false;
    // Why a block larger than `limit` could not be made to fit: its layout's
    // damage. Empty otherwise, also where it still does not fit (`tiff` is
    // then as it was).
    std::string damage;
};

// The block as one APP1 segment can carry it. A block of at most `limit`
// bytes stays as it is. A larger one is first cut after its last byte
// reached (see ExifLayout), which keeps every offset, a MakerNote's own
// included, pointing where it did; then, if still too large, IFD0's link to
// IFD1 is set to 0 and it is cut after the last byte the rest reaches. Every
// tag of IFD0, the Exif, GPS and Interoperability IFDs and the MakerNote is
// kept byte for byte at its offset; where that does not fit either, the block
// is returned as it was.
FittedExif fit_exif_block(std::span<const std::uint8_t> tiff, std::size_t limit = MAX_JPEG_EXIF_TIFF_SIZE);

}  // namespace conversion
