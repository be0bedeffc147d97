/*
 * Measures how far the structure of a TIFF block reaches and shortens a block that is over a size
 * limit to that point. fit_exif_block parses only a block over the limit: read_exif_layout then
 * sends a single LayoutWalk along the IFD chain, and the walk gathers the furthest byte reached,
 * the IFDs seen and the first damage found. IFD0 and what it leads to must be read before the rest
 * of the chain, because the end without the thumbnail is taken between the two.
 */
#include "conversion/metadata/exif_fit.h"

#include "conversion/metadata/tiff_reader.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace conversion {

namespace {

// The entries that say where a picture's bytes are: a thumbnail JPEG in one
// piece, or an uncompressed picture's strips or tiles.
struct PictureTags {
    // Tag numbers, not positions: the entry with this tag holds the offsets, its partner the byte
    // counts.
    std::uint16_t offsets;
    std::uint16_t lengths;
};
constexpr PictureTags JPEG_THUMBNAIL_TAGS{0x0201, 0x0202};
// The index into this array also pairs up the two slot arrays in read_ifd.
constexpr PictureTags PICTURE_TAGS[] = {JPEG_THUMBNAIL_TAGS, {0x0111, 0x0117}, {0x0144, 0x0145}};
// More IFDs than any camera writes.
constexpr std::size_t MAX_IFDS = 32;

// The IFDs an entry of these tags points to, by name.
const char* sub_ifd_name(std::uint16_t tag)
{
    // A null result marks a tag that is no pointer. The tags are looked up in whichever IFD is
    // being read, not only in IFD0.
    switch (tag) {
    case 0x8769:
        return "the Exif IFD";
    case 0x8825:
        return "the GPS IFD";
    case 0xA005:
        return "the Interoperability IFD";
    case 0x014A:
        return "a SubIFD";
    default:
        return nullptr;
    }
}

std::string hex_tag(std::uint16_t tag)
{
    // "0x", four digits and the terminator take 7 characters; a 16-bit tag cannot need more.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag));
    return text;
}

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    // Values, not bytes: 3 RATIONALs are a count of 3 and 24 bytes.
    std::uint32_t count;
    // Where its values stand: in the entry, or where its offset points.
    std::size_t values;
};

// One walk serves one block. Its state carries over from one read_tree call to the next, so an IFD
// reached from two trees is noticed, and the end only ever grows.
class LayoutWalk {
public:
    explicit LayoutWalk(const TiffReader& tiff) : tiff_(tiff) {}

    const std::string& damage() const { return damage_; }
    std::size_t end() const { return end_; }

    // Marks [begin, begin + length) as reached; damage where it does not lie
    // within the block, named by what `what()` says.
    template <typename Describe>
    bool reach(std::uint64_t begin, std::uint64_t length, const Describe& what)
    {
        // Testing `begin` first keeps the subtraction from wrapping. In a block of 100 bytes, 8
        // bytes at byte 96 fail, as only 4 are left.
        if (begin > tiff_.size() || length > tiff_.size() - begin)
            return fail(what() + ": " + std::to_string(length) + " bytes at byte " + std::to_string(begin) +
                        " run past the block's end (" + std::to_string(tiff_.size()) + " bytes)");
        // Ranges arrive in no particular order, so a later one may end before an earlier one.
        end_ = std::max(end_, static_cast<std::size_t>(begin + length));
        return true;
    }

    // Reads the IFD at `offset` and every IFD its entries lead to, not its
    // chain. Returns its link to the next IFD; nullopt on damage.
    std::optional<std::uint32_t> read_tree(std::uint32_t offset, const std::string& name)
    {
        // A work list in place of recursion: read_ifd appends the IFDs it finds, and the loop
        // below takes them from the back.
        std::vector<std::pair<std::uint32_t, std::string>> pending;
        const auto link = read_ifd(offset, name, pending);
        while (link && damage_.empty() && !pending.empty()) {
            // Moved out before the pop, since read_ifd appends to the same vector and could
            // reallocate it.
            auto [sub, sub_name] = std::move(pending.back());
            pending.pop_back();
            // The result is dropped: a failure shows in damage_, and the link of an IFD reached
            // through an entry is not followed.
            read_ifd(sub, sub_name, pending);
        }
        // The first IFD may have been read well and one below it not, so its link alone does not
        // tell.
        if (!damage_.empty())
            return std::nullopt;
        return link;
    }

private:
    bool fail(std::string why)
    {
        // The first reason is kept; later ones do not replace it.
        if (damage_.empty())
            damage_ = std::move(why);
        return false;
    }

    // Whether the entry holds SHORT or LONG integers, the types every
    // writer gives offsets and byte counts; damage otherwise.
    bool holds_integers(const Entry& entry, const std::string& where)
    {
        return entry.type == 3 || entry.type == 4 ||
               fail("entry " + hex_tag(entry.tag) + " of " + where + " has type " + std::to_string(entry.type) +
                    ", not offsets or byte counts");
    }

