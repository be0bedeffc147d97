#pragma once

#include "conversion/image_reader.h"

#include <cstdint>
#include <span>
#include <string>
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

    // The Exif block and XMP packet as they stand (an XMP packet that is not
    // well-formed is left out).
    const ImageMetadata& metadata() const override { return metadata_; }
    // The images its MPF index lists (a stereo pair, a gain map), or 1.
    int top_level_images() const override { return images_; }
    std::string doubt_about_images() const override { return doubt_about_images_; }
    long long declared_pixels() const override { return static_cast<long long>(width_) * height_; }
    DecodedPicture decode(const std::stop_token& stop) const override;

private:
    std::vector<std::uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    ImageMetadata metadata_;
    int images_ = 1;
    std::string doubt_about_images_;
};

// True when the bytes begin with a JPEG start-of-image marker.
bool looks_like_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace conversion
