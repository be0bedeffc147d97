/*
 * Writes XMP packets as text. The gain map's packet is built whole from its parameters; the
 * photo's is either built whole or made by adding one rdf:Description to the packet it came with.
 * Both kinds of new packet share the same opening and closing text, with a complete
 * rdf:Description between them.
 */
#include "conversion/hdr/ultra_hdr_xmp.h"

#include "conversion/hdr/hdrgm_xmp.h"
#include "conversion/metadata/xmp_packet.h"

#include <cstdio>

namespace conversion {

namespace {

// The three escaped bytes are the UTF-8 byte order mark. The two elements opened here are closed
// by PACKET_END, so the two strings go together.
const std::string PACKET_START = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                                 "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
const std::string PACKET_END = "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

// Six decimals match the millionths of the ISO metadata, so both forms of the parameters round
// alike: 2.5 becomes "2.500000".
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// One value, or an rdf:Seq of three for a map of three channels.
void add_property(std::string& attributes, std::string& elements, const char* name,
                  const std::array<double, 3>& values, bool multichannel)
{
    // Attributes belong inside the description's start tag and elements after it, so the two are
    // gathered in separate strings and joined by the caller.
    if (!multichannel) {
        attributes += std::string("\n   hdrgm:") + name + "=\"" + number(values[0]) + "\"";
        return;
    }
    elements += std::string("   <hdrgm:") + name + "><rdf:Seq>";
    for (double value : values)
        elements += "<rdf:li>" + number(value) + "</rdf:li>";
    elements += std::string("</rdf:Seq></hdrgm:") + name + ">\n";
}

// The items are listed in the order of the images in the file, and the gain map's length lets a
// reader locate it. Without `with_version` the hdrgm prefix is still declared, only the property
// is left out.
std::string directory_description(std::size_t gain_map_length, bool with_version)
{
    return std::string("<rdf:Description rdf:about=\"\"\n") + "   xmlns:hdrgm=\"" + std::string(HDRGM_NAMESPACE) +
           "\"\n   xmlns:Container=\"" + std::string(CONTAINER_NAMESPACE) + "\"\n   xmlns:Item=\"" +
           std::string(CONTAINER_ITEM_NAMESPACE) + "\"" + (with_version ? "\n   hdrgm:Version=\"1.0\"" : "") +
           ">\n"
           "  <Container:Directory><rdf:Seq>\n"
           "   <rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" "
           "Item:Mime=\"image/jpeg\"/></rdf:li>\n"
           "   <rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" "
           "Item:Mime=\"image/jpeg\" Item:Length=\"" +
           std::to_string(gain_map_length) +
           "\"/></rdf:li>\n"
           "  </rdf:Seq></Container:Directory>\n"
           "</rdf:Description>\n";
}

}  // namespace

std::string gain_map_xmp(const GainMapParameters& parameters)
{
    std::string attributes = "\n   hdrgm:Version=\"1.0\"";
    std::string elements;
    add_property(attributes, elements, "GainMapMin", parameters.gain_map_min, parameters.multichannel);
    add_property(attributes, elements, "GainMapMax", parameters.gain_map_max, parameters.multichannel);
    add_property(attributes, elements, "Gamma", parameters.gamma, parameters.multichannel);
    add_property(attributes, elements, "OffsetSDR", parameters.base_offset, parameters.multichannel);
    add_property(attributes, elements, "OffsetHDR", parameters.alternate_offset, parameters.multichannel);
    // The headrooms are single values even for a map of three channels, so they are written as
    // attributes in both cases.
    attributes += "\n   hdrgm:HDRCapacityMin=\"" + number(parameters.base_headroom) + "\"";
    attributes += "\n   hdrgm:HDRCapacityMax=\"" + number(parameters.alternate_headroom) + "\"";
    attributes += "\n   hdrgm:BaseRenditionIsHDR=\"False\"";
    const std::string head = "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"" + std::string(HDRGM_NAMESPACE) + "\"" +
                             attributes;
    // With one channel nothing goes inside the description, so its tag closes itself.
    const std::string description =
        elements.empty() ? head + "/>\n" : head + ">\n" + elements + "</rdf:Description>\n";
    return PACKET_START + description + PACKET_END;
}

std::vector<std::uint8_t> primary_xmp(std::span<const std::uint8_t> photo_packet, std::size_t gain_map_length)
{
    if (photo_packet.empty()) {
        const std::string packet = PACKET_START + directory_description(gain_map_length, true) + PACKET_END;
        return {packet.begin(), packet.end()};
    }
    // A photo's packet that has hdrgm:Version keeps its own.
    XmpAddition added = add_rdf_description(photo_packet, directory_description(gain_map_length, true),
                                            CONTAINER_NAMESPACE, "Directory", HDRGM_NAMESPACE, "Version");
    // The first try also tells whether the packet had the property. If so, the second starts again
    // from the untouched `photo_packet`, not from the first result, so the version is not given
    // twice.
    if (added.added && added.had_property)
        added = add_rdf_description(photo_packet, directory_description(gain_map_length, false),
                                    CONTAINER_NAMESPACE, "Directory", HDRGM_NAMESPACE, "Version");
    // ultra_hdr_parts() takes the empty result as the sign to leave HDR out.
    if (!added.added)
        return {};
    // A member of a local object is not moved implicitly on return; without std::move the packet
    // would be copied.
    return std::move(added.packet);
}

}  // namespace conversion
