#include "conversion/heif/item_transforms.h"

#include <cstdint>

namespace conversion {

namespace {

// The clean aperture's rectangle on a picture of `width` x `height`, when
// every edge falls on a whole pixel: libheif versions round fractional edges
// differently, so only whole ones are taken.
bool exact_crop(const CleanAperture& clap, int width, int height, int& left, int& top, int& crop_width,
                int& crop_height)
{
    const auto fits = [](std::uint32_t denominator) { return denominator > 0 && denominator <= 65536; };
    if (!fits(clap.width_d) || !fits(clap.height_d) || !fits(clap.horizontal_offset_d) || !fits(clap.vertical_offset_d))
        return false;
    if (clap.width_n % clap.width_d != 0 || clap.height_n % clap.height_d != 0)
        return false;
    const std::int64_t w = clap.width_n / clap.width_d;
    const std::int64_t h = clap.height_n / clap.height_d;
    // left = offset + (width - 1) / 2 - (crop width - 1) / 2, over the denominator 2 * d.
    const auto edge = [](std::int64_t offset_n, std::int64_t offset_d, std::int64_t size, std::int64_t crop,
                         std::int64_t& result) {
        const std::int64_t numerator = 2 * offset_n + (size - 1) * offset_d - (crop - 1) * offset_d;
        const std::int64_t denominator = 2 * offset_d;
        if (numerator % denominator != 0)
            return false;
        result = numerator / denominator;
        return true;
    };
    std::int64_t l = 0, t = 0;
    if (!edge(clap.horizontal_offset_n, clap.horizontal_offset_d, width, w, l) ||
        !edge(clap.vertical_offset_n, clap.vertical_offset_d, height, h, t))
        return false;
    if (w < 1 || h < 1 || l < 0 || t < 0 || l + w > width || t + h > height)
        return false;
    left = static_cast<int>(l), top = static_cast<int>(t);
    crop_width = static_cast<int>(w), crop_height = static_cast<int>(h);
    return true;
}

}  // namespace

// The item's turns, mirrors and crops applied to a canvas of that size, in
// the order of its properties, as libheif applies them.
std::optional<CanvasMapping> shown_mapping(const HeifItem& item, int canvas_width, int canvas_height,
                                           std::string& why_not)
{
    CanvasMapping mapping(canvas_width, canvas_height);
    int rotations = 0, mirrors = 0, crops = 0;
    for (std::uint32_t type : item.properties.types) {
        if (type == fourcc("irot")) {
            mapping.rotate_ccw(item.properties.rotation);
            ++rotations;
        } else if (type == fourcc("imir")) {
            mapping.mirror(*item.properties.mirror_axis);
            ++mirrors;
        } else if (type == fourcc("clap")) {
            int left = 0, top = 0, width = 0, height = 0;
            if (!exact_crop(*item.properties.clap, mapping.width(), mapping.height(), left, top, width, height)) {
                why_not = "its crop does not fall on whole pixels";
                return std::nullopt;
            }
            mapping.crop(left, top, width, height);
            ++crops;
        }
    }
    if (rotations > 1 || mirrors > 1 || crops > 1) {
        why_not = "it repeats a turn, mirror or crop";
        return std::nullopt;
    }
    return mapping;
}

}  // namespace conversion
