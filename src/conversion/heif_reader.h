#pragma once

#include "heif_handles.h"
#include "heif_items.h"
#include "image_reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace conversion {

// The primary image of a HEIF file held in memory. Opening reads the file's
// structure and metadata only; decode_rgb() does the decoding.
class HeifReader final : public ImageReader {
public:
    // Takes the file's bytes; they stay alive as long as the reader, since
    // libheif reads them in place. Throws ConversionError with libheif's message.
    explicit HeifReader(std::vector<std::uint8_t> bytes);

    int width() const override;
    int height() const override;
    // "RGB" for three 8-bit channels without alpha; otherwise "L" (grey) or
    // "RGB" with "A" for alpha, and ";16" for more than 8 bits a channel.
    std::string mode() const override;
    // The Exif TIFF block with its Orientation set to 1 (see read_exif).
    const std::vector<std::uint8_t>& exif() const override { return exif_; }
    // The XMP packet with its tiff:Orientation set to 1, for the same reason.
    const std::vector<std::uint8_t>& xmp() const override { return xmp_; }
    const std::vector<std::uint8_t>& icc_profile() const override { return icc_profile_; }
    // libheif's count of top-level images: thumbnails, alpha and depth maps
    // and the tiles of a grid are not among them.
    int top_level_images() const override;

    // Decodes the primary image to 8-bit interleaved RGB with the file's
    // rotation, mirroring and crop applied; alpha is dropped and deeper
    // samples are scaled to 8 bits. Throws ConversionError with libheif's
    // message, or ConversionStopped once `stop` is requested.
    RgbPixels decode_rgb(const std::stop_token& stop) const override;
    // The direct path: 8-bit 4:2:0 HEVC in JPEG's colours, decoded by the
    // program itself (see direct_plan.h). Any disagreement with libheif's
    // view, or a decoding failure, gives nothing, and decode_rgb() decodes
    // the file as before.
    std::optional<Yuv420Image> decode_yuv420(const std::stop_token& stop, std::string& why_not) const override;

private:
    void read_items();
    void read_exif();
    void read_xmp();
    void read_icc_profile();

    std::vector<std::uint8_t> bytes_;
    heif::Context context_;
    heif::Handle handle_;
    heif_item_id primary_id_ = 0;
    // The file's items as this program's own reader sees them.
    HeifItems items_;
    std::vector<std::uint8_t> exif_;
    std::vector<std::uint8_t> xmp_;
    std::vector<std::uint8_t> icc_profile_;
};

// True unless the bytes plainly are no HEIF file (libheif's own test of the
// file-type box).
bool looks_like_heif(std::span<const std::uint8_t> bytes);

}  // namespace conversion