    // Its value number `index`, which lies within the block: its values
    // were reached.
    std::uint32_t integer(const Entry& entry, std::size_t index) const
    {
        const std::size_t width = tiff_type_width(entry.type);
        // Needs a SHORT or LONG entry and an index below its count; then the bytes were checked by
        // read_ifd and the optional holds a value.
        return *tiff_.read(entry.values + index * width, width);
    }

    // The picture an IFD's offsets and byte counts entries point to.
    bool reach_picture(const PictureTags& tags, const std::optional<Entry>& offsets,
                       const std::optional<Entry>& lengths, const std::string& where)
    {
        if (!offsets && !lengths)
            return true;
        if (!offsets || !lengths)
            return fail(where + " has " + hex_tag(offsets ? tags.offsets : tags.lengths) + " without " +
                        hex_tag(offsets ? tags.lengths : tags.offsets));
        // Must come before integer(), whose reads take at most 4 bytes; a RATIONAL would be 8
        // wide.
        if (!holds_integers(*offsets, where) || !holds_integers(*lengths, where))
            return false;
        // A thumbnail JPEG is one piece, whatever the counts say.
        const bool one_piece = tags.offsets == JPEG_THUMBNAIL_TAGS.offsets;
        const std::size_t pieces = one_piece ? 1 : offsets->count;
        // The single piece needs a first value in both entries. Strips and tiles must pair up: 3
        // offsets with 2 byte counts is damage, while 0 with 0 passes and reaches nothing.
        if (one_piece ? offsets->count == 0 || lengths->count == 0 : offsets->count != lengths->count)
            return fail(where + " has " + std::to_string(offsets->count) + " offsets in " + hex_tag(tags.offsets) +
                        " and " + std::to_string(lengths->count) + " byte counts in " + hex_tag(tags.lengths));
        for (std::size_t i = 0; i < pieces; ++i)
            if (!reach(integer(*offsets, i), integer(*lengths, i), [&] { return "the picture of " + where; }))
                return false;
        return true;
    }

    std::optional<std::uint32_t> read_ifd(std::uint32_t offset, const std::string& name,
                                          std::vector<std::pair<std::uint32_t, std::string>>& pending)
    {
        const std::string where = name + " at byte " + std::to_string(offset);
        const auto earlier =
            std::find_if(seen_.begin(), seen_.end(), [&](const auto& ifd) { return ifd.first == offset; });
        // Refusing an offset seen before is what ends a loop. An Exif pointer back to an IFD0 at
        // byte 8 gives "the Exif IFD at byte 8 is IFD0 again".
        if (earlier != seen_.end()) {
            fail(where + " is " + earlier->second + " again: the IFDs loop");
            return std::nullopt;
        }
        if (seen_.size() == MAX_IFDS) {
            fail("more than " + std::to_string(MAX_IFDS) + " IFDs");
            return std::nullopt;
        }
        seen_.emplace_back(offset, name);
        const auto count = tiff_.read(offset, 2);
        if (!count) {
            fail(where + " lies outside the block (" + std::to_string(tiff_.size()) + " bytes)");
            return std::nullopt;
        }
        // Entry count, 12 bytes an entry, then the link: 10 entries at byte 8 take 126 bytes and
        // end at 134. Once this passes, the unchecked reads of entries and link below stay within
        // the block.
        if (!reach(offset, 2 + std::uint64_t{*count} * 12 + 4, [&] { return where; }))
            return std::nullopt;
        // Each picture's offsets and byte counts entries, by PICTURE_TAGS.
        std::optional<Entry> offsets[std::size(PICTURE_TAGS)];
        std::optional<Entry> lengths[std::size(PICTURE_TAGS)];
        for (std::uint32_t i = 0; i < *count; ++i) {
            const std::size_t at = std::size_t{offset} + 2 + std::size_t{i} * 12;
            Entry entry{static_cast<std::uint16_t>(*tiff_.read(at, 2)),
                        static_cast<std::uint16_t>(*tiff_.read(at + 2, 2)), *tiff_.read(at + 4, 4), at + 8};
            const auto what = [&] { return "entry " + hex_tag(entry.tag) + " of " + where; };
            const std::size_t width = tiff_type_width(entry.type);
            if (width == 0) {
                fail(what() + " has type " + std::to_string(entry.type) + ", of no known size");
                return std::nullopt;
            }
            // In 64 bits, because 0x40000000 LONGs would wrap to 0 in 32 and pass for values held
            // in the entry.
            const std::uint64_t size = std::uint64_t{entry.count} * width;
            // Two SHORTs fill the entry's own 4 bytes; three take 6, so those bytes hold an offset
            // instead.
            if (size > 4) {
                entry.values = *tiff_.read(at + 8, 4);
                if (!reach(entry.values, size, what))
                    return std::nullopt;
            }
            if (const char* sub_name = sub_ifd_name(entry.tag)) {
                // LONG or IFD, both 4 bytes wide, which the stepping below relies on.
                if (entry.type != 4 && entry.type != 13) {
                    fail(what() + ", a pointer to " + sub_name + ", has type " + std::to_string(entry.type));
                    return std::nullopt;
                }
                // Refused before queuing, so a huge count cannot swell the work list.
                if (entry.count > MAX_IFDS) {
                    fail(what() + " points to " + std::to_string(entry.count) + " IFDs");
                    return std::nullopt;
                }
                for (std::uint32_t n = 0; n < entry.count; ++n)
                    if (const auto sub = *tiff_.read(entry.values + std::size_t{n} * 4, 4); sub != 0)
                        pending.emplace_back(sub, sub_name);
            }
            for (std::size_t n = 0; n < std::size(PICTURE_TAGS); ++n) {
                auto* slot = entry.tag == PICTURE_TAGS[n].offsets   ? &offsets[n]
                             : entry.tag == PICTURE_TAGS[n].lengths ? &lengths[n]
                                                                    : nullptr;
                // There is one slot for each tag, so a second entry would displace the first and
                // its picture would go unmeasured.
                if (slot && *slot) {
                    fail(where + " holds entry " + hex_tag(entry.tag) + " twice");
                    return std::nullopt;
                }
                if (slot)
                    *slot = entry;
            }
        }
        // Only after the loop, when both entries of a pair have been seen, whichever came first.
        for (std::size_t n = 0; n < std::size(PICTURE_TAGS); ++n)
            if (!reach_picture(PICTURE_TAGS[n], offsets[n], lengths[n], where))
                return std::nullopt;
        return *tiff_.read(std::size_t{offset} + 2 + std::size_t{*count} * 12, 4);
    }

