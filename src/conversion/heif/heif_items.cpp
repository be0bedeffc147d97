/*
 * Reads a HEIF file's item structure straight from its bytes and refuses doubled boxes, items and
 * properties where two readers could each pick another. HeifItems::read() walks the top-level
 * boxes and hands the "meta" payload to HeifItemsParser, which gathers and sorts the items first
 * and then attaches locations, references and properties to them by id. Box payloads are views
 * into the caller's bytes, so those must outlive the result. item_data() later joins an item's
 * extents into one buffer, which parse_image_grid() or parse_overlay_canvas() can decode.
 */
#include "conversion/heif/heif_items.h"

#include "conversion/heif/big_endian_reader.h"

#include <algorithm>
#include <set>

namespace conversion {

namespace {

// More items than any photo holds (a 200 MP grid has under a thousand
// tiles); it bounds the work a hostile file can ask of the lookups.
constexpr std::size_t MAX_ITEMS = 65536;
// The count is a 16-bit field, and when all extent fields have size 0 an extent takes no bytes, so
// the end of the box would not stop the loop.
constexpr std::size_t MAX_EXTENTS_PER_ITEM = 4096;

// One box with its header stripped. It owns nothing: both pointers lead into the bytes the reader
// was given.
struct Box {
    std::uint32_t type = 0;
    // The type field's place among the bytes the box was read from.
    const std::uint8_t* type_field = nullptr;
    std::span<const std::uint8_t> payload;
};

// The next box of `reader`; a size of 0 means "to the end".
Box next_box(BigEndianReader& reader)
{
    const std::size_t start = reader.position();
    // The 32-bit size counts the header too. A value of 1 means that the real size follows the
    // type as 64 bits.
    std::uint64_t size = reader.u32();
    Box box;
    // Taking zero bytes yields the current position without moving on, so this has to come before
    // the type is read.
    box.type_field = reader.take(0).data();
    box.type = reader.u32();
    if (size == 1)
        size = reader.u64();
    else if (size == 0)
        size = reader.remaining() + (reader.position() - start);
    // A "uuid" box carries a 16-byte extended type, which counts as header: with a 32-bit size its
    // payload starts 24 bytes in instead of 8.
    if (box.type == fourcc("uuid"))
        reader.skip(16);
    const std::size_t header = reader.position() - start;
    // The first test keeps the subtraction from wrapping. A box of size 20 with an 8-byte header
    // needs 12 more bytes; a size of 5 is refused, as it cannot even cover its own header.
    if (size < header || size - header > reader.remaining())
        throw HeifStructureError("the '" + fourcc_text(box.type) + "' box declares a size beyond its container");
    box.payload = reader.take(static_cast<std::size_t>(size - header));
    return box;
}

struct FullBoxHeader {
    int version;
    std::uint32_t flags;
};

// Splits the word that opens a versioned box: the top byte is the version, the low 24 bits are
// flags. 0x02000001 gives version 2 and flags 1.
FullBoxHeader full_box_header(BigEndianReader& reader)
{
    const std::uint32_t word = reader.u32();
    return {static_cast<int>(word >> 24), word & 0xFFFFFF};
}

// A NUL-terminated string; one that runs to the end of its box without a NUL
// ends there, as libheif reads it.
std::string read_string(BigEndianReader& reader)
{
    std::string text;
    while (!reader.at_end()) {
        const char c = static_cast<char>(reader.u8());
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

// The counterpart of fourcc() for codes taken from a list in a loop. Each char passes through
// uint8_t first, since a negative one would otherwise spread its sign over the higher bytes.
std::uint32_t fourcc_of(const char* code)
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Reads an "iloc" field whose width the box itself declares. Width 0 means the field is absent and
// counts as 0, with nothing consumed.
std::uint64_t read_sized(BigEndianReader& reader, int size)
{
    if (size != 0 && size != 4 && size != 8)
        throw HeifStructureError("the 'iloc' box has a field size of " + std::to_string(size) + " bytes");
    return size == 0 ? 0 : reader.read(size);
}

}  // namespace

// Goes from the highest byte to the lowest, so 0x68656963 becomes "heic". Bytes outside printable
// ASCII turn into '?', which keeps error messages readable and four characters long.
std::string fourcc_text(std::uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// Fills a HeifItems from the child boxes of "meta", one box type at a time.
class HeifItemsParser {
public:
    // Keeps only a reference, so the HeifItems must outlive the parser.
    explicit HeifItemsParser(HeifItems& items) : items_(items) {}

    // Items and the primary id are read as their boxes come; "iloc", "iref" and "iprp" are only
    // remembered, because they may stand before "iinf" in the file.
    void parse_meta(std::span<const std::uint8_t> payload)
    {
        BigEndianReader reader(payload, "'meta' box");
        full_box_header(reader);
        std::span<const std::uint8_t> iloc, iref, iprp;
        bool have_pitm = false;
        // Types from the list below that have already been met. Boxes of other types may repeat
        // and are passed over.
        std::vector<std::uint32_t> seen;
        while (!reader.at_end()) {
            const Box box = next_box(reader);
            // libheif reads the first of two such boxes and this reader would
            // read the last, or both: the two readers must never see two
            // different photos in one file.
            for (const char* once : {"pitm", "iinf", "iloc", "iref", "iprp", "idat"})
                if (box.type == fourcc_of(once)) {
                    if (std::find(seen.begin(), seen.end(), box.type) != seen.end())
                        throw HeifStructureError("the file has two '" + fourcc_text(box.type) + "' boxes");
                    seen.push_back(box.type);
                }
            if (box.type == fourcc("pitm")) {
                parse_pitm(box.payload);
                have_pitm = true;
            } else if (box.type == fourcc("iinf")) {
                parse_iinf(box.payload);
            } else if (box.type == fourcc("iloc")) {
                iloc = box.payload;
            } else if (box.type == fourcc("iref")) {
                iref = box.payload;
            } else if (box.type == fourcc("iprp")) {
                iprp = box.payload;
            } else if (box.type == fourcc("idat")) {
                items_.idat_ = box.payload;
            }
        }
        if (!have_pitm)
            throw HeifStructureError("the file has no primary item ('pitm' box)");
        // find() is a binary search, so no lookup by id works before this sort. It also puts equal
        // ids side by side, which lets the loop below find duplicates by comparing neighbours.
        std::sort(items_.items_.begin(), items_.items_.end(),
                  [](const HeifItem& a, const HeifItem& b) { return a.id < b.id; });
        for (std::size_t i = 1; i < items_.items_.size(); ++i)
            if (items_.items_[i].id == items_.items_[i - 1].id)
                throw HeifStructureError("item " + std::to_string(items_.items_[i].id) + " is declared twice");
        // Locations, references and properties refer to the items by id, so
        // they are read once every item is known.
        if (!iloc.empty())
            parse_iloc(iloc);
        if (!iref.empty())
            parse_iref(iref);
        if (!iprp.empty())
            parse_iprp(iprp);
    }

private:
    // Null when no item has this id. Valid only after parse_meta() has sorted the items, and the
    // pointer holds only as long as none is added. The cast is allowed because items_ refers to a
    // HeifItems that is not const.
    HeifItem* item(std::uint32_t id) { return const_cast<HeifItem*>(items_.find(id)); }

    void parse_pitm(std::span<const std::uint8_t> payload)
    {
        BigEndianReader reader(payload, "'pitm' box");
        const auto header = full_box_header(reader);
        // Ids are 16 bits wide in version 0 and 32 bits in later ones. Nothing here requires that
        // an item with this id exists.
        items_.primary_id_ = header.version == 0 ? reader.u16() : reader.u32();
    }

    void parse_iinf(std::span<const std::uint8_t> payload)
    {
        BigEndianReader reader(payload, "'iinf' box");
        const auto header = full_box_header(reader);
        const std::uint32_t count = header.version == 0 ? reader.u16() : reader.u32();
        // libheif reads the entries that are there when the count promises
        // more, and so does this reader.
        for (std::uint32_t i = 0; i < count && !reader.at_end(); ++i) {
            // Boxes of another type are skipped but still use up one of the declared entries.
            const Box box = next_box(reader);
            if (box.type != fourcc("infe"))
                continue;
            // Checked before the entry is parsed, so the list never grows past the limit, whatever
            // count the box declares.
            if (items_.items_.size() >= MAX_ITEMS)
                throw HeifStructureError("the file declares more than " + std::to_string(MAX_ITEMS) + " items");
            parse_infe(box.payload);
        }
    }

    void parse_infe(std::span<const std::uint8_t> payload)
    {
        BigEndianReader reader(payload, "'infe' box");
        const auto header = full_box_header(reader);
        HeifItem entry;
        // The lowest flag bit marks an item that is not meant to be shown.
        entry.hidden = (header.flags & 1) != 0;
        if (header.version < 2) {
            // Versions 0 and 1 describe no image items; their id still counts.
            entry.id = reader.u16();
        } else {
            entry.id = header.version == 2 ? reader.u16() : reader.u32();
            reader.u16();  // protection index
            entry.type = reader.u32();
            // The name is read only to get past it, as the content type follows directly behind.
            // For other types the rest of the entry is left unread.
            if (entry.type == fourcc("mime")) {
                read_string(reader);  // item name
                entry.content_type = read_string(reader);
            }
        }
        items_.items_.push_back(std::move(entry));
    }

    void parse_iloc(std::span<const std::uint8_t> payload)
    {
        BigEndianReader reader(payload, "'iloc' box");
        const auto header = full_box_header(reader);
        if (header.version > 2)
            throw HeifStructureError("the 'iloc' box has version " + std::to_string(header.version));
        // Two bytes hold four field widths of 4 bits each. 0x44 followed by 0x00 means 4-byte
        // offsets and lengths, no base offset and no index.
        const std::uint8_t sizes1 = reader.u8();
        const std::uint8_t sizes2 = reader.u8();
        const int offset_size = sizes1 >> 4, length_size = sizes1 & 15;
        const int base_offset_size = sizes2 >> 4;
        // Before version 1 these four bits are not an index size, so they are ignored there.
        const int index_size = header.version >= 1 ? (sizes2 & 15) : 0;
        const std::uint32_t count = header.version < 2 ? reader.u16() : reader.u32();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t id = header.version < 2 ? reader.u16() : reader.u32();
            int construction_method = 0;
            // Only the low 4 bits hold the method: 0 counts offsets from the start of the file, 1
            // from the start of the "idat" payload.
            if (header.version >= 1)
                construction_method = reader.u16() & 15;
            const std::uint16_t data_reference = reader.u16();
            const std::uint64_t base_offset = read_sized(reader, base_offset_size);
            const std::uint16_t extent_count = reader.u16();
            if (extent_count > MAX_EXTENTS_PER_ITEM)
                throw HeifStructureError("item " + std::to_string(id) + " has " + std::to_string(extent_count) +
                                         " extents");
            std::vector<HeifExtent> extents;
            for (std::uint16_t e = 0; e < extent_count; ++e) {
                // The extent index is not used, but its bytes must be consumed for the offset to
                // be read from the right place.
                read_sized(reader, index_size);
                HeifExtent extent;
                extent.offset = read_sized(reader, offset_size);
                extent.length = read_sized(reader, length_size);
                extents.push_back(extent);
            }
            // Looked up only after the whole entry has been read: an unknown id is skipped without
            // losing the start of the next entry.
            HeifItem* target = item(id);
            if (!target)
                continue;
            if (target->has_location)
                throw HeifStructureError("item " + std::to_string(id) + " has two locations");
            // Data in another file is not read.
            target->construction_method = data_reference == 0 ? construction_method : -1;
            // Kept apart from the extents' offsets; item_data() adds the two and checks the sum.
            target->base_offset = base_offset;
            target->extents = std::move(extents);
            target->has_location = true;
        }
    }

    void parse_iref(std::span<const std::uint8_t> payload)
    {
        BigEndianReader reader(payload, "'iref' box");
        const auto header = full_box_header(reader);
        // The width applies to the source id and the target ids alike; the count between them is
        // 16 bits in both versions.
        const int id_size = header.version == 0 ? 2 : 4;
        while (!reader.at_end()) {
            const Box box = next_box(reader);
            BigEndianReader refs(box.payload, "'iref' box");
            const auto from = static_cast<std::uint32_t>(refs.read(id_size));
            const std::uint16_t count = refs.u16();
            std::vector<std::uint32_t> to;
            for (std::uint16_t i = 0; i < count; ++i)
                to.push_back(static_cast<std::uint32_t>(refs.read(id_size)));
            // Every reference is recorded, even one from an unknown item, with the file offset of
            // its type field: a reference box starting at byte 200 gives 204. `to` is copied here
            // because a "dimg" reference moves it away below.
            items_.references_.push_back({box.type, from, to,
                                          static_cast<std::size_t>(box.type_field - items_.file_.data())});
            if (box.type != fourcc("dimg"))
                continue;
            HeifItem* source = item(from);
            if (!source)
                continue;
            if (!source->derived_from.empty())
                throw HeifStructureError("item " + std::to_string(from) + " has two 'dimg' references");
            // The order of the ids is kept as the file lists them.
            source->derived_from = std::move(to);
        }
    }

    void parse_iprp(std::span<const std::uint8_t> payload)
    {
        BigEndianReader reader(payload, "'iprp' box");
        // The position in this list is what "ipma" refers to, so boxes of unknown type are stored
        // as well; leaving one out would shift every later index.
        std::vector<Box> properties;
        std::span<const std::uint8_t> associations;
        while (!reader.at_end()) {
            const Box box = next_box(reader);
            if (box.type == fourcc("ipco")) {
                if (!properties.empty())
                    throw HeifStructureError("the file has two 'ipco' boxes");
                BigEndianReader children(box.payload, "'ipco' box");
                while (!children.at_end())
                    properties.push_back(next_box(children));
            } else if (box.type == fourcc("ipma")) {
                if (!associations.empty())
                    throw HeifStructureError("the file has two 'ipma' boxes");
                associations = box.payload;
            }
        }
        // Put off until all children are read, since "ipma" may come before the "ipco" box it
        // points into.
        if (!associations.empty())
            parse_ipma(associations, properties);
    }

    void parse_ipma(std::span<const std::uint8_t> payload, const std::vector<Box>& properties)
    {
        BigEndianReader reader(payload, "'ipma' box");
        const auto header = full_box_header(reader);
        const std::uint32_t count = reader.u32();
        std::set<std::uint32_t> listed;
        for (std::uint32_t i = 0; i < count; ++i) {
            // The id width depends on the version, while the width of each association below
            // depends on the lowest flag bit.
            const std::uint32_t id = header.version < 1 ? reader.u16() : reader.u32();
            const std::uint8_t associations = reader.u8();
            HeifItem* target = item(id);
            // Only ids of known items are noted, so an unknown id may repeat without an error.
            if (target && !listed.insert(id).second)
                throw HeifStructureError("item " + std::to_string(id) + " is listed twice in the 'ipma' box");
            for (std::uint8_t a = 0; a < associations; ++a) {
                std::uint32_t value = (header.flags & 1) ? reader.u16() : reader.u8();
                // The top bit says whether the property is essential, the rest is a 1-based index.
                // As one byte, 0x83 means essential and index 3, which is properties[2]; as two
                // bytes the same reads 0x8003.
                const int high_bit = (header.flags & 1) ? 15 : 7;
                const bool essential = (value >> high_bit) & 1;
                const std::uint32_t index = value & ((1u << high_bit) - 1);
                // Index 0 stands for no property. The test follows the read, so that the entries
                // of unknown items are still consumed.
                if (!target || index == 0)
                    continue;
                if (index > properties.size())
                    throw HeifStructureError("item " + std::to_string(id) + " refers to property " +
                                             std::to_string(index) + " of " + std::to_string(properties.size()));
                apply_property(*target, properties[index - 1], essential);
            }
        }
    }

    // Runs once for each association, so one property box shared by several items is parsed for
    // each of them. Types are recorded in the order of the associations, also for properties whose
    // values are not read.
    static void apply_property(HeifItem& target, const Box& box, bool essential)
    {
        auto& props = target.properties;
        BigEndianReader reader(box.payload, "image property");
        // Of these an image has one; of two, libheif and this reader would
        // each take another.
        for (const char* single : {"hvcC", "ispe", "irot", "imir", "clap"})
            if (box.type == fourcc_of(single) &&
                std::find(props.types.begin(), props.types.end(), box.type) != props.types.end())
                throw HeifStructureError("item " + std::to_string(target.id) + " has two '" +
                                         fourcc_text(box.type) + "' properties");
        if (box.type == fourcc("colr") && box.payload.size() >= 4) {
            // One colour description of each kind: nclx, and an ICC profile.
            BigEndianReader colour(box.payload, "'colr' property");
            // Anything but "nclx" counts as an ICC profile, so "rICC" and "prof" on one item are a
            // duplicate, while "nclx" beside either is accepted.
            const std::uint32_t kind = colour.u32() == fourcc("nclx") ? fourcc("nclx") : fourcc("prof");
            if (std::find(props.colour_kinds.begin(), props.colour_kinds.end(), kind) != props.colour_kinds.end())
                throw HeifStructureError("item " + std::to_string(target.id) + " has two '" + fourcc_text(kind) +
                                         "' colour properties");
            props.colour_kinds.push_back(kind);
        }
        props.types.push_back(box.type);
        if (box.type == fourcc("ispe")) {
            full_box_header(reader);
            ImageSpatialExtent extent;
            extent.width = reader.u32();
            extent.height = reader.u32();
            props.ispe = extent;
        } else if (box.type == fourcc("hvcC")) {
            props.hvcc = box.payload;
            props.has_hvcc = true;
        } else if (box.type == fourcc("irot")) {
            // The low two bits give 0 to 3 quarter turns; the other bits are dropped.
            props.rotation = reader.u8() & 3;
        } else if (box.type == fourcc("imir")) {
            props.mirror_axis = reader.u8() & 1;
        } else if (box.type == fourcc("clap")) {
            CleanAperture clap;
            clap.width_n = reader.u32();
            clap.width_d = reader.u32();
            clap.height_n = reader.u32();
            clap.height_d = reader.u32();
            // The numerators of the offsets are signed, as the aperture's centre may lie to either
            // side of the picture's: 0xFFFFFFFE is read as -2.
            clap.horizontal_offset_n = static_cast<std::int32_t>(reader.u32());
            clap.horizontal_offset_d = reader.u32();
            clap.vertical_offset_n = static_cast<std::int32_t>(reader.u32());
            clap.vertical_offset_d = reader.u32();
            props.clap = clap;
        } else if (box.type == fourcc("auxC")) {
            full_box_header(reader);
            props.auxiliary_type = read_string(reader);
        } else if (box.type == fourcc("pixi")) {
            full_box_header(reader);
            const std::uint8_t channels = reader.u8();
            // "pixi" may occur twice on an item; the later one replaces the earlier instead of
            // adding to it.
            props.bits_per_channel.clear();
            for (std::uint8_t c = 0; c < channels; ++c)
                props.bits_per_channel.push_back(reader.u8());
        } else if (essential && box.type != fourcc("colr") && box.type != fourcc("auxC")) {
            // Remembers essential properties that no branch above reads, so a caller can tell that
            // the picture depends on something not understood here. "colr" is left out, since its
            // kind was recorded above.
            props.unknown_essential.push_back(box.type);
        }
    }

    HeifItems& items_;
};

// Reads on after "meta" only to find a second one. If a box before it is broken the error goes out
// to the caller, because the place of the next box is then unknown.
HeifItems HeifItems::read(std::span<const std::uint8_t> file)
{
    HeifItems items;
    items.file_ = file;
    BigEndianReader reader(file, "file");
    bool have_meta = false;
    while (!reader.at_end()) {
        Box box;
        try {
            box = next_box(reader);
        } catch (const HeifStructureError&) {
            // A truncated file's last box (mostly "mdat") runs past its end;
            // the items' extents are checked where they are read.
            if (have_meta)
                break;
            throw;
        }
        if (box.type != fourcc("meta"))
            continue;
        if (have_meta)
            throw HeifStructureError("the file has two 'meta' boxes");
        HeifItemsParser(items).parse_meta(box.payload);
        have_meta = true;
    }
    if (!have_meta)
        throw HeifStructureError("the file has no 'meta' box");
    return items;
}

// Needs the items sorted by id and free of duplicates, as parse_meta() leaves them. Returns null
// for an unknown id; the pointer leads into this object's own list.
const HeifItem* HeifItems::find(std::uint32_t id) const
{
    const auto it = std::lower_bound(items_.begin(), items_.end(), id,
                                     [](const HeifItem& item, std::uint32_t value) { return item.id < value; });
    return it != items_.end() && it->id == id ? &*it : nullptr;
}

// Joins the extents in their listed order. An item without extents gives an empty result, while
// one without a location throws.
std::vector<std::uint8_t> HeifItems::item_data(const HeifItem& item, std::size_t max_size) const
{
    const std::string name = "item " + std::to_string(item.id);
    if (!item.has_location)
        throw HeifStructureError(name + " has no location");
    std::span<const std::uint8_t> source;
    if (item.construction_method == 0)
        source = file_;
    else if (item.construction_method == 1)
        source = idat_;
    else
        throw HeifStructureError(name + " is stored in a way this reader does not follow");

    std::vector<std::uint8_t> data;
    for (const auto& extent : item.extents) {
        // The sum of two 64-bit values can wrap round; it is then smaller than base_offset, which
        // the next test catches.
        const std::uint64_t start = item.base_offset + extent.offset;
        if (start < item.base_offset || start > source.size())
            throw HeifStructureError(name + " lies outside the file");
        // Length 0 means the rest of the source: with 1000 bytes and start 900 it is 100. Other
        // lengths are compared with that rest, since start + length could overflow.
        const std::uint64_t length = extent.length == 0 ? source.size() - start : extent.length;
        if (length > source.size() - start)
            throw HeifStructureError(name + " lies outside the file");
        // data.size() never exceeds max_size, so the difference cannot wrap. With a limit of 4096
        // and 4000 bytes held, an extent of 96 passes and one of 97 throws before anything is
        // copied.
        if (length > max_size - data.size())
            throw HeifStructureError(name + " is larger than " + std::to_string(max_size) + " bytes");
        const auto part = source.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

namespace {

// The opening that grid and overlay data share: a version, which must be 0,
// and flags whose lowest bit says 32-bit (else 16-bit) sizes. Returns the
// size fields' byte width.
int read_derived_header(BigEndianReader& reader, const std::string& what)
{
    const std::uint8_t version = reader.u8();
    if (version != 0)
        throw HeifStructureError(what + " has version " + std::to_string(version));
    const std::uint8_t flags = reader.u8();
    return (flags & 1) ? 4 : 2;
}

}  // namespace

ImageGrid parse_image_grid(std::span<const std::uint8_t> data)
{
    BigEndianReader reader(data, "image grid");
    const int field_size = read_derived_header(reader, "the image grid");
    ImageGrid grid;
    // Rows and columns are stored less one, so a byte of 7 means 8 rows, and the range is 1 to 256
    // with no empty grid.
    grid.rows = reader.u8() + 1;
    grid.columns = reader.u8() + 1;
    grid.output_width = static_cast<std::uint32_t>(reader.read(field_size));
    grid.output_height = static_cast<std::uint32_t>(reader.read(field_size));
    return grid;
}

// Stops after the canvas size; whatever follows it in the data is left unread.
ImageSpatialExtent parse_overlay_canvas(std::span<const std::uint8_t> data)
{
    BigEndianReader reader(data, "image overlay");
    const int field_size = read_derived_header(reader, "the image overlay");
    reader.skip(4 * 2);  // the fill colour, four 16-bit channels
    ImageSpatialExtent canvas;
    canvas.width = static_cast<std::uint32_t>(reader.read(field_size));
    canvas.height = static_cast<std::uint32_t>(reader.read(field_size));
    return canvas;
}

}  // namespace conversion
