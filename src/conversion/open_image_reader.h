#pragma once

// The choice between the readers, above both: the interface knows neither.

#include "conversion/image_reader.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace conversion {

// The reader for a file's content: HEIF through libheif, JPEG (phones and web
// exports sometimes save it under a .heic name) through libjpeg-turbo. Throws
// ConversionError with the reader's message.
std::unique_ptr<ImageReader> open_image_reader(std::vector<std::uint8_t> bytes);

}  // namespace conversion
