#pragma once

#include "rgb_pixels.h"
#include "yuv420_image.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace conversion {

// What the conversion needs of one file format: the picture's size, pixel
// mode and metadata from its structure, and the pixels once decoded.
class ImageReader {
public:
    virtual ~ImageReader() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // "RGB" exactly for three 8-bit channels and nothing else.
    virtual std::string mode() const = 0;
    // The Exif TIFF block for the JPEG (empty when the file has none).
    virtual const std::vector<std::uint8_t>& exif() const = 0;
    // The XMP packet for the JPEG (empty when the file has none).
    virtual const std::vector<std::uint8_t>& xmp() const = 0;
    // The raw ICC profile (empty when the file has none).
    virtual const std::vector<std::uint8_t>& icc_profile() const = 0;
    // How many pictures the file holds side by side (a burst, a collection, a
    // stereo pair); only the primary one is converted.
    virtual int top_level_images() const { return 1; }
    // The picture as it is meant to be seen, in 8-bit RGB. Throws
    // ConversionError, or ConversionStopped once `stop` is requested.
    virtual RgbPixels decode_rgb(const std::stop_token& stop) const = 0;
    // The picture as it is meant to be seen, already in JPEG's YCbCr 4:2:0,
    // where the reader can decode it so; otherwise nothing, with the reason
    // in `why_not`, and decode_rgb() is the way. Throws ConversionStopped.
    virtual std::optional<Yuv420Image> decode_yuv420(const std::stop_token& /*stop*/, std::string& why_not) const
    {
        why_not = "the file is not HEIF";
        return std::nullopt;
    }
};

}  // namespace conversion
