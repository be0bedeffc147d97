#pragma once

#include "file_times.h"
#include "image_reader.h"
#include "rgb_pixels.h"
#include "source_bytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace conversion {

// One picture with its pixel mode and metadata, as the conversion sees it.
// Opening reads the file into memory and closes it at once; the pixels are
// decoded by convert_to_rgb() or, for an image already in "RGB", by save_jpeg().
class Image {
public:
    // Opens the file at `path`; its content chooses the reader: HEIF through
    // libheif, JPEG through libjpeg-turbo. The file's dates go to the JPEG.
    // Throws ConversionError with the system's or the reader's message.
    static Image open(const std::filesystem::path& path);
    // The same for a file already read (see read_source_file).
    static Image open(SourceFile source);
    // The same for a file's content already in memory.
    static Image from_bytes(std::vector<std::uint8_t> bytes);

    int width() const;
    int height() const;
    // "RGB" exactly when the image has three 8-bit channels and nothing else.
    const std::string& mode() const { return mode_; }
    // How many images the file holds; this Image is its primary one.
    int images_in_file() const { return images_in_file_; }

    // This image in "RGB", its metadata kept.
    Image convert_to_rgb(const std::stop_token& stop = {}) &&;

    // The Exif TIFF block for the JPEG; empty when the source has none. For a
    // HEIF source its Orientation says "as stored" (see HeifReader).
    std::span<const std::uint8_t> exif() const { return exif_; }
    // The XMP packet for the JPEG; empty when the source has none. For a HEIF
    // source its tiff:Orientation says "as stored", like the Exif tag.
    std::span<const std::uint8_t> xmp() const { return xmp_; }
    std::span<const std::uint8_t> icc_profile() const { return icc_profile_; }

    // Encodes the image as JPEG at `quality` with `exif` as its Exif segment
    // (none when empty), the image's XMP packet and its ICC profile, into a
    // temporary file that replaces `destination` once complete, with the
    // source file's modification and access times (on Windows its creation
    // time too) when the image was opened from a file. Throws
    // ConversionError, also for an Exif block or XMP packet too large for its
    // segment; nothing is left at `destination` or beside it on failure.
    void save_jpeg(const std::filesystem::path& destination, int quality, std::span<const std::uint8_t> exif,
                   const std::stop_token& stop = {});

private:
    Image() = default;
    void decode(const std::stop_token& stop);

    std::unique_ptr<ImageReader> reader_;
    RgbPixels pixels_;
    std::string mode_;
    int images_in_file_ = 1;
    std::vector<std::uint8_t> exif_;
    std::vector<std::uint8_t> xmp_;
    std::vector<std::uint8_t> icc_profile_;
    std::optional<FileTimes> source_times_;
};

}  // namespace conversion
