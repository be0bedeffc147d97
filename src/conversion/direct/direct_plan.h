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

// What the decoder reading a plan's tiles takes: the 4:2:0 picture, or
// only its luma (a grey picture, whose chroma, where coded, carries nothing).
enum class CodedSamples { yuv420_8bit, luma_8bit };

// The tiles of `image`, a single HEVC picture or a grid of them, on its
// canvas before any turn or crop: the plan's mapping shows that canvas as it
// is. Nothing, with the reason in `why_not`, where its pictures are not
// `samples` or its structure is not one the plan takes.
std::optional<DirectPlan> plan_tiles(const HeifItems& items, const HeifItem& image, CodedSamples samples,
                                     std::string& why_not);

// The plan for the primary image `primary_id`, or nothing with the reason in
// `why_not` when the image is not one the direct path takes. `handle` is
// libheif's view of the same image; the plan must agree with it in size,
// bit depth, chroma and alpha.
std::optional<DirectPlan> plan_direct_path(const HeifItems& items, std::uint32_t primary_id,
                                           const heif_image_handle* handle, std::string& why_not);

}  // namespace conversion
