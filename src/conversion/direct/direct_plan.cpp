/*
 * Decides from a file's structure, before any pixel is decoded, whether its HEVC data can be
 * decoded directly, and lays out the tiles if so. plan_tiles() turns a single picture or a grid
 * into tiles with positions on a canvas, and plan_direct_path() adds the checks of alpha, depth
 * and colour and the mapping from canvas to shown picture. That mapping has to give the size
 * libheif reports, which catches a different reading of the turns and crops. Each refusal returns
 * nullopt and leaves its reason in why_not, so callers can pass a failure on unchanged.
 */
#include "conversion/direct/direct_plan.h"

#include "conversion/heif/heif_library.h"
#include "conversion/heif/item_transforms.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace conversion {

namespace {

// A size that fits an int and a 16384 x 16384 picture.
bool sane_size(std::uint32_t width, std::uint32_t height)
{
    // Checked before the sizes are cast to int. A zero side is refused too.
    return width > 0 && height > 0 && width <= 65535 && height <= 65535;
}

// libheif converts these to RGB with BT.601's coefficients, which are JPEG's.
bool jpeg_matrix(int matrix)
{
    return matrix == heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G ||
           matrix == heif_matrix_coefficients_ITU_R_BT_601_6 || matrix == heif_matrix_coefficients_unspecified;
}

std::optional<DirectPlan> refuse(std::string& why_not, std::string reason)
{
    why_not = std::move(reason);
    return std::nullopt;
}

// The HEVC picture of a single image or of one tile, if the direct path can decode it.
bool read_coded_picture(const HeifItem& item, CodedSamples samples, HevcConfig& config, std::string& why_not)
{
    if (item.type != fourcc("hvc1")) {
        why_not = "it holds a '" + fourcc_text(item.type) + "' picture";
        return false;
    }
    // Both are needed further on: the configuration carries the parameter sets the decoder is fed
    // first, and callers dereference ispe without another check.
    if (!item.properties.has_hvcc || !item.properties.ispe) {
        why_not = "its HEVC picture has no decoder configuration or size";
        return false;
    }
    // HEIF forbids showing an item while ignoring a property marked essential, so one that is not
    // understood rules the picture out.
    if (!item.properties.unknown_essential.empty()) {
        why_not = "its picture has the essential property '" + fourcc_text(item.properties.unknown_essential[0]) + "'";
        return false;
    }
    try {
        config = parse_hevc_config(item.properties.hvcc);
    } catch (const HeifStructureError& error) {
        why_not = error.what();
        return false;
    }
    // With luma_8bit, the chroma format and chroma depth are left unchecked.
    if (samples == CodedSamples::luma_8bit && config.luma_bits != 8) {
        why_not = "its HEVC picture's luma is not 8-bit";
        return false;
    }
    // Chroma format 1 is 4:2:0 in HEVC. The decoded frame is checked again in direct_decoder.cpp,
    // since this is only what the configuration claims.
    if (samples == CodedSamples::yuv420_8bit &&
        (config.chroma_format != 1 || config.luma_bits != 8 || config.chroma_bits != 8)) {
        why_not = "its HEVC picture is not 8-bit 4:2:0";
        return false;
    }
    return true;
}

bool has_transforms(const HeifItemProperties& properties)
{
    return properties.rotation != 0 || properties.mirror_axis || properties.clap;
}

// The item's turns, mirrors and crops, where they keep 4:2:0 chroma
// blocks whole.
std::optional<CanvasMapping> direct_mapping(const HeifItem& item, int canvas_width, int canvas_height,
                                            std::string& why_not)
{
    auto mapping = shown_mapping(item, canvas_width, canvas_height, why_not);
    // A null mapping skips this test and is returned as it is, with the reason from
    // shown_mapping().
    if (mapping && !mapping->keeps_chroma_blocks()) {
        why_not = "its crop or mirror splits the 4:2:0 chroma blocks";
        return std::nullopt;
    }
    return mapping;
}

// libheif's handle reports the size after turns and crops, so it is compared with the mapping's
// output and not with the canvas.
bool fits_handle(const CanvasMapping& mapping, const heif_image_handle* handle)
{
    return mapping.width() == heif_image_handle_get_width(handle) &&
           mapping.height() == heif_image_handle_get_height(handle);
}

}  // namespace

