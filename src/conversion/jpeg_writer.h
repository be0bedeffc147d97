#pragma once

#include "rgb_pixels.h"
#include "yuv420_image.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stop_token>

namespace conversion {

struct JpegMetadata {
    // The Exif TIFF block for an APP1 segment; empty for none.
    std::span<const std::uint8_t> exif_tiff;
    // An ICC profile for ICC_PROFILE APP2 segments; empty for none. Only an
    // RGB profile is written: the JPEG's pixels are RGB.
    std::span<const std::uint8_t> icc_profile;
    // An XMP packet for the XMP APP1 segment, after the Exif one; empty for
    // none. It must fit in one segment (MAX_JPEG_XMP_PACKET_SIZE).
    std::span<const std::uint8_t> xmp_packet;
};

// Encodes `pixels` as a baseline JPEG with libjpeg-turbo's defaults at
// `quality` into `file`, which must be open for binary writing; `path` names
// that file in messages. Throws
// ConversionError with libjpeg's message, or with the system's message when a
// write fails, and ConversionStopped when `stop` is requested midway. The
// file then holds a partial stream, which the caller discards.
void write_jpeg(std::FILE* file, const std::filesystem::path& path, const RgbPixels& pixels, int quality,
                const JpegMetadata& metadata, const std::stop_token& stop);

// The same for a picture already in JPEG's YCbCr 4:2:0, handed to libjpeg's
// raw-data input as it is: the same sampling, tables and markers as from
// RGB, without the colour conversion and downsampling.
void write_jpeg(std::FILE* file, const std::filesystem::path& path, const Yuv420Image& planes, int quality,
                const JpegMetadata& metadata, const std::stop_token& stop);

}  // namespace conversion
