#pragma once

#include "image_reader.h"

#include <cstdint>
#include <span>
#include <vector>

namespace conversion {

// A JPEG file held in memory: phones and web exports sometimes save JPEG
// content under a .heic name. Its pixels are decoded as stored and its Exif
// block is kept unchanged, Orientation included, since in a JPEG that tag is
// what turns the picture for viewers.
class JpegReader final : public ImageReader {
public:
    // Reads the header and metadata. Throws ConversionError with libjpeg's message.
    explicit JpegReader(std::vector<std::uint8_t> bytes);

    int width() const override { return width_; }
    int height() const override { return height_; }
    std::string mode() const override;
    const std::vector<std::uint8_t>& exif() const override { return exif_; }
    // The XMP packet, unchanged like the Exif block.
    const std::vector<std::uint8_t>& xmp() const override { return xmp_; }
    const std::vector<std::uint8_t>& icc_profile() const override { return icc_profile_; }
    RgbPixels decode_rgb(const std::stop_token& stop) const override;

private:
    std::vector<std::uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    int components_ = 0;
    std::vector<std::uint8_t> exif_;
    std::vector<std::uint8_t> xmp_;
    std::vector<std::uint8_t> icc_profile_;
};

// True when the bytes begin with a JPEG start-of-image marker.
bool looks_like_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace conversion