std::optional<DirectPlan> plan_tiles(const HeifItems& items, const HeifItem& image, CodedSamples samples,
                                     std::string& why_not)
{
    // A grid's own properties are tested only here, as read_coded_picture() sees just its tiles.
    if (!image.properties.unknown_essential.empty())
        return refuse(why_not,
                      "it has the essential property '" + fourcc_text(image.properties.unknown_essential[0]) + "'");
    DirectPlan plan;
    if (image.type == fourcc("hvc1")) {
        // A single picture is planned as one tile that fills the canvas, so the decoding needs no
        // separate case for it.
        DirectPlan::Tile tile{&image, {}, 0, 0};
        if (!read_coded_picture(image, samples, tile.config, why_not))
            return std::nullopt;
        const auto& ispe = *image.properties.ispe;
        if (!sane_size(ispe.width, ispe.height))
            return refuse(why_not, "its size is out of range");
        plan.canvas_width = plan.tile_width = static_cast<int>(ispe.width);
        plan.canvas_height = plan.tile_height = static_cast<int>(ispe.height);
        plan.tiles.push_back(std::move(tile));
    } else if (image.type == fourcc("grid")) {
        ImageGrid grid;
        try {
            // The grid item holds only its rows, columns and output size, so the limit of 64 bytes
            // leaves ample room.
            grid = parse_image_grid(items.item_data(image, 64));
        } catch (const HeifStructureError& error) {
            return refuse(why_not, error.what());
        }
        // Tiles are found by their index alone, so the count must match exactly: 6 rows of 8
        // columns need 48 references.
        if (image.derived_from.size() != static_cast<std::size_t>(grid.rows) * grid.columns)
            return refuse(why_not, "its grid has " + std::to_string(image.derived_from.size()) + " tiles for " +
                                       std::to_string(grid.rows) + "x" + std::to_string(grid.columns));
        if (!sane_size(grid.output_width, grid.output_height))
            return refuse(why_not, "its grid size is out of range");
        plan.canvas_width = static_cast<int>(grid.output_width);
        plan.canvas_height = static_cast<int>(grid.output_height);
        for (std::size_t i = 0; i < image.derived_from.size(); ++i) {
            const HeifItem* item = items.find(image.derived_from[i]);
            if (!item)
                return refuse(why_not, "a tile of its grid is missing");
            DirectPlan::Tile tile{item, {}, 0, 0};
            if (!read_coded_picture(*item, samples, tile.config, why_not))
                return std::nullopt;
            // Tiles are placed as decoded, under the one mapping of the whole picture, so a turn
            // or crop of a single tile would be lost.
            if (has_transforms(item->properties))
                return refuse(why_not, "a tile of its grid is turned or cropped");
            const auto& ispe = *item->properties.ispe;
            // The first tile sets the size for all. The others need no range check of their own
            // because they must equal it.
            if (i == 0) {
                if (!sane_size(ispe.width, ispe.height))
                    return refuse(why_not, "its tile size is out of range");
                plan.tile_width = static_cast<int>(ispe.width);
                plan.tile_height = static_cast<int>(ispe.height);
            } else if (static_cast<int>(ispe.width) != plan.tile_width ||
                       static_cast<int>(ispe.height) != plan.tile_height) {
                return refuse(why_not, "the tiles of its grid differ in size");
            }
            // Tiles are listed row by row. With 8 columns of 512 x 512 tiles, index 10 is column 2
            // of row 1, at x 1024 and y 512.
            tile.x = static_cast<int>(i % grid.columns) * plan.tile_width;
            tile.y = static_cast<int>(i / grid.columns) * plan.tile_height;
            plan.tiles.push_back(std::move(tile));
        }
        // The tiles cover the canvas, the last row and column at least in part.
        const auto covers = [](int tiles, int tile, int canvas) {
            // Enough tiles to reach the edge, but none wholly beyond it. For a canvas 4032 wide
            // and tiles of 512, 8 columns pass (4096 and 3584), 7 fall short at 3584, and 9 fail
            // because the first 8 already reach 4096.
            return static_cast<long long>(tiles) * tile >= canvas && static_cast<long long>(tiles - 1) * tile < canvas;
        };
        if (!covers(grid.columns, plan.tile_width, plan.canvas_width) ||
            !covers(grid.rows, plan.tile_height, plan.canvas_height))
            return refuse(why_not, "its tiles do not cover its grid exactly");
        // Chroma goes to half the tile's position, so a second tile starting at an odd place such
        // as 513 could not line up with its luma. A single row or column starts at 0 and may be
        // odd.
        if ((grid.columns > 1 && plan.tile_width % 2 != 0) || (grid.rows > 1 && plan.tile_height % 2 != 0))
            return refuse(why_not, "its tiles have an odd size");
    } else {
        return refuse(why_not, "it is a '" + fourcc_text(image.type) + "' item");
    }

    // The image's own turns, mirrors and crops are not applied here. plan_direct_path() replaces
    // this mapping with one that includes them.
    plan.mapping = CanvasMapping(plan.canvas_width, plan.canvas_height);
    return plan;
}

