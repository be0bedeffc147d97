/*
 * Picks the reader from a file's bytes, asking the JPEG check before the HEIF one, and refuses
 * with a ConversionError what neither recognises.
 */
#include "conversion/open_image_reader.h"

#include "conversion/conversion_error.h"
#include "conversion/heif/heif_reader.h"
#include "conversion/jpeg/jpeg_reader.h"

#include <string>

namespace conversion {

std::unique_ptr<ImageReader> open_image_reader(std::vector<std::uint8_t> bytes)
{
    if (bytes.empty())
        throw ConversionError("the file is empty");
    if (looks_like_jpeg(bytes))
        return std::make_unique<JpegReader>(std::move(bytes));
    if (looks_like_heif(bytes))
        return std::make_unique<HeifReader>(std::move(bytes));
    // libheif still has its say, for the detail of what it found.
    try {
        // Built for the message of its exception alone; should it open the bytes after all, they
        // are still refused below.
        HeifReader reader(std::move(bytes));
    } catch (const ConversionError& error) {
        throw ConversionError(std::string("not a HEIC, HEIF or JPEG image: ") + error.what());
    }
    throw ConversionError("not a HEIC, HEIF or JPEG image");
}

}  // namespace conversion
