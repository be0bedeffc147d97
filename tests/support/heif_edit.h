#pragma once

// An editor of a HEIF file's item structure, for fixtures that libheif's
// encoder cannot write: references between items as phones write them,
// dangling references, and derived items whose data lies in the 'idat' box.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_images {

struct HeifReferenceEntry {
    std::string type;  // "auxl", "cdsc", "thmb", "dimg", or any four characters
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct HeifItemEntry {
    std::uint32_t id = 0;
    std::string type;  // "hvc1", "Exif", "mime", "tmap", ...
    bool hidden = false;
};

// Reads a whole HEIF file (ftyp, meta, mdat, as libheif writes them), lets a
// test change the primary item, the item references and add items stored in
// 'idat', and writes the file back. Throws std::runtime_error on anything it
// does not understand; it never reads outside the bytes it was given.
class HeifEdit {
public:
    explicit HeifEdit(std::vector<std::uint8_t> file);

    std::uint32_t primary_id() const { return primary_id_; }
    void set_primary_id(std::uint32_t id) { primary_id_ = id; }

    const std::vector<HeifItemEntry>& items() const { return items_; }
    // The first item of that type; 0 when there is none.
    std::uint32_t find_item(const std::string& type) const;

    // Every 'iref' entry in file order; edit, add or remove freely.
    std::vector<HeifReferenceEntry>& references() { return references_; }

    // Adds an item (next free id, returned) of `type` whose bytes are stored
    // in the 'idat' box (construction method 1), with no properties.
    std::uint32_t add_item_in_idat(const std::string& type, const std::vector<std::uint8_t>& data,
                                   bool hidden = false);

    // Appends a second copy of the 'meta' child box of that type, as
    // damaged or carelessly edited files hold one; 'idat' also where only
    // this edit's items fill it.
    void duplicate_box(const std::string& type);
    // The 1-based index in 'ipco' of the first property of that type; 0 when
    // there is none.
    std::size_t property_index(const std::string& type) const;
    // Puts a box of `type` with `payload` in the place of the property at
    // `index`, for every item associated with it.
    void replace_property(std::size_t index, const std::string& type, const std::vector<std::uint8_t>& payload);
    // Associates the property at `index` with `item` once more, in its
    // existing 'ipma' entry.
    void associate(std::uint32_t item, std::size_t index);
    // Adds a second 'ipma' entry for `item`, with its first association.
    void list_item_again(std::uint32_t item);
    // Appends a second copy of the 'ipma' box inside 'iprp'.
    void duplicate_ipma();
    // Stores `data` as the item's bytes, in 'idat'.
    void replace_item_data(std::uint32_t item, const std::vector<std::uint8_t>& data);

    // The edited file. Every box not edited stays as it was byte for byte;
    // 'pitm', 'iinf', 'iref', 'iloc' and 'idat' are written anew, and the
    // file-offset extents of data after the 'meta' box move with its size.
    std::vector<std::uint8_t> bytes() const;

private:
    struct Extent {
        std::uint64_t index = 0;
        std::uint64_t offset = 0;  // base offset included
        std::uint64_t length = 0;
    };
    struct Location {
        std::uint32_t id = 0;
        int construction_method = 0;
        std::uint16_t data_reference_index = 0;
        std::vector<Extent> extents;
    };
    // A child box of 'meta', kept as it was unless it is one of those written anew.
    struct MetaChild {
        std::string type;
        std::vector<std::uint8_t> box;
    };

    struct Association {
        bool essential = false;
        std::uint16_t index = 0;
    };
    struct IpmaEntry {
        std::uint32_t item = 0;
        std::vector<Association> associations;
    };
    // The 'iprp' box as read: 'ipco' kept as it is, 'ipma' parsed; written
    // anew when edited.
    void read_iprp();
    void write_iprp();
    std::vector<std::vector<std::uint8_t>> properties_;  // ipco's children, whole
    std::vector<std::uint8_t> ipco_box_;
    std::vector<IpmaEntry> ipma_;
    int ipma_version_ = 0;
    std::uint32_t ipma_flags_ = 0;
    int ipma_copies_ = 1;

    // Where an extent lies once the 'meta' box has grown by `shift` bytes.
    std::uint64_t file_offset(const Location& location, const Extent& extent, std::int64_t shift) const;
    std::vector<std::uint8_t> build_meta(int offset_size, std::int64_t shift) const;

    std::vector<std::uint8_t> file_;
    std::size_t meta_offset_ = 0;
    std::size_t meta_size_ = 0;
    std::vector<std::uint8_t> meta_header_;  // version and flags
    std::vector<MetaChild> children_;

    std::uint32_t primary_id_ = 0;
    std::vector<HeifItemEntry> items_;
    std::vector<std::vector<std::uint8_t>> infe_boxes_;  // one per item, same order
    std::vector<HeifReferenceEntry> references_;
    std::vector<Location> locations_;
    bool has_extent_index_ = false;
    std::vector<std::uint8_t> idat_;
    // Which data reference indexes name this file (0 always does).
    std::vector<bool> self_contained_;
};

}  // namespace test_images
