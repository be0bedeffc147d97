// Feeds arbitrary bytes through the program's own reader of HEIF structure,
// which the direct path and the canvas check rely on: the meta box and its
// items, each item's bytes, grid, overlay and hvcC data, and, where libheif
// reads the file as well, the direct path's plan against libheif's view; and
// the roles of the items beside the photo, with the copy of the file that
// libheif reads where it refuses their references.

#include "conversion/conversion_error.h"
#include "conversion/heif/declared_canvas.h"
#include "conversion/direct/direct_plan.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_items.h"
#include "conversion/hevc/coded_pictures.h"
#include "conversion/hevc/hevc_config.h"
#include "conversion/heif/item_roles.h"
#include "conversion/heif/refused_references.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

// The most one item's bytes may take here; larger ones are refused.
constexpr std::size_t MAX_ITEM = 1 << 20;

void read_item(const conversion::HeifItems& items, const conversion::HeifItem& item)
{
    using namespace conversion;
    try {
        std::optional<HevcConfig> config;
        if (item.properties.has_hvcc)
            config = parse_hevc_config(item.properties.hvcc);
        if (!item.has_location)
            return;
        const auto data = items.item_data(item, MAX_ITEM);
        if (data.size() > MAX_ITEM)
            __builtin_trap();
        if (config && pictures_in_item(data, config->nal_length_size) < 0)
            __builtin_trap();
        if (item.type == fourcc("grid"))
            parse_image_grid(data);
        else if (item.type == fourcc("iovl"))
            parse_overlay_canvas(data);
    } catch (const HeifStructureError&) {
    }
}

void plan_against_libheif(const std::uint8_t* data, std::size_t size, const conversion::HeifItems& items)
{
    using namespace conversion;
    heif::Context context(heif_context_alloc());
    if (heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code != heif_error_Ok)
        return;
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok)
        return;
    heif::Handle handle(raw_handle);
    heif_item_id primary = 0;
    heif_context_get_primary_image_ID(context.get(), &primary);
    try {
        check_declared_canvas(items, primary);
    } catch (const ConversionError&) {
        return;
    }
    std::string why_not;
    if (const auto plan = plan_direct_path(items, primary, handle.get(), why_not)) {
        // Every tile the plan places starts on the canvas.
        for (const auto& tile : plan->tiles)
            if (tile.x < 0 || tile.y < 0 || tile.x >= plan->canvas_width || tile.y >= plan->canvas_height)
                __builtin_trap();
        if (plan->mapping.width() <= 0 || plan->mapping.height() <= 0)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<conversion::HeifItems> items;
    try {
        items = conversion::HeifItems::read({data, size});
    } catch (const conversion::HeifStructureError&) {
        return 0;
    }
    for (const auto& item : items->items())
        read_item(*items, item);
    const std::uint32_t primary = items->primary_id();
    if (conversion::photos_in_file(*items, primary) < 1)
        __builtin_trap();
    (void)conversion::items_describing(*items, primary);
    // The copy libheif would be handed differs only in the letters of
    // reference types.
    if (const auto copy = conversion::copy_without_refused_references({data, size}, *items, primary)) {
        if (copy->size() != size)
            __builtin_trap();
        for (std::size_t i = 0; i < size; ++i)
            if ((*copy)[i] != data[i] && (*copy)[i] != (data[i] & ~0x20))
                __builtin_trap();
    }
    plan_against_libheif(data, size, *items);
    return 0;
}
