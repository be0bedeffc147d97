#pragma once

// A photo with an HDR gain map, as the tests of what carries one make it.

#include "conversion/hdr/gain_map_in_file.h"
#include "heif_edit.h"
#include "iphone_tmap_payload.h"
#include "test_images.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

namespace test_images {

// The fixture's photo (made RGBA) whose grey alpha image is made its gain
// map (Apple's URN), with an iPhone's 'tmap' item where `tmap`; else the
// fixture's Exif may say how strong it is (Apple's MakerNote).
inline void write_hdr_photo(const std::filesystem::path& path, const TempFolder& temp,
                            HeicFixture fixture = {.width = 96, .height = 64}, bool tmap = true)
{
    fixture.kind = PixelKind::rgba8;
    write_heic(temp / "plain.heic", fixture);
    HeifEdit edit(read_bytes(temp / "plain.heic"));
    const std::string_view urn = conversion::APPLE_GAIN_MAP_URN;
    std::vector<std::uint8_t> auxc(4 + urn.size() + 1, 0);
    std::copy(urn.begin(), urn.end(), auxc.begin() + 4);
    edit.replace_property(edit.property_index("auxC"), "auxC", auxc);
    std::uint32_t gain_map = 0;
    for (const auto& entry : edit.references())
        if (entry.type == "auxl")
            gain_map = entry.from;
    if (tmap) {
        std::vector<std::uint8_t> item(IPHONE_ISO_METADATA.size() + 1, 0);
        std::copy(IPHONE_ISO_METADATA.begin(), IPHONE_ISO_METADATA.end(), item.begin() + 1);
        const std::uint32_t tmap = edit.add_item_in_idat("tmap", item);
        edit.references().push_back({"dimg", tmap, {edit.primary_id(), gain_map}});
    }
    write_bytes(path, edit.bytes());
}

}  // namespace test_images
