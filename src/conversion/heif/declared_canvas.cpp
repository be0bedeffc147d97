#include "conversion/heif/declared_canvas.h"

#include "conversion/conversion_error.h"
#include "conversion/image_reader.h"

#include <string>

namespace conversion {

namespace {

// A grid's or an overlay's data is a few dozen bytes.
constexpr std::size_t MAX_DERIVED_ITEM_DATA = 4096;

std::string size_text(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

void check_declared_canvas(const HeifItems& items, std::uint32_t id)
{
    const HeifItem* item = items.find(id);
    // libheif found this item; a reader that does not cannot check its canvas.
    if (!item)
        throw ConversionError("the file's item structure is damaged: its primary item " + std::to_string(id) +
                              " is not among its items");
    const bool grid = item->type == fourcc("grid");
    if (!grid && item->type != fourcc("iovl"))
        return;
    const std::string kind = grid ? "the image grid" : "the image overlay";

    std::uint32_t width = 0, height = 0;
    try {
        const auto data = items.item_data(*item, MAX_DERIVED_ITEM_DATA);
        if (grid) {
            const auto layout = parse_image_grid(data);
            width = layout.output_width;
            height = layout.output_height;
        } else {
            const auto canvas = parse_overlay_canvas(data);
            width = canvas.width;
            height = canvas.height;
        }
    } catch (const HeifStructureError& error) {
        throw ConversionError(kind + " cannot be read: " + error.what());
    }

    const auto& ispe = item->properties.ispe;
    if (!ispe)
        throw ConversionError(kind + " declares a canvas of " + size_text(width, height) + " pixels but no size");
    // libheif 1.15's own encoder, asked for a quarter turn, writes the grid's
    // size turned and its canvas as stored: a file made that way is sound.
    const bool agrees =
        (ispe->width == width && ispe->height == height) || (ispe->width == height && ispe->height == width);
    if (!agrees)
        throw ConversionError(kind + " declares a canvas of " + size_text(width, height) + " pixels, but its size is " +
                              size_text(ispe->width, ispe->height));
    if (width > static_cast<std::uint32_t>(INT32_MAX) || height > static_cast<std::uint32_t>(INT32_MAX))
        throw ConversionError(kind + " declares a canvas of " + size_text(width, height) + " pixels");
    check_image_size(static_cast<int>(width), static_cast<int>(height));
}

}  // namespace conversion
