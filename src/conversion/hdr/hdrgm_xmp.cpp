/*
 * Reads gain map parameters from the hdrgm properties of an XMP packet. While expat parses, its
 * callbacks gather the properties as text in one Collector, whether written as attributes or as
 * elements; the texts become numbers only once the whole packet has parsed. The result holds
 * parameters, or a problem, or neither when the packet lacks one of the two properties that must
 * be there.
 */
#include "conversion/hdr/hdrgm_xmp.h"

#include "conversion/metadata/expat_position.h"

#include <expat.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <map>
#include <memory>
#include <vector>

namespace conversion {

namespace {

// Expat puts this between a namespace and a local name; XML 1.0 does not allow the character, so
// it cannot be part of either.
constexpr char SEPARATOR = '\x01';
// Ending the prefix with the separator keeps a longer namespace that merely begins alike from
// matching.
const std::string HDRGM_PREFIX = std::string(HDRGM_NAMESPACE) + SEPARATOR;

using ParserHandle = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

struct Collector {
    // Each hdrgm property's values: one, or one per channel.
    std::map<std::string, std::vector<std::string>> values;
    // The hdrgm property whose element is open, and the text inside it.
    std::string open_property;
    // The depth at which the open property's element started; on_end() compares it with the
    // current depth to tell the property from what is inside it.
    int open_depth = 0;
    int depth = 0;
    std::string text;
};

std::string hdrgm_name(const XML_Char* name)
{
    const std::string_view full(name);
    if (full.substr(0, HDRGM_PREFIX.size()) != HDRGM_PREFIX)
        return {};
    return std::string(full.substr(HDRGM_PREFIX.size()));
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto& state = *static_cast<Collector*>(data);
    ++state.depth;
    // Expat passes names and values in turn and ends the list with a null pointer.
    for (int i = 0; attributes[i]; i += 2)
        if (const std::string property = hdrgm_name(attributes[i]); !property.empty())
            state.values[property].push_back(attributes[i + 1]);
    // Only the outermost hdrgm element is opened, so one nested in it does not move open_depth.
    if (state.open_property.empty()) {
        if (std::string property = hdrgm_name(name); !property.empty()) {
            state.open_property = std::move(property);
            state.open_depth = state.depth;
        }
    }
    // Drops what stood before this child element, such as the line break between an rdf:Seq and
    // its first rdf:li.
    state.text.clear();
}

void on_end(void* data, const XML_Char*)
{
    auto& state = *static_cast<Collector*>(data);
    if (!state.open_property.empty()) {
        // The property's own element holds its value; the rdf:li elements of
        // an rdf:Seq inside it hold one each.
        const bool item = state.depth > state.open_depth + 1;
        // With the property at depth 3, its rdf:Seq closes at 4 and counts as neither, each rdf:li
        // closes at 5 as an item, and the property itself closes at 3.
        const bool own = state.depth == state.open_depth;
        // A property with a list closes with only blanks of its own; without this test they would
        // be added as a further value.
        if ((item || own) && state.text.find_first_not_of(" \t\r\n") != std::string::npos)
            state.values[state.open_property].push_back(state.text);
        if (own)
            state.open_property.clear();
    }
    state.text.clear();
    // Lowered last, as the comparisons above need the depth of the element that is closing.
    --state.depth;
}

void on_text(void* data, const XML_Char* text, int length)
{
    // Expat may hand over one run of text in several calls, so the pieces are joined.
    static_cast<Collector*>(data)->text.append(text, static_cast<std::size_t>(length));
}

std::optional<double> number(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    text = text.substr(first, last - first + 1);
    // std::from_chars takes a minus sign but no plus, so "+1.5" is read as "1.5".
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "1.5x" is refused, not read as 1.5.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

HdrgmReading read_hdrgm_parameters(std::span<const std::uint8_t> packet)
{
    HdrgmReading reading;
    ParserHandle parser(XML_ParserCreateNS("UTF-8", SEPARATOR), &XML_ParserFree);
    if (!parser) {
        reading.problem = "expat could not allocate a parser";
        return reading;
    }
    Collector state;
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    // Writers pad packets with NULs, which are no XML.
    std::size_t size = packet.size();
    while (size > 0 && packet[size - 1] == 0)
        --size;
    // The size is tested first because XML_Parse takes its length as an int. XML_TRUE marks the
    // data as complete, so a packet that breaks off is an error.
    if (size > static_cast<std::size_t>(INT32_MAX) ||
        XML_Parse(parser.get(), reinterpret_cast<const char*>(packet.data()), static_cast<int>(size), XML_TRUE) !=
            XML_STATUS_OK) {
        reading.problem = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at byte " +
                          std::to_string(byte_index(parser.get()));
        return reading;
    }
    // Not a problem but no record either: read_gain_map_xmp() then goes on to the next packet.
    if (!state.values.count("GainMapMax") || !state.values.count("HDRCapacityMax"))
        return reading;

    GainMapParameters parameters;
    parameters.multichannel = false;
    // Per channel, defaulting as the format does.
    const auto channels = [&](const char* name, double fallback, std::array<double, 3>& out) {
        const auto found = state.values.find(name);
        if (found == state.values.end() || found->second.empty()) {
            out = {fallback, fallback, fallback};
            return true;
        }
        const auto& texts = found->second;
        // One value serves all three channels, so "2.3" becomes 2.3, 2.3, 2.3; two or four could
        // not be shared out and fail.
        if (texts.size() != 1 && texts.size() != 3)
            return false;
        for (std::size_t c = 0; c < 3; ++c) {
            const auto value = number(texts[texts.size() == 1 ? 0 : c]);
            if (!value)
                return false;
            out[c] = *value;
        }
        // One property with three values is enough to mark the whole set; those with a single
        // value are already repeated.
        if (texts.size() == 3)
            parameters.multichannel = true;
        return true;
    };
    const auto single = [&](const char* name, double fallback, double& out) {
        const auto found = state.values.find(name);
        if (found == state.values.end() || found->second.empty()) {
            out = fallback;
            return true;
        }
        const auto value = number(found->second.front());
        if (!value)
            return false;
        out = *value;
        return true;
    };
    // The first unreadable property ends the chain. The fallbacks of GainMapMax and HDRCapacityMax
    // are not reached, since both were found above.
    const bool read = channels("GainMapMin", 0, parameters.gain_map_min) &&
                      channels("GainMapMax", 0, parameters.gain_map_max) &&
                      channels("Gamma", 1, parameters.gamma) &&
                      channels("OffsetSDR", 1.0 / 64, parameters.base_offset) &&
                      channels("OffsetHDR", 1.0 / 64, parameters.alternate_offset) &&
                      single("HDRCapacityMin", 0, parameters.base_headroom) &&
                      single("HDRCapacityMax", 0, parameters.alternate_headroom);
    if (!read) {
        reading.problem = "its hdrgm values are no numbers";
        return reading;
    }
    const auto base_is_hdr = state.values.find("BaseRenditionIsHDR");
    // Only the exact text "True" counts; a missing property means an SDR base.
    if (base_is_hdr != state.values.end() && !base_is_hdr->second.empty() &&
        base_is_hdr->second.front() == "True") {
        reading.problem = "the gain map turns an HDR picture into SDR";
        return reading;
    }
    // The negated comparison also catches a gamma of NaN, which std::from_chars can read and which
    // is not greater than 0.
    for (int c = 0; c < 3; ++c)
        if (!(parameters.gamma[c] > 0) || parameters.gain_map_max[c] < parameters.gain_map_min[c]) {
            reading.problem = "its hdrgm values have a gamma of zero or a maximum below the minimum";
            return reading;
        }
    // Set only after the last check, so a reading with a problem has no parameters.
    reading.parameters = parameters;
    return reading;
}

}  // namespace conversion