    // Held by reference, so the reader must outlive the walk.
    const TiffReader& tiff_;
    // The IFDs read, by offset and name.
    std::vector<std::pair<std::uint32_t, std::string>> seen_;
    std::size_t end_ = 0;
    std::string damage_;
};

}  // namespace

ExifLayout read_exif_layout(std::span<const std::uint8_t> tiff)
{
    ExifLayout layout;
    const auto reader = TiffReader::open(tiff);
    if (!reader) {
        layout.damage = "it does not start with a TIFF header";
        return layout;
    }
    LayoutWalk walk(*reader);
    // Cannot fail, as open() has already required 8 bytes; the same holds for the read of IFD0's
    // offset.
    walk.reach(0, 8, [] { return std::string("the header"); });
    const std::uint32_t ifd0 = *reader->read(4, 4);
    if (ifd0 == 0) {
        layout.damage = "it has no IFD0";
        return layout;
    }
    const auto link = walk.read_tree(ifd0, "IFD0");
    if (!link) {
        layout.damage = walk.damage();
        return layout;
    }
    // Taken before the chain is followed, so nothing that only IFD1 leads to is in it.
    const std::size_t end_of_ifd0 = walk.end();
    // IFD0 was read whole: its entry count and link lie within the block.
    layout.ifd1_link = std::size_t{ifd0} + 2 + std::size_t{*reader->read(ifd0, 2)} * 12;
    bool ifd1_is_last = false;
    std::uint32_t next = *link;
    // Ends even on a looping chain, since read_tree reports a repeated offset as damage.
    for (int index = 1; next != 0; ++index) {
        const auto following = walk.read_tree(next, "IFD" + std::to_string(index));
        if (!following) {
            layout.damage = walk.damage();
            return layout;
        }
        // Unlinking IFD1 would also lose any IFD chained after it, so it must be the last.
        if (index == 1)
            ifd1_is_last = *following == 0;
        next = *following;
    }
    layout.end = walk.end();
    if (*link != 0 && ifd1_is_last)
        layout.end_without_thumbnail = end_of_ifd0;
    return layout;
}

FittedExif fit_exif_block(std::span<const std::uint8_t> tiff, std::size_t limit)
{
    FittedExif fitted;
    // A block within the limit is not parsed, so damage in it goes unreported.
    if (tiff.size() <= limit) {
        fitted.tiff.assign(tiff.begin(), tiff.end());
        return fitted;
    }
    const ExifLayout layout = read_exif_layout(tiff);
    if (!layout.damage.empty()) {
        fitted.damage = layout.damage;
        fitted.tiff.assign(tiff.begin(), tiff.end());
    } else if (layout.end <= limit) {
        // Offsets count from the block's start, so cutting the tail shifts none of them.
        fitted.tiff.assign(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(layout.end));
    } else if (layout.end_without_thumbnail && *layout.end_without_thumbnail <= limit) {
        fitted.tiff.assign(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(*layout.end_without_thumbnail));
        // The link lies within the part kept, as IFD0 was reached whole. Zero ends the chain
        // there, so no reader follows it past the cut.
        write_tiff_integer(fitted.tiff, tiff[0] == 'M', layout.ifd1_link, 4, 0);
        fitted.thumbnail_left_out = true;
    } else {
        fitted.tiff.assign(tiff.begin(), tiff.end());
    }
    return fitted;
}

}  // namespace conversion
