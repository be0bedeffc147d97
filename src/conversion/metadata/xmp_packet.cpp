#include "conversion/metadata/xmp_packet.h"

#include "conversion/metadata/expat_position.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace conversion {

namespace {

// Between a namespace URI and a local name in the names expat hands out. No
// XML 1.0 text holds this character, so no URI can contain it.
constexpr char NAMESPACE_SEPARATOR = '\x01';

// A resolved name in expat's form, so comparing against it works whatever prefix the packet binds
// to the namespace.
const std::string ORIENTATION_NAME = std::string(XMP_TIFF_NAMESPACE) + NAMESPACE_SEPARATOR + "Orientation";

using ParserHandle = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

// The four characters XML counts as white space; std::isspace would also take vertical tab and
// form feed.
bool is_space(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ASCII digits only, so reset_value can narrow a matching code to char without loss.
bool is_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

// Where a value's text stands in the packet, and what it says once the parser
// has decoded it.
struct RawValue {
    // A half-open byte range in the packet, without the quotes or tags around the value.
    std::size_t begin;
    std::size_t end;
    std::string decoded;
};

// One character of a value as written: a byte of text (or of CDATA), or a
// character reference.
struct RawChar {
    // Offsets into the whole packet, not into the value: one byte for text, five for &#54; with
    // its semicolon.
    std::size_t begin;
    std::size_t end;
    // For text this is a single byte, so a multi-byte UTF-8 character makes several entries, none
    // of which passes for a digit or a blank.
    char32_t code;
    enum Kind { text, decimal_reference, hex_reference } kind;
};

// The characters of packet[begin, end), the text of an attribute value or of
// an element without children. Comments and processing instructions between
// them are passed over. nullopt for anything else (an entity reference, a
// tag), which is then no number.
std::optional<std::vector<RawChar>> raw_chars(std::string_view packet, std::size_t begin, std::size_t end)
{
    const std::string_view text = packet.substr(begin, end - begin);
    std::vector<RawChar> chars;
    std::size_t i = 0;
    // Moves i behind the next closing mark, or returns false and leaves i alone when there is
    // none.
    auto skip_past = [&](std::string_view closing) {
        const auto at = text.find(closing, i);
        if (at == std::string_view::npos)
            return false;
        i = at + closing.size();
        return true;
    };
    while (i < text.size()) {
        // Within CDATA, & and < are plain characters, so the section is consumed here before the
        // checks below can take them for markup.
        if (text.substr(i, 9) == "<![CDATA[") {
            const auto close = text.find("]]>", i + 9);
            if (close == std::string_view::npos)
                return std::nullopt;
            for (std::size_t j = i + 9; j < close; ++j)
                chars.push_back({begin + j, begin + j + 1, static_cast<unsigned char>(text[j]), RawChar::text});
            i = close + 3;
        } else if (text.substr(i, 4) == "<!--") {
            if (!skip_past("-->"))
                return std::nullopt;
        } else if (text.substr(i, 2) == "<?") {
            if (!skip_past("?>"))
                return std::nullopt;
        } else if (text.substr(i, 2) == "&#") {
            // XML marks hexadecimal with a lower-case x only; &#X36; is read as decimal and turned
            // away at the X.
            const bool hex = text.substr(i, 3) == "&#x";
            const std::size_t digits = i + (hex ? 3 : 2);
            const auto close = text.find(';', digits);
            // One to eight digits are taken: eight hexadecimal digits are the most that fit the 32
            // bits of code. Leading zeros count, so &#0000054; with seven digits still passes.
            if (close == std::string_view::npos || close == digits || close - digits > 8)
                return std::nullopt;
            char32_t code = 0;
            for (std::size_t j = digits; j < close; ++j) {
                const char c = text[j];
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0)
                    return std::nullopt;
                // &#x36; gives 3 * 16 + 6 = 54 and &#54; gives 5 * 10 + 4 = 54, both the character
                // 6.
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            }
            chars.push_back({begin + i, begin + close + 1, code,
                             hex ? RawChar::hex_reference : RawChar::decimal_reference});
            i = close + 1;
        } else if (text[i] == '&' || text[i] == '<') {
            return std::nullopt;
        } else {
            chars.push_back({begin + i, begin + i + 1, static_cast<unsigned char>(text[i]), RawChar::text});
            ++i;
        }
    }
    return chars;
}

// Empty or blank text gives an empty string. Once a first non-blank is found, the search for the
// last one must succeed too.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Writes `digit` into the character `c` as it is written, keeping its length:
// a reference keeps its form and width, with leading zeros.
void write_digit(std::span<std::uint8_t> packet, const RawChar& c, char digit)
{
    if (c.kind == RawChar::text) {
        packet[c.begin] = static_cast<std::uint8_t>(digit);
        return;
    }
    const bool hex = c.kind == RawChar::hex_reference;
    // The character codes of 0 and 1: 30 and 31 in hexadecimal, 48 and 49 in decimal. reset_value
    // asks for no other digit.
    std::string number = hex ? (digit == '0' ? "30" : "31") : (digit == '0' ? "48" : "49");
    const std::size_t first = c.begin + (hex ? 3 : 2);
    // The digits between the prefix and the semicolon. The old character was itself a digit (48 to
    // 57, or hexadecimal 30 to 39), so there are at least two and the subtraction below cannot
    // wrap. &#x0036; has width 4 and becomes &#x0031;.
    const std::size_t width = c.end - 1 - first;
    number.insert(0, width - number.size(), '0');
    std::copy(number.begin(), number.end(), packet.begin() + static_cast<std::ptrdiff_t>(first));
}

// Sets the value to 1 when it is a plain number, blanks around it allowed.
// Returns whether a byte changed.
bool reset_value(std::span<std::uint8_t> packet, const RawValue& value)
{
    // Views the same bytes that write_digit changes. raw_chars copies offsets and codes out of it,
    // so the writes below do not disturb the list being walked.
    const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
    const auto chars = raw_chars(text, value.begin, value.end);
    if (!chars)
        return false;
    auto first = std::find_if_not(chars->begin(), chars->end(), [](const RawChar& c) { return is_space(c.code); });
    // The backward search stops at first, so a value of blanks alone leaves last equal to first
    // and is turned away below like an empty one.
    auto last = std::find_if_not(chars->rbegin(), std::make_reverse_iterator(first),
                                 [](const RawChar& c) { return is_space(c.code); })
                    .base();
    if (first == last || !std::all_of(first, last, [](const RawChar& c) { return is_digit(c.code); }))
        return false;
    // What was read here must be what the parser read.
    std::string digits;
    for (auto c = first; c != last; ++c)
        digits += static_cast<char>(c->code);
    if (digits != trimmed(value.decoded))
        return false;
    bool changed = false;
    for (auto c = first; c != last; ++c) {
        // The last digit becomes 1 and those before it 0: 6 becomes 1, 06 becomes 01, 12 becomes
        // 01. Digits already right are skipped, so a value of 1 reports no change.
        const char wanted = c + 1 == last ? '1' : '0';
        if (static_cast<char>(c->code) == wanted)
            continue;
        write_digit(packet, *c, wanted);
        changed = true;
    }
    return changed;
}

// The attributes of the start tag in packet[begin, end) as written, in their
// order, namespace declarations left out as the parser leaves them out.
struct RawAttribute {
    std::string_view name;
    std::size_t value_begin;
    std::size_t value_end;
};

// Splits a tag that expat has already accepted, so it looks for names and quoted values without
// checking the syntax in full. A > or / inside a value is jumped over together with its quotes and
// does not end the tag. nullopt when a name is not followed by = and a quoted value.
std::optional<std::vector<RawAttribute>> raw_attributes(std::string_view packet, std::size_t begin, std::size_t end)
{
    std::vector<RawAttribute> attributes;
    auto skip_spaces = [&](std::size_t i) {
        while (i < end && is_space(static_cast<unsigned char>(packet[i])))
            ++i;
        return i;
    };
    // Steps over the < and the element's name, to the first blank, > or /.
    std::size_t i = begin + 1;
    while (i < end && !is_space(static_cast<unsigned char>(packet[i])) && packet[i] != '>' && packet[i] != '/')
        ++i;
    for (;;) {
        i = skip_spaces(i);
        if (i >= end || packet[i] == '>' || packet[i] == '/')
            return attributes;
        const std::size_t name_begin = i;
        while (i < end && !is_space(static_cast<unsigned char>(packet[i])) && packet[i] != '=')
            ++i;
        const std::string_view name = packet.substr(name_begin, i - name_begin);
        i = skip_spaces(i);
        if (i >= end || packet[i] != '=')
            return std::nullopt;
        i = skip_spaces(i + 1);
        if (i >= end || (packet[i] != '"' && packet[i] != '\''))
            return std::nullopt;
        // A value ends at the same kind of quote that opened it, so an apostrophe may stand inside
        // double quotes.
        const auto close = packet.find(packet[i], i + 1);
        if (close == std::string_view::npos || close >= end)
            return std::nullopt;
        if (name != "xmlns" && !name.starts_with("xmlns:"))
            attributes.push_back({name, i + 1, close});
        i = close + 1;
    }
}

// The part after the last separator, or the whole name without one: tiff:Orientation split at the
// colon gives Orientation, as does expat's resolved name split at its own separator.
std::string_view local_part(std::string_view name, char separator)
{
    const auto at = name.rfind(separator);
    return at == std::string_view::npos ? name : name.substr(at + 1);
}

// An element whose end has not come yet. Each element gets an entry, not just Orientation, so that
// the top of the stack is the parent when a child starts and the element itself when it ends.
struct OpenElement {
    bool orientation;
    bool has_children;
    // The byte after the start tag, or 0 when the parser gave no position; orientation is false in
    // that case, so the 0 is not used.
    std::size_t content_begin;
    // Decoded text, gathered for Orientation elements only, to be checked against the raw bytes
    // later.
    std::string text;
};

// Reached by the handlers through expat's user data. It lives on the stack of parse, which makes
// all its XML_Parse calls while it exists.
struct ParseState {
    XML_Parser parser;
    std::string_view packet;
    std::vector<OpenElement> open;
    std::vector<RawValue> values;
    bool has_doctype = false;
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto& state = *static_cast<ParseState*>(data);
    // Marks the parent before this element is pushed. An Orientation with an element inside is no
    // plain number, and on_end drops it.
    if (!state.open.empty())
        state.open.back().has_children = true;
    const std::int64_t at = byte_index(state.parser);
    const std::int64_t count = byte_count(state.parser);
    const bool located = at >= 0 && count > 0;
    const std::size_t tag_begin = located ? static_cast<std::size_t>(at) : 0;
    const std::size_t tag_end = located ? tag_begin + static_cast<std::size_t>(count) : 0;
    state.open.push_back({name == ORIENTATION_NAME && located, false, tag_end, {}});

