#pragma once

// A small reader of what libheif 1.15 does not expose of a HEIF file's
// structure: each item's type, where its bytes lie, its image references and
// properties, and a grid's or an overlay's declared canvas. It reads only the
// file's top-level "meta" box and the items' bytes; every length and count is
// checked against the bytes that hold it, and nothing in the file is trusted
// to size an allocation.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace conversion {

// A structure this reader does not accept: damaged, beyond its limits, or a
// form it does not know. The message says which.
class HeifStructureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr std::uint32_t fourcc(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// "hvc1" for the four-character code, with unprintable bytes as '?'.
std::string fourcc_text(std::uint32_t code);

struct HeifExtent {
    std::uint64_t offset = 0;
    // 0: to the end of the file (or of the idat box).
    std::uint64_t length = 0;
};

// A clean aperture (clap) as its rational numbers; offsets are signed.
struct CleanAperture {
    std::uint32_t width_n = 0, width_d = 0;
    std::uint32_t height_n = 0, height_d = 0;
    std::int32_t horizontal_offset_n = 0;
    std::uint32_t horizontal_offset_d = 0;
    std::int32_t vertical_offset_n = 0;
    std::uint32_t vertical_offset_d = 0;
};

struct ImageSpatialExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The properties of one item that this program looks at. A property box of
// another type is listed by type only.
struct HeifItemProperties {
    std::optional<ImageSpatialExtent> ispe;
    // The hvcC box's payload (decoder configuration and parameter sets); a
    // view into the file's bytes.
    std::span<const std::uint8_t> hvcc;
    bool has_hvcc = false;
    // irot: counter-clockwise quarter turns, 0 to 3.
    int rotation = 0;
    // imir: 0 mirrors about the vertical axis (left and right swap), 1 about
    // the horizontal axis (top and bottom swap).
    std::optional<int> mirror_axis;
    std::optional<CleanAperture> clap;
    // auxC: what an auxiliary image is ("urn:mpeg:hevc:2015:auxid:1" for
    // alpha, a vendor's URN for a gain map); empty without one.
    std::string auxiliary_type;
    // pixi: bits per channel.
    std::vector<int> bits_per_channel;
    // The colour descriptions ("colr"): "nclx", or "prof" for an ICC profile
    // of either type.
    std::vector<std::uint32_t> colour_kinds;
    // Every associated property's type, in association order (transforms
    // apply in this order).
    std::vector<std::uint32_t> types;
    // Types of associated properties marked essential that this reader does
    // not know.
    std::vector<std::uint32_t> unknown_essential;
};

struct HeifItem {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    bool hidden = false;
    // A "mime" item's content type ("application/rdf+xml" for XMP).
    std::string content_type;
    bool has_location = false;
    // 0: extents are file offsets; 1: offsets into the idat box; 2 (item
    // offsets) is not read.
    int construction_method = 0;
    std::uint64_t base_offset = 0;
    std::vector<HeifExtent> extents;
    // The items this one is derived from ("dimg"), in reference order: a
    // grid's tiles row by row.
    std::vector<std::uint32_t> derived_from;
    HeifItemProperties properties;
};

// One entry of the "iref" box: `from` refers to the items `to`, in the way
// `type` says ("dimg", "auxl", "cdsc", "thmb", ...).
struct ItemReference {
    std::uint32_t type = 0;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
    // Where the entry's four-character type lies in the file.
    std::size_t type_offset = 0;
};

// The layout that a "grid" item's data declares.
struct ImageGrid {
    int rows = 0;
    int columns = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
};

class HeifItems {
public:
    // Reads the top-level "meta" box of a whole HEIF file. `file` must outlive
    // the result, which keeps views into it. Throws HeifStructureError.
    static HeifItems read(std::span<const std::uint8_t> file);

    std::uint32_t primary_id() const { return primary_id_; }
    // nullptr when the file has no item of that id.
    const HeifItem* find(std::uint32_t id) const;
    const std::vector<HeifItem>& items() const { return items_; }
    // Every "iref" entry, in file order.
    const std::vector<ItemReference>& references() const { return references_; }
    std::size_t file_size() const { return file_.size(); }

    // The item's bytes, its extents joined in order. Throws
    // HeifStructureError for a location outside the file or a construction
    // method other than 0 or 1, or when the item is larger than `max_size`.
    std::vector<std::uint8_t> item_data(const HeifItem& item, std::size_t max_size) const;

private:
    std::span<const std::uint8_t> file_;
    std::span<const std::uint8_t> idat_;
    std::uint32_t primary_id_ = 0;
    std::vector<HeifItem> items_;
    std::vector<ItemReference> references_;

    friend class HeifItemsParser;
};

// Parse the data of a "grid" item, and the canvas size of an "iovl" item.
// Throw HeifStructureError.
ImageGrid parse_image_grid(std::span<const std::uint8_t> data);
ImageSpatialExtent parse_overlay_canvas(std::span<const std::uint8_t> data);

}  // namespace conversion
