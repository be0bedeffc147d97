/*
 * Finds the HEVC data of a HEIF file's 'hvc1' items in two forms. One gives positions within the
 * file's bytes, so that a caller can alter slices in place; the other gives copied NAL units,
 * parameter sets first, as a decoder takes them. Both read the item list, then split each item's
 * data at its length prefixes, and pass over items that do not split.
 */
#include "coded_slices.h"

#include "conversion/heif/heif_items.h"
#include "conversion/hevc/hevc_config.h"
#include "conversion/hevc/nal_units.h"

#include <span>
#include <stdexcept>
#include <string>

namespace test_images {

std::vector<CodedSlice> coded_slices(const std::vector<std::uint8_t>& file)
{
    using conversion::fourcc;
    const auto items = conversion::HeifItems::read(file);
    std::vector<CodedSlice> slices;
    for (const conversion::HeifItem& item : items.items()) {
        // Method 0 counts offsets from the file's start, and a single extent keeps the item's
        // bytes contiguous, so positions in it are positions in the file.
        if (item.type != fourcc("hvc1") || item.construction_method != 0 || item.extents.size() != 1)
            continue;
        const std::size_t at = item.base_offset + item.extents[0].offset;
        // Subtracting after the first test cannot wrap, whereas adding offset and length could
        // overflow.
        if (at > file.size() || item.extents[0].length > file.size() - at)
            continue;
        const auto units = conversion::split_length_prefixed(
            std::span<const std::uint8_t>(file).subspan(at, item.extents[0].length), 4);
        if (!units)
            continue;
        for (const auto& unit : *units) {
            // The NAL type is bits 1 to 6 of the first byte, and types below 32 are slices: 0x26
            // gives 19 and is kept, 0x40 gives 32, a parameter set, and is skipped.
            if (unit.size() <= 2 || ((unit[0] >> 1) & 0x3f) >= 32)
                continue;
            const auto offset = static_cast<std::size_t>(unit.data() - file.data());
            // A 50-byte unit at offset 100 gives {102, 48, 96}.
            slices.push_back({offset + 2, unit.size() - 2, offset - 4});
        }
    }
    return slices;
}

std::vector<std::vector<std::vector<std::uint8_t>>> coded_pictures(const std::vector<std::uint8_t>& file)
{
    using conversion::fourcc;
    const auto items = conversion::HeifItems::read(file);
    std::vector<std::vector<std::vector<std::uint8_t>>> pictures;
    for (const conversion::HeifItem& item : items.items()) {
        if (item.type != fourcc("hvc1") || item.properties.hvcc.empty())
            continue;
        const auto config = conversion::parse_hevc_config(item.properties.hvcc);
        std::vector<std::vector<std::uint8_t>> units;
        for (const auto& parameter_set : config.parameter_sets)
            units.emplace_back(parameter_set.begin(), parameter_set.end());
        const auto data = items.item_data(item, file.size());
        // Here the prefix size comes from the item's own configuration, not a fixed four bytes.
        const auto split = conversion::split_length_prefixed(data, config.nal_length_size);
        if (!split)
            continue;
        for (const auto& unit : *split)
            units.emplace_back(unit.begin(), unit.end());
        pictures.push_back(std::move(units));
    }
    return pictures;
}

std::vector<std::vector<std::uint8_t>> coded_picture_of(const HeicFixture& fixture)
{
    TempFolder temp;
    write_heic(temp / "in.heic", fixture);
    auto pictures = coded_pictures(read_bytes(temp / "in.heic"));
    if (pictures.size() != 1)
        throw std::runtime_error("the fixture holds " + std::to_string(pictures.size()) + " coded pictures, not one");
    return pictures[0];
}

}  // namespace test_images
