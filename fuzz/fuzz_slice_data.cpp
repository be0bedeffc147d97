// Feeds arbitrary bytes, read as a HEIF file, through the check of each HEVC
// item's slice data: the parameter sets, the slice headers and the walk
// through the coding tree syntax. Whatever the bytes, the check ends with a
// verdict, within the item's bytes.

#include "conversion/heif/heif_items.h"
#include "conversion/hevc/hevc_config.h"
#include "conversion/hevc/nal_units.h"
#include "conversion/hevc_check/slice_data_check.h"

#include <cstdint>
#include <span>
#include <vector>

namespace {

// The most one item's bytes may take here; larger ones are left out.
constexpr std::size_t MAX_ITEM = 1 << 20;

void check_item(const conversion::HeifItems& items, const conversion::HeifItem& item)
{
    using namespace conversion;
    if (item.type != fourcc("hvc1") || !item.properties.has_hvcc || !item.has_location)
        return;
    try {
        const HevcConfig config = parse_hevc_config(item.properties.hvcc);
        const auto data = items.item_data(item, MAX_ITEM);
        const auto units = split_length_prefixed(data, config.nal_length_size);
        if (!units)
            return;
        std::vector<std::span<const std::uint8_t>> picture(config.parameter_sets.begin(), config.parameter_sets.end());
        picture.insert(picture.end(), units->begin(), units->end());
        hevc::check_slice_data(picture);
    } catch (const HeifStructureError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    try {
        const auto items = conversion::HeifItems::read(file);
        for (const auto& item : items.items())
            check_item(items, item);
    } catch (const conversion::HeifStructureError&) {
    }
    return 0;
}
