#pragma once

#include "conversion/heif/canvas_mapping.h"
#include "conversion/heif/heif_items.h"
#include "conversion/hevc/hevc_config.h"

#include <libheif/heif.h>

#include <optional>
#include <string>
#include <vector>

namespace conversion {

// How the direct path decodes the primary image of a file: the common photo,
// an 8-bit 4:2:0 HEVC picture (single or a grid of tiles) in JPEG's own
// colours (BT.601 matrix, full range), without alpha. Its tiles go straight
// into one 4:2:0 picture that libjpeg encodes as it is.
struct DirectPlan {
    struct Tile {
        const HeifItem* item;
        HevcConfig config;
        // Where the tile starts on the canvas.
        int x;
        int y;
    };
    // The canvas the tiles are decoded onto, before any turn or crop.
    int canvas_width = 0;
    int canvas_height = 0;
    // Every tile has this size; a single image is one tile.
    int tile_width = 0;
    int tile_height = 0;
    std::vector<Tile> tiles;
    CanvasMapping mapping{0, 0};
};

// The plan for the primary image `primary_id`, or nothing with the reason in
// `why_not` when the image is not one the direct path takes. `handle` is
// libheif's view of the same image; the plan must agree with it in size,
// bit depth, chroma and alpha.
std::optional<DirectPlan> plan_direct_path(const HeifItems& items, std::uint32_t primary_id,
                                           const heif_image_handle* handle, std::string& why_not);

}  // namespace conversion
