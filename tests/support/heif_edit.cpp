/*
 * Turns a HEIF file into editable lists of items, references, locations and 'idat' bytes, and puts
 * it back together around a new 'meta' box. The constructor parses the top-level boxes, keeps a
 * copy of each 'meta' child and decodes the ones that can be rewritten. Edits change only these
 * members; nothing is laid out until bytes() asks build_meta() for the new box and shifts file
 * offsets by the change in its size. Property edits take a second path: read_iprp() decodes 'iprp'
 * on first use, and write_iprp() puts the result back into the stored child, which build_meta()
 * copies.
 */
#include "heif_edit.h"

#include "conversion/heif/big_endian_reader.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>

namespace test_images {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("HeifEdit: " + what);
}

// The program's own bounded reader: a read past the end throws, so no
// length in the file can take a read outside its box.
using Reader = conversion::BigEndianReader;

// A full box's version, checked against the highest one known; its flags
// are passed over.
int full_box_version(Reader& reader, const std::string& box, int highest)
{
    const int version = reader.u8();
    reader.take(3);
    if (version > highest)
        fail("'" + box + "' version " + std::to_string(version));
    return version;
}

std::string four_chars(Reader& reader)
{
    const auto code = reader.take(4);
    return {code.begin(), code.end()};
}

// Both spans are views into the bytes given to split_boxes, so a Box must not outlive that buffer.
// The payload starts after the whole header, including a 64-bit size and a 'uuid' box's 16-byte
// type where present.
struct Box {
    std::string type;
    std::size_t offset = 0;  // in the bytes it was split from
    std::span<const std::uint8_t> whole;
    std::span<const std::uint8_t> payload;
};

// Only a top-level box may run to the end of the file (size 0).
std::vector<Box> split_boxes(std::span<const std::uint8_t> bytes, bool top_level, const char* what)
{
    std::vector<Box> boxes;
    std::size_t offset = 0;
    // Each pass moves on by at least the header's 8 bytes, because a smaller size is refused
    // below, so the loop ends. One to seven stray bytes at the end make the reader throw.
    while (offset < bytes.size()) {
        Reader header(bytes.subspan(offset), what);
        std::uint64_t size = header.u32();
        Box box;
        box.type = four_chars(header);
        std::size_t header_size = 8;
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
        // header 8 + 8 = 16 bytes.
        if (size == 1) {
            size = header.read(8);
            header_size = 16;
        } else if (size == 0) {
            if (!top_level)
                fail(std::string("a box in the ") + what + " runs to the end of the file");
            size = bytes.size() - offset;
        }
        if (box.type == "uuid") {
            header.take(16);
            header_size += 16;
        }
        // The size counts the header too, so a smaller one would put the payload's start outside
        // the box. Comparing with the bytes left, rather than adding the size to the offset, keeps
        // a huge 64-bit size from wrapping around.
        if (size < header_size || size > bytes.size() - offset)
            fail("the '" + box.type + "' box in the " + what + " has a wrong size");
        box.offset = offset;
        box.whole = bytes.subspan(offset, static_cast<std::size_t>(size));
        box.payload = box.whole.subspan(header_size);
        boxes.push_back(box);
        offset += static_cast<std::size_t>(size);
    }
    return boxes;
}

