#pragma once

#include "conversion/hdr/gain_map_in_file.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_items.h"
#include "conversion/image_reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace conversion {

// The primary image of a HEIF file held in memory. Opening reads the file's
// structure and metadata only; decode() does the decoding, through the direct
// path where the picture fits it, else through libheif to RGB.
class HeifReader final : public ImageReader {
public:
    // Takes the file's bytes; they stay alive as long as the reader, since
    // libheif reads them in place. Throws ConversionError with libheif's message.
    explicit HeifReader(std::vector<std::uint8_t> bytes);

    // The Exif TIFF block and the XMP packet have their orientation set to
    // "as stored" (see read_exif).
    const ImageMetadata& metadata() const override { return metadata_; }
    // The photos the file holds (see photos_in_file): thumbnails, auxiliary
    // images, the tiles of a grid and a rendition of the primary image are
    // not among them.
    int top_level_images() const override;
    // The photo's HDR gain map and what records its strength; nothing when
    // the photo has none.
    const std::optional<GainMapInFile>& gain_map() const { return gain_map_; }
    bool has_gain_map() const override { return gain_map_ && (gain_map_->parameters || gain_map_->apple_headroom); }
    // Decodes the gain map through libheif as it is stored (a grid of one
    // gives interleaved RGB with R = G = B in libheif 1.15, which is read as
    // grey) and applies the photo's turns, mirrors and crop at its scale;
    // Apple's own curve becomes ISO 21496-1's (see apple_gain_map.h).
    std::optional<GainMapPicture> decode_gain_map(const std::stop_token& stop, std::string& why_not) const override;
    long long declared_pixels() const override;

    // The direct path where it takes the picture (decode_yuv420), else the
    // general one (decode_rgb).
    DecodedPicture decode(const std::stop_token& stop) const override;
    // The direct path, band by band, where it takes the picture.
    std::unique_ptr<PictureInBands> start_decode_in_bands(const std::stop_token& stop) const override;
    // The general path: start_decode_in_bands() has already tried the
    // direct one.
    DecodedPicture decode_fallback(const std::stop_token& stop) const override { return decode_rgb(stop); }

    // The general path: decodes the primary image through libheif to 8-bit
    // interleaved RGB with the file's rotation, mirroring and crop applied
    // (a turn or mirror without a crop as RgbPixels::turned() pixels);
    // alpha is dropped and deeper samples are scaled to 8 bits. Throws
    // ConversionError with libheif's message, DamagedImageData with
    // libavcodec's, or ConversionStopped once `stop` is requested.
    RgbPixels decode_rgb(const std::stop_token& stop) const;
    // The direct path: 8-bit 4:2:0 HEVC in JPEG's colours, decoded by the
    // program itself (see direct_plan.h). Any disagreement with libheif's
    // view, or a decoding failure, gives nothing, with the reason in
    // `why_not`, and decode_rgb() is the way. Throws ConversionStopped, and
    // DamagedImageData where the data itself is damaged.
    std::optional<Yuv420Image> decode_yuv420(const std::stop_token& stop, std::string& why_not) const;

private:
    // libheif's decode to RGB; without the item's transforms where asked.
    RgbPixels decode_rgb_canvas(const std::stop_token& stop, bool ignore_transformations) const;
    // True where the primary image only turns or mirrors, which the JPEG
    // writer then applies itself.
    bool turns_without_crop() const;

    // Hands the file to libheif, or where libheif refuses it for the
    // references of items beside the photo, a copy without them.
    void open_in_libheif();
    bool libheif_reads_a_copy() const { return !libheif_bytes_.empty(); }
    void read_items();
    // Refuses a coded item of the photo that holds more than one picture:
    // libheif and the direct path could each show another.
    void check_one_picture_per_item() const;
    void read_exif();
    void read_xmp();
    void read_icc_profile();
    void read_nclx();
    void find_gain_map();
    // The photo's Exif and XMP from the file's own items, where libheif
    // cannot hand them out.
    void read_described_metadata();
    void set_exif(std::span<const std::uint8_t> item);
    void set_xmp(std::vector<std::uint8_t> item);

    std::vector<std::uint8_t> bytes_;
    // What libheif reads where it refused `bytes_` (see
    // refused_references.h); empty when it reads `bytes_`.
    std::vector<std::uint8_t> libheif_bytes_;
    heif::Context context_;
    heif::Handle handle_;
    heif_item_id primary_id_ = 0;
    // The file's items as this program's own reader sees them.
    HeifItems items_;
    ImageMetadata metadata_;
    std::optional<GainMapInFile> gain_map_;
    // Whether an XMP packet was read, taken or left out.
    bool xmp_found_ = false;
};

// True unless the bytes plainly are no HEIF file (libheif's own test of the
// file-type box).
bool looks_like_heif(std::span<const std::uint8_t> bytes);

}  // namespace conversion
