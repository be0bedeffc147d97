#pragma once

#include "conversion/heif/canvas_mapping.h"
#include "conversion/heif/heif_items.h"

#include <optional>
#include <string>

namespace conversion {

// The item's turns (irot), mirrors (imir) and crops (clap) applied to a
// canvas of that size, in the order of its properties, as libheif 1.15
// applies them; nothing, with the reason in `why_not`, for a crop whose
// edges do not fall on whole pixels or a transform given twice.
std::optional<CanvasMapping> shown_mapping(const HeifItem& item, int canvas_width, int canvas_height,
                                           std::string& why_not);

}  // namespace conversion
