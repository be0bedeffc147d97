#pragma once

// The XMP metadata of a photo (ratings, keywords, titles, creators, edit
// settings) as the packet of RDF/XML text that HEIF and JPEG files both hold.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace conversion {

// What a JPEG APP1 segment starts with when an XMP packet follows: the
// namespace URI and its NUL (29 bytes).
inline constexpr std::string_view XMP_IDENTIFIER{"http://ns.adobe.com/xap/1.0/", 29};

// The packet of a HEIF file's XMP item. Some writers copy a JPEG APP1
// segment's payload into the item, XMP_IDENTIFIER first: the packet is what
// follows it. Any other item is the packet itself.
std::vector<std::uint8_t> xmp_packet_from_heif_item(std::vector<std::uint8_t> item);

// The largest packet one JPEG APP1 segment holds, by Adobe's XMP standard (part 3)
// (65,535 bytes of segment less its length field and the
// "http://ns.adobe.com/xap/1.0/\0" identifier, with the margin it keeps).
inline constexpr std::size_t MAX_JPEG_XMP_PACKET_SIZE = 65502;

// The namespace of the TIFF properties in XMP, Orientation among them.
inline constexpr std::string_view XMP_TIFF_NAMESPACE = "http://ns.adobe.com/tiff/1.0/";

// What reading a packet as XML found.
struct XmpReading {
    // Why the packet is not well-formed XML, in expat's words with the byte
    // where it stopped; empty when it is.
    std::string damage;
    // How many Orientation values were changed.
    std::size_t changed = 0;
};

// Reads the packet with an XML parser, namespaces resolved. Whitespace and
// NULs after the packet (the padding writers leave for edits in place) are no
// damage; a document type declaration is, since XMP allows none and its
// entities would hide where values stand.
XmpReading read_xmp(std::span<const std::uint8_t> packet);

// Sets every Orientation property of the TIFF namespace, whatever prefix it
// is written with (or none, as the default namespace), as an attribute or an
// element, to 1 (as stored), in place and without changing the packet's
// length. The value's digits become zeros ending in 1, whether written as
// text, in CDATA or as character references (&#54; becomes &#49;); blanks
// around it stay. Values that are no plain number are left as they are, and
// so is every other byte. A packet that is not well-formed is not changed at
// all: the result says why.
XmpReading reset_xmp_orientation(std::span<std::uint8_t> packet);

}  // namespace conversion

namespace conversion {

// Adds `description`, an rdf:Description element, as the last child of the
// packet's rdf:RDF, first taking out every element named `replaced_uri`
// `replaced_name` (namespace and local name) so that no property stands
// twice. A packet without rdf:RDF, with more than one, with its rdf:RDF
// inside an element to be taken out, or not well-formed, is returned as it
// is with `added` false.
struct XmpAddition {
    std::vector<std::uint8_t> packet;
    bool added = false;
    // Whether the packet already held a property of that namespace and
    // local name, as an element or an attribute, before the addition.
    bool had_property = false;
};
XmpAddition add_rdf_description(std::span<const std::uint8_t> packet, std::string_view description,
                                std::string_view replaced_uri, std::string_view replaced_name,
                                std::string_view property_uri, std::string_view property_name);

}  // namespace conversion
