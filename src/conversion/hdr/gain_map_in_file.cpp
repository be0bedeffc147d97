/*
 * Finds the auxiliary image that is the primary picture's gain map, then looks for its strength in
 * a fixed order: a tmap item, the map's own hdrgm XMP, and for Apple's maps the MakerNote. A tmap
 * item, or a packet with hdrgm values, settles the matter even when it is faulty: the fault is
 * noted in the result and no later source is asked. So a returned gain map may still have no
 * usable strength, and why_unknown then says so.
 */
#include "conversion/hdr/gain_map_in_file.h"

#include "conversion/hdr/apple_maker_note.h"
#include "conversion/hdr/hdrgm_xmp.h"
#include "conversion/hdr/iso_gain_map_metadata.h"
#include "conversion/heif/item_roles.h"

#include <algorithm>
#include <vector>

namespace conversion {

namespace {

// Far more than any gain map metadata takes (62 bytes for one channel).
constexpr std::size_t MAX_METADATA_ITEM = 64 * 1024;

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const HeifItem* gain_map_item(const HeifItems& items, std::uint32_t primary_id)
{
    // An auxl reference runs from the auxiliary image to the picture it belongs to, so the primary
    // is looked for among the targets and the source is the candidate. Other kinds of auxiliary
    // image are linked the same way; the URN tells them apart.
    for (const auto& reference : items.references()) {
        if (reference.type != fourcc("auxl") || !contains(reference.to, primary_id))
            continue;
        const HeifItem* item = items.find(reference.from);
        if (item && (item->properties.auxiliary_type == APPLE_GAIN_MAP_URN ||
                     item->properties.auxiliary_type == SAMSUNG_GAIN_MAP_URN))
            return item;
    }
    return nullptr;
}

const HeifItem* tone_map_item(const HeifItems& items, std::uint32_t primary_id)
{
    for (const auto& item : items.items())
        if (item.type == fourcc("tmap") && contains(item.derived_from, primary_id))
            return &item;
    return nullptr;
}

// The tmap item's payload: a version byte, then ISO 21496-1's metadata.
void read_tone_map(const HeifItems& items, const HeifItem& item, GainMapInFile& found)
{
    try {
        const auto data = items.item_data(item, MAX_METADATA_ITEM);
        // The emptiness test must come first, since front() needs an element; the version byte is
        // then cut off because the parser expects the metadata alone.
        if (data.empty() || data.front() != 0)
            throw GainMapMetadataError("the 'tmap' item is of an unknown version");
        found.parameters = parse_iso_gain_map_metadata(std::span(data).subspan(1));
    } catch (const HeifStructureError& error) {
        // The errors stop here and become a note, so an unreadable item does not reach the caller
        // as an exception.
        found.why_unknown = "HDR left out: its strength cannot be read";
        found.fault = error.what();
    } catch (const GainMapMetadataError& error) {
        found.why_unknown = "HDR left out: its strength cannot be read";
        found.fault = error.what();
    }
}

// The hdrgm XMP that describes the gain map item itself.
bool read_gain_map_xmp(const HeifItems& items, const HeifItem& gain_map, GainMapInFile& found)
{
    // True tells the caller to stop looking, either with parameters or with a recorded fault;
    // false means that no packet had anything to say about the gain map.
    for (const HeifItem* item : items_describing(items, gain_map.id)) {
        if (item->type != fourcc("mime") || item->content_type != "application/rdf+xml")
            continue;
        std::vector<std::uint8_t> packet;
        try {
            packet = items.item_data(*item, MAX_METADATA_ITEM);
        } catch (const HeifStructureError& error) {
            found.why_unknown = "HDR left out: its strength cannot be read";
            found.fault = error.what();
            return true;
        }
        HdrgmReading reading = read_hdrgm_parameters(packet);
        if (reading.parameters) {
            found.parameters = reading.parameters;
            return true;
        }
        // A packet with neither parameters nor a problem is ordinary XMP without the needed hdrgm
        // values, and the next one gets its turn.
        if (!reading.problem.empty()) {
            found.why_unknown = "HDR left out: its strength cannot be read";
            found.fault = reading.problem;
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<GainMapInFile> find_gain_map(const HeifItems& items, std::uint32_t primary_id,
                                           std::span<const std::uint8_t> exif_tiff)
{
    const HeifItem* gain_map = gain_map_item(items, primary_id);
    // No result means no gain map at all; one whose strength is unknown is still returned, with
    // its note.
    if (!gain_map)
        return std::nullopt;
    GainMapInFile found;
    found.item_id = gain_map->id;
    if (const HeifItem* tone_map = tone_map_item(items, primary_id)) {
        read_tone_map(items, *tone_map, found);
        return found;
    }
    if (read_gain_map_xmp(items, *gain_map, found))
        return found;
    if (gain_map->properties.auxiliary_type == APPLE_GAIN_MAP_URN) {
        const AppleHdrTags tags = read_apple_hdr_tags(exif_tiff);
        // The formula needs both tags, so one alone counts as no record.
        if (tags.tag33 && tags.tag48) {
            found.apple_headroom = apple_headroom(*tags.tag33, *tags.tag48);
            return found;
        }
    }
    found.why_unknown = "HDR left out: its strength is not recorded";
    return found;
}

}  // namespace conversion