    // Counts names and values separately, so two for each attribute. Attributes defaulted from a
    // declaration are not counted, as they stand nowhere in the tag.
    const int specified = XML_GetSpecifiedAttributeCount(state.parser);
    bool wanted = false;
    for (int i = 0; i < specified; i += 2)
        wanted |= attributes[i] == ORIENTATION_NAME;
    if (!wanted || !located)
        return;
    // The parser hands out the specified attributes in the order they are
    // written, with their names resolved; the tag as written says where each
    // value stands. Where the two disagree nothing is touched.
    const auto raw = raw_attributes(state.packet, tag_begin, tag_end);
    if (!raw || raw->size() * 2 != static_cast<std::size_t>(specified))
        return;
    // Only local names are compared, because the prefixes in the raw tag are unresolved. One
    // mismatch gives up the whole tag before any of its values is collected.
    for (std::size_t i = 0; i < raw->size(); ++i) {
        const std::string_view resolved = attributes[2 * i];
        if (local_part(resolved, NAMESPACE_SEPARATOR) != local_part((*raw)[i].name, ':'))
            return;
    }
    for (std::size_t i = 0; i < raw->size(); ++i)
        if (attributes[2 * i] == ORIENTATION_NAME)
            state.values.push_back({(*raw)[i].value_begin, (*raw)[i].value_end, attributes[2 * i + 1]});
}

void on_end(void* data, const XML_Char* /*name*/)
{
    auto& state = *static_cast<ParseState*>(data);
    // Moved out before the pop destroys the entry. expat reports ends in balance with starts, so
    // the stack is not empty here.
    OpenElement element = std::move(state.open.back());
    state.open.pop_back();
    // At an end tag this is the offset of its <, which is where the content stops.
    const std::int64_t at = byte_index(state.parser);
    // An empty-element tag ends where it starts: no text.
    if (!element.orientation || element.has_children || at < 0 ||
        static_cast<std::size_t>(at) <= element.content_begin)
        return;
    state.values.push_back({element.content_begin, static_cast<std::size_t>(at), std::move(element.text)});
}

// expat may hand over one run of text in several calls, so the pieces are appended. While a child
// is open, the top entry is the child's, and its text does not reach the parent.
void on_text(void* data, const XML_Char* text, int length)
{
    auto& state = *static_cast<ParseState*>(data);
    if (!state.open.empty() && state.open.back().orientation)
        state.open.back().text.append(text, static_cast<std::size_t>(length));
}

// XML_FALSE makes the stop final, so the running XML_Parse call fails. The flag lets parse name
// this cause instead of expat's message for an aborted parse.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto& state = *static_cast<ParseState*>(data);
    state.has_doctype = true;
    XML_StopParser(state.parser, XML_FALSE);
}