// Writes the most significant byte first: 0x1234 in 2 bytes appends 0x12, then 0x34. Higher bits
// that do not fit are dropped, so the width has to be chosen for the value beforehand. A count of
// 0 appends nothing, which is how build_meta() leaves out the extent index.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int byte_count)
{
    for (int i = byte_count - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_four_chars(std::vector<std::uint8_t>& out, const std::string& code)
{
    if (code.size() != 4)
        fail("'" + code + "' is not a four-character code");
    out.insert(out.end(), code.begin(), code.end());
}

std::vector<std::uint8_t> make_box(const std::string& type, const std::vector<std::uint8_t>& payload)
{
    // The 32-bit size field includes the 8 header bytes, so the largest payload is 4294967295 - 8
    // = 4294967287 bytes.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max() - 8)
        fail("the '" + type + "' box would need a 64-bit size");
    std::vector<std::uint8_t> box;
    put(box, payload.size() + 8, 4);
    put_four_chars(box, type);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// Puts one version byte and three flag bytes, high byte first, before the fields: version 2 with
// flags 1 starts the payload with 02 00 00 01.
std::vector<std::uint8_t> make_full_box(const std::string& type, int version, std::uint32_t flags,
                                        const std::vector<std::uint8_t>& fields)
{
    // Sized up front: GCC 14 misreads a vector grown from four bytes by an
    // insert as a copy out of bounds (-Warray-bounds).
    std::vector<std::uint8_t> payload(4 + fields.size());
    payload[0] = static_cast<std::uint8_t>(version);
    for (int i = 0; i < 3; ++i)
        payload[1 + i] = static_cast<std::uint8_t>(flags >> (8 * (2 - i)));
    std::copy(fields.begin(), fields.end(), payload.begin() + 4);
    return make_box(type, payload);
}

bool fits16(std::uint64_t value)
{
    return value <= 0xffff;
}

// Picks between the two 'iloc' widths used for writing: 0xffffffff still takes 4 bytes, one more
// takes 8.
int field_size(std::uint64_t largest)
{
    return largest <= 0xffffffff ? 4 : 8;
}

// The boxes that bytes() writes anew; every other child of 'meta' is copied.
bool rewritten(const std::string& type)
{
    return type == "pitm" || type == "iinf" || type == "iref" || type == "iloc" || type == "idat";
}

}  // namespace

// Needs exactly one top-level 'meta' box and refuses a second 'pitm', 'iinf', 'iref', 'iloc' or
// 'idat' in it. The children may come in any order, so checks that span two of them wait: 'idat'
// extents are settled after the loop, and data reference indexes are checked in file_offset().
HeifEdit::HeifEdit(std::vector<std::uint8_t> file) : file_(std::move(file))
{
    const std::span<const std::uint8_t> bytes(file_);
    const Box* meta = nullptr;
    const auto top = split_boxes(bytes, true, "file");
    for (const auto& box : top)
        if (box.type == "meta") {
            if (meta)
                fail("the file has two 'meta' boxes");
            meta = &box;
        }
    if (!meta)
        fail("the file has no 'meta' box");
    meta_offset_ = meta->offset;
    meta_size_ = meta->whole.size();

    Reader meta_reader(meta->payload, "'meta' box");
    // Version and flags come before the children. Taking them through the reader also proves that
    // the subspan(4) below stays in range.
    const auto header = meta_reader.take(4);
    meta_header_.assign(header.begin(), header.end());
    self_contained_ = {true};

    bool seen_pitm = false, seen_iinf = false, seen_iref = false, seen_iloc = false, seen_idat = false;
    auto once = [](bool& seen, const std::string& type) {
        if (seen)
            fail("the 'meta' box has two '" + type + "' boxes");
        seen = true;
    };

    for (const auto& child : split_boxes(meta->payload.subspan(4), false, "'meta' box")) {
        // Each child is kept whole and in file order, even those decoded below: build_meta() takes
        // position and type from here, but the stored bytes only for types it does not rewrite.
        children_.push_back({child.type, {child.whole.begin(), child.whole.end()}});
        if (child.type == "pitm") {
            once(seen_pitm, child.type);
            Reader r(child.payload, "'pitm' box");
            const int version = full_box_version(r, "pitm", 1);
            primary_id_ = version == 0 ? r.u16() : r.u32();
        } else if (child.type == "iinf") {
            once(seen_iinf, child.type);
            Reader r(child.payload, "'iinf' box");
            const int version = r.u8();
            r.take(3);
            const std::uint32_t count = version == 0 ? r.u16() : r.u32();
            // The entries start after 4 bytes of version and flags and a count of 2 or 4 bytes,
            // hence 6 or 8. The reader has already got that far, so the subspan cannot start past
            // the end.
            const auto entries = split_boxes(child.payload.subspan(version == 0 ? 6 : 8), false, "'iinf' box");
            if (entries.size() != count)
                fail("the 'iinf' box counts " + std::to_string(count) + " entries but holds " +
                     std::to_string(entries.size()));
            for (const auto& entry : entries) {
                if (entry.type != "infe")
                    fail("a '" + entry.type + "' box in 'iinf'");
                Reader e(entry.payload, "'infe' box");
                const int infe_version = e.u8();
                const std::uint32_t flags = static_cast<std::uint32_t>(e.read(3));
                if (infe_version != 2 && infe_version != 3)
                    fail("'infe' version " + std::to_string(infe_version));
                HeifItemEntry item;
                item.id = infe_version == 2 ? e.u16() : e.u32();
                e.u16();  // protection index
                item.type = four_chars(e);
                e.skip_string();  // the name must end inside the box
                item.hidden = (flags & 1) != 0;
                for (const auto& known : items_)
                    if (known.id == item.id)
                        fail("two 'infe' boxes of item " + std::to_string(item.id));
                items_.push_back(item);
                // Grows together with items_, so both keep the same order. The whole box is stored
                // because the item's name and any strings after it are not decoded and would
                // otherwise be lost on writing.
                infe_boxes_.emplace_back(entry.whole.begin(), entry.whole.end());
            }
        } else if (child.type == "iref") {
            once(seen_iref, child.type);
            Reader r(child.payload, "'iref' box");
            const int version = full_box_version(r, "iref", 1);
            // The box's version sets the id width for all its entries, for the source and the
            // targets alike.
            const int id_size = version == 0 ? 2 : 4;
            for (const auto& entry : split_boxes(child.payload.subspan(4), false, "'iref' box")) {
                Reader e(entry.payload, "'iref' entry");
                HeifReferenceEntry reference;
                reference.type = entry.type;
                reference.from = static_cast<std::uint32_t>(e.read(id_size));
                const int count = e.u16();
                for (int i = 0; i < count; ++i)
                    reference.to.push_back(static_cast<std::uint32_t>(e.read(id_size)));
                if (!e.at_end())
                    fail("an 'iref' entry '" + entry.type + "' with bytes after its ids");
                references_.push_back(reference);
            }
        } else if (child.type == "iloc") {
            once(seen_iloc, child.type);
            Reader r(child.payload, "'iloc' box");
            const int version = full_box_version(r, "iloc", 2);
            const int sizes = r.u8();
            // Each byte packs two widths: 0x48 means 4-byte offsets and 8-byte lengths. In version
            // 0 the low half of the next byte is not an index width and is ignored.
            const int offset_size = sizes >> 4, length_size = sizes & 15;
            const int more_sizes = r.u8();
            const int base_offset_size = more_sizes >> 4;
            const int index_size = version > 0 ? more_sizes & 15 : 0;
            for (int size : {offset_size, length_size, base_offset_size, index_size})
                if (size != 0 && size != 4 && size != 8)
                    fail("an 'iloc' field of " + std::to_string(size) + " bytes");
            has_extent_index_ = index_size > 0;
            const std::uint32_t count = version < 2 ? r.u16() : r.u32();
            for (std::uint32_t i = 0; i < count; ++i) {
                Location location;
                location.id = version < 2 ? r.u16() : r.u32();
                // Version 0 has no construction method, so it stays 0, a plain file offset. Later
                // versions hold it in the low 4 bits of a 16-bit field.
                if (version > 0)
                    location.construction_method = r.u16() & 15;
                if (location.construction_method > 2)
                    fail("construction method " + std::to_string(location.construction_method));
                location.data_reference_index = r.u16();
                const std::uint64_t base_offset = r.read(base_offset_size);
                const int extent_count = r.u16();
                if (extent_count > 1 && offset_size + length_size + index_size == 0)
                    fail("extents of no bytes");  // many would cost memory and read nothing
                for (int k = 0; k < extent_count; ++k) {
                    Extent extent;
                    extent.index = r.read(index_size);
                    extent.offset = r.read(offset_size);
                    extent.length = r.read(length_size);
                    // Adding the base here lets build_meta() write full offsets and no base: base
                    // 1000 and offset 24 are stored as 1024. The test comes before the sum, which
                    // could otherwise wrap.
                    if (extent.offset > std::numeric_limits<std::uint64_t>::max() - base_offset)
                        fail("an 'iloc' offset beyond 64 bits");
                    extent.offset += base_offset;
                    location.extents.push_back(extent);
                }
                for (const auto& known : locations_)
                    if (known.id == location.id)
                        fail("two 'iloc' entries of item " + std::to_string(location.id));
                locations_.push_back(location);
            }
            if (!r.at_end())
                fail("bytes after the 'iloc' entries");
        } else if (child.type == "idat") {
            once(seen_idat, child.type);
            idat_.assign(child.payload.begin(), child.payload.end());
        } else if (child.type == "dinf") {
            for (const auto& dref : split_boxes(child.payload, false, "'dinf' box")) {
                if (dref.type != "dref")
                    continue;
                if (dref.payload.size() < 8)
                    fail("a short 'dref' box");
                for (const auto& entry : split_boxes(dref.payload.subspan(8), false, "'dref' box")) {
                    if (entry.payload.size() < 4)
                        fail("a short '" + entry.type + "' entry in 'dref'");
                    // Bit 0 of the flags, in their last byte, marks an entry whose data is in this
                    // file. Entries count from 1 and index 0 was set before the loop, so positions
                    // in the vector match the indexes used in 'iloc'.
                    self_contained_.push_back((entry.payload[3] & 1) != 0);
                }
            }
        }
    }

    // Written explicitly, so that bytes appended to 'idat' do not join an
    // item that runs to its end.
    for (auto& location : locations_)
        if (location.construction_method == 1)
            for (auto& extent : location.extents) {
                // Done after the loop because 'idat' may follow 'iloc'. The test also keeps the
                // subtraction below from wrapping.
                if (extent.offset > idat_.size())
                    fail("item " + std::to_string(location.id) + " starts outside the 'idat' box");
                // A length of 0 means "up to the end": with 100 bytes in 'idat', an extent at 40
                // gets the length 60.
                if (extent.length == 0)
                    extent.length = idat_.size() - extent.offset;
            }
}

std::uint32_t HeifEdit::find_item(const std::string& type) const
{
    for (const auto& item : items_)
        if (item.type == type)
            return item.id;
    return 0;
}

std::uint32_t HeifEdit::add_item_in_idat(const std::string& type, const std::vector<std::uint8_t>& data, bool hidden)
{
    // The new id is one above the largest in use as primary item, item, location or either end of
    // a reference: items up to 20 and a reference to 40 give 41.
    std::uint32_t largest = primary_id_;
    for (const auto& item : items_)
        largest = std::max(largest, item.id);
    for (const auto& location : locations_)
        largest = std::max(largest, location.id);
    // A dangling reference a test made stays dangling.
    for (const auto& reference : references_) {
        largest = std::max(largest, reference.from);
        for (std::uint32_t to : reference.to)
            largest = std::max(largest, to);
    }
    if (largest == std::numeric_limits<std::uint32_t>::max())
        fail("no free item id");
    const std::uint32_t id = largest + 1;

    std::vector<std::uint8_t> fields;
    // The id's width has to agree with the 'infe' version chosen below: 2 bytes for version 2, 4
    // bytes for version 3.
    put(fields, id, fits16(id) ? 2 : 4);
    put(fields, 0, 2);  // protection index
    put_four_chars(fields, type);
    fields.push_back(0);  // empty name
    if (type == "mime" || type == "uri ")
        fields.push_back(0);  // empty content or URI type
    infe_boxes_.push_back(make_full_box("infe", fits16(id) ? 2 : 3, hidden ? 1 : 0, fields));
    items_.push_back({id, type, hidden});

    // The extent starts at the present end of 'idat', so it has to be recorded before the data is
    // appended. Earlier extents keep their offsets because 'idat' grows only at its end.
    Location location;
    location.id = id;
    location.construction_method = 1;
    // No extent at all for no bytes: a length of 0 would mean "to the end of 'idat'".
    if (!data.empty())
        location.extents.push_back({0, idat_.size(), data.size()});
    locations_.push_back(location);
    idat_.insert(idat_.end(), data.begin(), data.end());
    return id;
}

// Only construction method 0 with data in this file depends on the layout, so other offsets come
// back unchanged. Data behind the old 'meta' box moves by `shift`, data wholly before it stays,
// and data touching it is refused because the box is rebuilt.
std::uint64_t HeifEdit::file_offset(const Location& location, const Extent& extent, std::int64_t shift) const
{
    if (location.construction_method != 0)
        return extent.offset;
    if (location.data_reference_index >= self_contained_.size())
        fail("item " + std::to_string(location.id) + " names a missing data reference");
    if (!self_contained_[location.data_reference_index])
        return extent.offset;  // in another file
    const std::uint64_t meta_end = meta_offset_ + meta_size_;
    if (extent.offset >= meta_end) {
        // A negative shift needs no such test: it never exceeds the old box's size, and the extent
        // starts at or after that box's end.
        if (shift > 0 && extent.offset > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(shift))
            fail("item " + std::to_string(location.id) + " lies beyond 64-bit offsets");
        // The cast makes a negative shift its value modulo 2^64, so the sum subtracts: offset 1000
        // with shift -20 gives 980.
        return extent.offset + static_cast<std::uint64_t>(shift);
    }
    // A length of 0 runs to the end of the file and so would cross 'meta'; it is accepted only
    // behind the box. Testing the offset first keeps the subtraction from wrapping.
    if (extent.offset < meta_offset_ && extent.length != 0 && extent.length <= meta_offset_ - extent.offset)
        return extent.offset;
    fail("item " + std::to_string(location.id) + " has data inside the 'meta' box");
}

// The result's size depends on `offset_size` but not on `shift`, which only changes values inside
// fixed-width fields. bytes() relies on this to measure the box before it knows the real shift.
std::vector<std::uint8_t> HeifEdit::build_meta(int offset_size, std::int64_t shift) const
{
    std::uint64_t largest_length = 0, largest_index = 0;
    // One version serves the whole box, so a count or a single id above 65535 widens the count and
    // all ids to 32 bits.
    bool large_ids = !fits16(locations_.size());
    for (const auto& location : locations_) {
        large_ids = large_ids || !fits16(location.id);
        if (location.extents.size() > 0xffff)
            fail("item " + std::to_string(location.id) + " has too many extents");
        for (const auto& extent : location.extents) {
            largest_length = std::max(largest_length, extent.length);
            largest_index = std::max(largest_index, extent.index);
        }
    }
    const int length_size = field_size(largest_length);
    // The index field is written only if the input had one, and then for each extent, with 0 for
    // those added here.
    const int index_size = has_extent_index_ ? field_size(largest_index) : 0;
    const int iloc_version = large_ids ? 2 : 1;  // version 1 at least, for the construction method

    std::vector<std::uint8_t> iloc;
    // Two widths share the byte: 8-byte offsets and 4-byte lengths give 0x84.
    put(iloc, static_cast<std::uint64_t>(offset_size << 4 | length_size), 1);
    put(iloc, static_cast<std::uint64_t>(index_size), 1);  // no base offset
    put(iloc, locations_.size(), iloc_version < 2 ? 2 : 4);
    for (const auto& location : locations_) {
        put(iloc, location.id, iloc_version < 2 ? 2 : 4);
        put(iloc, static_cast<std::uint64_t>(location.construction_method), 2);
        put(iloc, location.data_reference_index, 2);
        put(iloc, location.extents.size(), 2);
        for (const auto& extent : location.extents) {
            put(iloc, extent.index, index_size);
            put(iloc, file_offset(location, extent, shift), offset_size);
            put(iloc, extent.length, length_size);
        }
    }

    // The width is settled over all references before any is written, because the version covers
    // the whole box: a single id of 70000 makes all of them 4 bytes wide.
    bool small_reference_ids = true;
    std::vector<std::uint8_t> entries;
    for (const auto& reference : references_) {
        small_reference_ids = small_reference_ids && fits16(reference.from);
        for (std::uint32_t to : reference.to)
            small_reference_ids = small_reference_ids && fits16(to);
    }
    for (const auto& reference : references_) {
        if (reference.to.size() > 0xffff)
            fail("a '" + reference.type + "' reference to more than 65535 items");
        std::vector<std::uint8_t> entry;
        put(entry, reference.from, small_reference_ids ? 2 : 4);
        put(entry, reference.to.size(), 2);
        for (std::uint32_t to : reference.to)
            put(entry, to, small_reference_ids ? 2 : 4);
        const auto box = make_box(reference.type, entry);
        entries.insert(entries.end(), box.begin(), box.end());
    }

    std::vector<std::uint8_t> infos;
    // The count's width has to match the version that write() gives 'iinf' below: 2 bytes for
    // version 0, 4 bytes for version 1.
    put(infos, infe_boxes_.size(), fits16(infe_boxes_.size()) ? 2 : 4);
    for (const auto& infe : infe_boxes_)
        infos.insert(infos.end(), infe.begin(), infe.end());

    // Called only for the types that rewritten() names, so what falls through to the end is
    // 'idat'. The empty result for 'iref' drops the box once no references are left.
    auto write = [&](const std::string& type) -> std::vector<std::uint8_t> {
        if (type == "pitm") {
            std::vector<std::uint8_t> id;
            put(id, primary_id_, fits16(primary_id_) ? 2 : 4);
            return make_full_box(type, fits16(primary_id_) ? 0 : 1, 0, id);
        }
        if (type == "iinf")
            return make_full_box(type, fits16(infe_boxes_.size()) ? 0 : 1, 0, infos);
        if (type == "iref")
            return references_.empty() ? std::vector<std::uint8_t>{}
                                       : make_full_box(type, small_reference_ids ? 0 : 1, 0, entries);
        if (type == "iloc")
            return make_full_box(type, iloc_version, 0, iloc);
        return make_box(type, idat_);
    };

    // The children keep their input order. A rewritten type listed twice is written twice with the
    // same current contents, which duplicate_box() builds on.
    std::vector<std::uint8_t> payload(meta_header_);
    auto append = [&payload](const std::vector<std::uint8_t>& box) { payload.insert(payload.end(), box.begin(), box.end()); };
    for (const auto& child : children_)
        append(rewritten(child.type) ? write(child.type) : child.box);
    // Those the input lacked and the edit needs go last.
    const std::pair<const char*, bool> needed[] = {{"pitm", primary_id_ != 0},
                                                   {"iinf", !infe_boxes_.empty()},
                                                   {"iref", !references_.empty()},
                                                   {"iloc", !locations_.empty()},
                                                   {"idat", !idat_.empty()}};
    for (const auto& [type, need] : needed) {
        // Presence is judged by the type in children_, so a box already written in its own place
        // is not added again.
        const bool present = std::any_of(children_.begin(), children_.end(),
                                         [type = type](const MetaChild& child) { return child.type == type; });
        if (need && !present)
            append(write(type));
    }
    return make_box("meta", payload);
}

void HeifEdit::duplicate_box(const std::string& type)
{
    for (const auto& child : children_)
        if (child.type == type) {
            // For a rewritten type only the extra entry matters, as build_meta() ignores its
            // bytes. The return follows at once because push_back may move the elements this loop
            // walks over.
            const MetaChild copy = child;
            children_.push_back(copy);
            return;
        }
    // An 'idat' the file lacked and the edit filled goes last, twice.
    if (type == "idat" && !idat_.empty()) {
        // Two entries are needed: once children_ names an 'idat', build_meta() no longer adds one
        // at the end. Their empty bytes are not output, since this type is written from idat_.
        children_.push_back({type, {}});
        children_.push_back({type, {}});
        return;
    }
    fail("no '" + type + "' box to duplicate");
}

void HeifEdit::read_iprp()
{
    // A filled ipco_box_ marks 'iprp' as read. Reading again would append the same properties and
    // entries a second time, and the property methods all start with this call.
    if (!ipco_box_.empty())
        return;
    const MetaChild* iprp = nullptr;
    for (const auto& child : children_)
        if (child.type == "iprp")
            iprp = &child;
    if (!iprp)
        fail("no 'iprp' box");
    const std::span<const std::uint8_t> whole(iprp->box);
    for (const auto& box : split_boxes(whole.subspan(8), false, "'iprp' box")) {
        if (box.type == "ipco") {
            // Kept in two forms: whole, so that an edit of 'ipma' alone writes it back unchanged,
            // and split into properties, whose order gives them their indexes.
            ipco_box_.assign(box.whole.begin(), box.whole.end());
            for (const auto& property : split_boxes(box.payload, false, "'ipco' box"))
                properties_.emplace_back(property.whole.begin(), property.whole.end());
        } else if (box.type == "ipma") {
            Reader r(box.payload, "'ipma' box");
            ipma_version_ = r.u8();
            ipma_flags_ = static_cast<std::uint32_t>(r.read(3));
            const std::uint32_t count = r.u32();
            for (std::uint32_t i = 0; i < count; ++i) {
                IpmaEntry entry;
                entry.item = ipma_version_ < 1 ? r.u16() : r.u32();
                const int associations = r.u8();
                for (int a = 0; a < associations; ++a) {
                    // Bit 0 of the flags selects 16-bit associations over 8-bit ones. The top bit
                    // is the essential mark and the rest is the index, so 0x83 in one byte and
                    // 0x8003 in two both mean essential, property 3.
                    const std::uint16_t value = (ipma_flags_ & 1) ? r.u16() : r.u8();
                    const int high_bit = (ipma_flags_ & 1) ? 15 : 7;
                    entry.associations.push_back(
                        {((value >> high_bit) & 1) != 0, static_cast<std::uint16_t>(value & ((1u << high_bit) - 1))});
                }
                ipma_.push_back(entry);
            }
        }
    }
}

// Rebuilds the 'iprp' child from ipco_box_ and ipma_, so an edit has to update those before this
// call. The version and flags that were read are kept, and with them the widths of ids and
// associations.
void HeifEdit::write_iprp()
{
    std::vector<std::uint8_t> fields;
    put(fields, ipma_.size(), 4);
    for (const auto& entry : ipma_) {
        put(fields, entry.item, ipma_version_ < 1 ? 2 : 4);
        put(fields, entry.associations.size(), 1);
        for (const auto& association : entry.associations) {
            const int high_bit = (ipma_flags_ & 1) ? 15 : 7;
            put(fields, (association.essential ? 1u << high_bit : 0u) | association.index, (ipma_flags_ & 1) ? 2 : 1);
        }
    }
    const auto ipma = make_full_box("ipma", ipma_version_, ipma_flags_, fields);
    std::vector<std::uint8_t> payload(ipco_box_);
    // The count outlasts the call that set it, so edits made after duplicate_ipma() appear in both
    // copies.
    for (int i = 0; i < ipma_copies_; ++i)
        payload.insert(payload.end(), ipma.begin(), ipma.end());
    for (auto& child : children_)
        if (child.type == "iprp")
            child.box = make_box("iprp", payload);
}

std::size_t HeifEdit::property_index(const std::string& type) const
{
    // Loading on first use fills members, hence the cast. It leaves children_ alone, so a lookup
    // does not change what bytes() returns.
    const_cast<HeifEdit*>(this)->read_iprp();
    // Each property is a whole box with its type in bytes 4 to 7, after the 32-bit size. Counting
    // from 1 matches the associations and leaves 0 free for "none".
    for (std::size_t i = 0; i < properties_.size(); ++i)
        if (std::string(properties_[i].begin() + 4, properties_[i].begin() + 8) == type)
            return i + 1;
    return 0;
}

void HeifEdit::replace_property(std::size_t index, const std::string& type, const std::vector<std::uint8_t>& payload)
{
    read_iprp();
    if (index == 0 || index > properties_.size())
        fail("there is no property " + std::to_string(index));
    // Replacing in place keeps the other properties' indexes, and so the associations, valid.
    // ipco_box_ has to be rebuilt as well, because write_iprp() copies it and does not look at
    // properties_.
    properties_[index - 1] = make_box(type, payload);
    std::vector<std::uint8_t> all;
    for (const auto& property : properties_)
        all.insert(all.end(), property.begin(), property.end());
    ipco_box_ = make_box("ipco", all);
    write_iprp();
}

void HeifEdit::associate(std::uint32_t item, std::size_t index)
{
    read_iprp();
    for (auto& entry : ipma_)
        if (entry.item == item) {
            // Goes last and is not marked essential. Only the item's first entry grows, even after
            // list_item_again() has added another.
            entry.associations.push_back({false, static_cast<std::uint16_t>(index)});
            write_iprp();
            return;
        }
    fail("item " + std::to_string(item) + " is not in 'ipma'");
}

void HeifEdit::list_item_again(std::uint32_t item)
{
    read_iprp();
    for (const auto& entry : ipma_)
        if (entry.item == item) {
            // The return has to follow without another pass, because adding to ipma_ may move the
            // entries this loop walks over.
            ipma_.push_back({item, {entry.associations.front()}});
            write_iprp();
            return;
        }
    fail("item " + std::to_string(item) + " is not in 'ipma'");
}

void HeifEdit::duplicate_ipma()
{
    read_iprp();
    // Set rather than counted up, so a second call still gives two copies.
    ipma_copies_ = 2;
    write_iprp();
}

void HeifEdit::replace_item_data(std::uint32_t item, const std::vector<std::uint8_t>& data)
{
    for (auto& location : locations_)
        if (location.id == item) {
            // One extent at the present end of 'idat' replaces all the item's former ones, so it
            // is set before the data is appended. The old bytes stay where they were; the item
            // just no longer points to them.
            location.construction_method = 1;
            location.data_reference_index = 0;
            location.extents = {{0, idat_.size(), data.size()}};
            idat_.insert(idat_.end(), data.begin(), data.end());
            return;
        }
    fail("item " + std::to_string(item) + " has no location");
}

std::vector<std::uint8_t> HeifEdit::bytes() const
{
    // The offsets' field size changes the 'meta' box's size, which moves the
    // offsets: 8 bytes are taken only when a moved offset needs them.
    std::vector<std::uint8_t> meta;
    for (int offset_size : {4, 8}) {
        // This pass only measures. An offset too large for 4 bytes is cut short here without harm,
        // since nothing but the size is used.
        const auto size = static_cast<std::int64_t>(build_meta(offset_size, 0).size());
        // Negative when the new box is smaller. If 'meta' grows from 500 to 560 bytes, the shift
        // is 60 and an extent at 1000 behind it moves to 1060.
        const std::int64_t shift = size - static_cast<std::int64_t>(meta_size_);
        std::uint64_t largest = 0;
        for (const auto& location : locations_)
            for (const auto& extent : location.extents)
                largest = std::max(largest, file_offset(location, extent, shift));
        // All extents share one width, those in 'idat' included, so the largest offset decides.
        // The 8-byte pass is taken without this test, which means `meta` is always filled after
        // the loop.
        if (offset_size == 8 || field_size(largest) == 4) {
            meta = build_meta(offset_size, shift);
            break;
        }
    }

    // The new box takes exactly the old one's place between two unchanged stretches of the file;
    // the shifted offsets hold only for this layout.
    std::vector<std::uint8_t> out(file_.begin(), file_.begin() + static_cast<std::ptrdiff_t>(meta_offset_));
    out.insert(out.end(), meta.begin(), meta.end());
    out.insert(out.end(), file_.begin() + static_cast<std::ptrdiff_t>(meta_offset_ + meta_size_), file_.end());
    return out;
}

}  // namespace test_images
