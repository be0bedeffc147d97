#pragma once

// The Exif metadata of a photo as a JPEG file carries it: the TIFF structure
// that follows "Exif\0\0" in the APP1 segment.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace conversion {

// What a JPEG APP1 segment starts with when the TIFF block follows.
inline constexpr std::string_view EXIF_IDENTIFIER{"Exif\0\0", 6};

// The largest TIFF block one APP1 segment holds: 65,535 bytes of segment less
// the length field (2) and the "Exif\0\0" identifier (6).
inline constexpr std::size_t MAX_JPEG_EXIF_TIFF_SIZE = 65535 - 2 - 6;

// The TIFF block inside a HEIF file's Exif item. The item starts with a
// 4-byte big-endian offset from its end to the TIFF header; some writers also
// put "Exif\0\0" before the header, which is skipped here, and some start the
// item with the header itself, without the offset. Returns an empty block when
// the item is too short or its offset points past its end.
std::vector<std::uint8_t> tiff_from_heif_exif_item(std::span<const std::uint8_t> item);

// Sets every Orientation tag to 1 (as stored) where it says anything else, in
// place; every other byte stays as it is. Read are IFD0, the IFDs chained
// after it (IFD1, the thumbnail's, and on) and those its Exif, GPS,
// interoperability and SubIFDs pointers lead to, each once, at most 32 of
// them. The tag may be of any TIFF integer type (BYTE, SHORT, LONG, signed or
// not) and count: its first value, the one viewers read, gets a 1 of the
// tag's own width, in the entry or behind its offset. A block that is no
// readable TIFF structure, or has no such tag, is left unchanged. Returns the
// first value found, IFD0's where it has one.
std::optional<int> reset_orientation(std::span<std::uint8_t> tiff);

// Sets PixelXDimension and PixelYDimension, in the Exif IFD that IFD0
// points to, to `width` and `height`, in place, where they are SHORT or
// LONG values that can hold them; every other byte stays as it is. Returns
// whether both were set.
bool set_pixel_dimensions(std::span<std::uint8_t> tiff, std::uint32_t width, std::uint32_t height);

}  // namespace conversion