// Parses the packet and collects where its Orientation values stand.
// Returns the damage, if any, in `reading`.
std::vector<RawValue> parse(std::span<const std::uint8_t> packet, XmpReading& reading)
{
    // Only the end is cut off, so the offsets expat reports are valid in the uncut packet as well.
    std::size_t size = packet.size();
    while (size > 0 && (packet[size - 1] == 0 || is_space(packet[size - 1])))
        --size;
    // XMP in a JPEG is UTF-8 by the standard; whatever the packet declares,
    // it is read as such.
    ParserHandle parser(XML_ParserCreateNS("UTF-8", NAMESPACE_SEPARATOR), &XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    ParseState state{parser.get(), {reinterpret_cast<const char*>(packet.data()), size}, {}, {}, false};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);

    // Fed in pieces that fit the parser's int lengths.
    constexpr std::size_t PIECE = std::size_t{1} << 30;
    std::size_t fed = 0;
    // The body runs at least once, so an empty packet still reaches expat as a final piece of no
    // bytes and is reported as damage.
    do {
        const std::size_t piece = std::min(PIECE, size - fed);
        const bool last = fed + piece == size;
        if (XML_Parse(parser.get(), reinterpret_cast<const char*>(packet.data()) + fed, static_cast<int>(piece),
                      last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            const std::string where = " at byte " + std::to_string(byte_index(parser.get()));
            if (state.has_doctype)
                reading.damage = "a document type declaration, which XMP does not allow," + where;
            else
                reading.damage = XML_ErrorString(XML_GetErrorCode(parser.get())) + where;
            // Values found before the damage are dropped with the state, which is what keeps a
            // broken packet unchanged as a whole.
            return {};
        }
        fed += piece;
    } while (fed < size);
    return std::move(state.values);
}

}  // namespace

