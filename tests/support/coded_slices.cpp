#include "coded_slices.h"

#include "conversion/heif/heif_items.h"

#include <algorithm>

namespace test_images {

std::vector<CodedSlice> coded_slices(const std::vector<std::uint8_t>& file)
{
    using conversion::fourcc;
    const auto items = conversion::HeifItems::read(file);
    std::vector<CodedSlice> slices;
    for (const conversion::HeifItem& item : items.items()) {
        if (item.type != fourcc("hvc1") || item.construction_method != 0 || item.extents.size() != 1)
            continue;
        std::size_t at = item.base_offset + item.extents[0].offset;
        const std::size_t end = std::min(file.size(), at + item.extents[0].length);
        while (at + 6 <= end) {
            const std::size_t length =
                std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 | file[at + 2] << 8 | file[at + 3];
            const int nal_type = (file[at + 4] >> 1) & 0x3f;
            if (nal_type < 32 && length > 2 && at + 4 + length <= end)
                slices.push_back({at + 6, length - 2, at});
            at += 4 + length;
        }
    }
    return slices;
}

}  // namespace test_images