std::optional<DirectPlan> plan_direct_path(const HeifItems& items, std::uint32_t primary_id,
                                           const heif_image_handle* handle, std::string& why_not)
{
    const HeifItem* primary = items.find(primary_id);
    if (!primary)
        return refuse(why_not, "its primary image is not among its items");
    if (heif_image_handle_has_alpha_channel(handle))
        return refuse(why_not, "it has an alpha plane");
    if (heif_image_handle_get_luma_bits_per_pixel(handle) != 8 ||
        heif_image_handle_get_chroma_bits_per_pixel(handle) != 8)
        return refuse(why_not,
                      "it has " + std::to_string(heif_image_handle_get_luma_bits_per_pixel(handle)) + "-bit samples");
    heif_color_profile_nclx* raw_nclx = nullptr;
    const heif_error nclx_error = heif_image_handle_get_nclx_color_profile(handle, &raw_nclx);
    // libheif 1.15 may hand out a profile along with an error about one of its values.
    const heif::Nclx nclx(raw_nclx);
    // A file without a colour profile passes both branches and goes on. The range and matrix in
    // the decoded frame are still checked later, by check_frame() in direct_decoder.cpp.
    if (nclx_error.code == heif_error_Ok && nclx) {
        const int matrix = nclx->matrix_coefficients;
        const bool full_range = nclx->full_range_flag != 0;
        if (!jpeg_matrix(matrix))
            return refuse(why_not, "its colour matrix is " + std::to_string(matrix));
        if (!full_range)
            return refuse(why_not, "it is limited range");
    } else if (nclx_error.code != heif_error_Color_profile_does_not_exist) {
        return refuse(why_not, std::string("its colour description: ") + nclx_error.message);
    }
    auto plan = plan_tiles(items, *primary, CodedSamples::yuv420_8bit, why_not);
    if (!plan)
        return std::nullopt;

    std::optional<CanvasMapping> mapping = direct_mapping(*primary, plan->canvas_width, plan->canvas_height, why_not);
    // With a quarter turn and an ispe of 3024 x 4032, the mapping gives 4032 x 3024 while libheif
    // reports 3024 x 4032. Swapping the canvas sides makes the two agree. Grids are left out,
    // since their tile positions already follow from the tile size.
    if (mapping && !fits_handle(*mapping, handle) && primary->type == fourcc("hvc1") &&
        primary->properties.rotation % 2 == 1) {
        // libheif 1.15's own writer gives a quarter-turned picture its turned
        // size as ispe: the coded picture has the sides the other way round.
        std::swap(plan->canvas_width, plan->canvas_height);
        // The tile has to follow the canvas, because the decoder declines a frame whose size
        // differs from the tile's. A wrong swap is therefore noticed once the picture is decoded.
        plan->tile_width = plan->canvas_width;
        plan->tile_height = plan->canvas_height;
        mapping = direct_mapping(*primary, plan->canvas_width, plan->canvas_height, why_not);
    }
    if (!mapping)
        return std::nullopt;
    // Covers both the first mapping and the swapped one, so a plan never leaves here with a size
    // other than libheif's.
    if (!fits_handle(*mapping, handle))
        return refuse(why_not, "its size once turned and cropped differs from libheif's");
    plan->mapping = *mapping;
    return plan;
}

}  // namespace conversion
