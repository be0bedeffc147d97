#pragma once

// The XMP metadata of a photo (ratings, keywords, titles, creators, edit
// settings) as the packet of RDF/XML text that HEIF and JPEG files both hold.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace conversion {

// What a JPEG APP1 segment starts with when an XMP packet follows: the
// namespace URI and its NUL (29 bytes).
inline constexpr std::string_view XMP_IDENTIFIER{"http://ns.adobe.com/xap/1.0/", 29};

// The largest packet one JPEG APP1 segment holds, by Adobe's XMP standard (part 3)
// (65,535 bytes of segment less its length field and the
// "http://ns.adobe.com/xap/1.0/\0" identifier, with the margin it keeps).
inline constexpr std::size_t MAX_JPEG_XMP_PACKET_SIZE = 65502;

// Sets every tiff:Orientation of the packet, as an attribute
// (tiff:Orientation="6") or an element (<tiff:Orientation>6</...>), to 1 (as
// stored), in place and without changing the packet's length: a value of
// several digits becomes zeros ending in 1. Values that are no plain number
// are left as they are, and so is every other byte. Returns how many values
// were changed.
std::size_t reset_xmp_orientation(std::span<std::uint8_t> packet);

}  // namespace conversion