std::vector<std::uint8_t> xmp_packet_from_heif_item(std::vector<std::uint8_t> item)
{
    if (item.size() >= XMP_IDENTIFIER.size() && std::equal(XMP_IDENTIFIER.begin(), XMP_IDENTIFIER.end(), item.begin()))
        item.erase(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(XMP_IDENTIFIER.size()));
    return item;
}

XmpReading read_xmp(std::span<const std::uint8_t> packet)
{
    XmpReading reading;
    // The positions are thrown away; only the damage noted in reading matters here.
    parse(packet, reading);
    return reading;
}

XmpReading reset_xmp_orientation(std::span<std::uint8_t> packet)
{
    XmpReading reading;
    const auto values = parse(packet, reading);
    // All positions are known before the first write, and each write keeps its length, so the
    // later ones stay right. The bool adds 1 for a changed value: values of 6 and 1 give a count
    // of 1.
    for (const RawValue& value : values)
        reading.changed += reset_value(packet, value);
    return reading;
}

}  // namespace conversion

namespace conversion {

namespace {

struct AdditionState {
    XML_Parser parser;
    std::string replaced;
    std::string property;
    // The byte ranges of the replaced elements, outermost only.
    std::vector<std::pair<std::size_t, std::size_t>> removed;
    std::size_t replaced_start = 0;
    int replaced_depth = 0;
    int depth = 0;
    // Where the rdf:RDF end tag starts, and how many rdf:RDF elements there are.
    std::optional<std::size_t> rdf_end;
    int rdf_elements = 0;
    bool had_property = false;
};

const std::string RDF_NAME = std::string("http://www.w3.org/1999/02/22-rdf-syntax-ns#") + NAMESPACE_SEPARATOR + "RDF";

void on_addition_start(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto& state = *static_cast<AdditionState*>(data);
    ++state.depth;
    if (name == RDF_NAME)
        ++state.rdf_elements;
    if (name == state.property)
        state.had_property = true;
    for (int i = 0; attributes[i]; i += 2)
        if (attributes[i] == state.property)
            state.had_property = true;
    if (state.replaced_depth == 0 && name == state.replaced) {
        state.replaced_depth = state.depth;
        state.replaced_start = static_cast<std::size_t>(byte_index(state.parser));
    }
}

void on_addition_end(void* data, const XML_Char* name)
{
    auto& state = *static_cast<AdditionState*>(data);
    const auto at = static_cast<std::size_t>(byte_index(state.parser));
    // Depth tells nested elements of one name apart: with the outer at depth 3 and another inside
    // at depth 5, the end at 5 is passed over and the end at 3 closes the range.
    if (state.replaced_depth == state.depth) {
        // An empty element's end comes with its start, and counts no bytes.
        const auto count = static_cast<std::size_t>(byte_count(state.parser));
        state.removed.emplace_back(state.replaced_start, at + count);
        state.replaced_depth = 0;
    }
    if (name == RDF_NAME && !state.rdf_end)
        state.rdf_end = at;
    // Lowered last, since the comparison above needs the depth this element was opened at.
    --state.depth;
}

}  // namespace

XmpAddition add_rdf_description(std::span<const std::uint8_t> packet, std::string_view description,
                                std::string_view replaced_uri, std::string_view replaced_name,
                                std::string_view property_uri, std::string_view property_name)
{
    XmpAddition result;
    result.packet.assign(packet.begin(), packet.end());
    std::size_t size = packet.size();
    while (size > 0 && (packet[size - 1] == 0 || is_space(packet[size - 1])))
        --size;
    if (size > static_cast<std::size_t>(INT_MAX))
        return result;
    ParserHandle parser(XML_ParserCreateNS("UTF-8", NAMESPACE_SEPARATOR), &XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    AdditionState state;
    state.parser = parser.get();
    state.replaced = std::string(replaced_uri) + NAMESPACE_SEPARATOR + std::string(replaced_name);
    state.property = std::string(property_uri) + NAMESPACE_SEPARATOR + std::string(property_name);
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_addition_start, on_addition_end);
    if (XML_Parse(parser.get(), reinterpret_cast<const char*>(packet.data()), static_cast<int>(size), XML_TRUE) !=
            XML_STATUS_OK ||
        !state.rdf_end)
        return result;
    // One rdf:RDF, which no element taken out holds: where a packet has two,
    // or its rdf:RDF lies inside a property, readers may take either.
    const std::size_t rdf_end = *state.rdf_end;
    if (state.rdf_elements != 1 || std::any_of(state.removed.begin(), state.removed.end(), [&](const auto& range) {
            return range.first < rdf_end && rdf_end < range.second;
        }))
        return result;

    // The packet without the elements taken out, the description inserted
    // where the rdf:RDF ends; both in the packet's order.
    std::vector<std::uint8_t> out;
    out.reserve(packet.size() + description.size());
    std::size_t from = 0;
    const auto copy_up_to = [&](std::size_t to) {
        out.insert(out.end(), packet.begin() + static_cast<std::ptrdiff_t>(from),
                   packet.begin() + static_cast<std::ptrdiff_t>(to));
    };
    bool inserted = false;
    const auto insert_description = [&] {
        copy_up_to(rdf_end);
        out.insert(out.end(), description.begin(), description.end());
        from = rdf_end;
        inserted = true;
    };
    for (const auto& [begin, end] : state.removed) {
        if (!inserted && rdf_end <= begin)
            insert_description();
        copy_up_to(begin);
        from = end;
    }
    if (!inserted)
        insert_description();
    copy_up_to(packet.size());
    result.packet = std::move(out);
    result.added = true;
    result.had_property = state.had_property;
    return result;
}

}  // namespace conversion
