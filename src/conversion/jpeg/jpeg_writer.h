#pragma once

#include "conversion/image_reader.h"
#include "conversion/jpeg/grey_jpeg_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stop_token>

namespace conversion {

// The largest ICC profile a JPEG holds: the APP2 segments that carry it are
// numbered in one byte, so at most 255 of them, each with 65,519 bytes of it
// (65,535 less the length field and the "ICC_PROFILE\0" header with its
// sequence number and count).
inline constexpr std::size_t MAX_JPEG_ICC_PROFILE_SIZE = 255 * std::size_t{65519};

// RGB rows made as the writer asks for them (a picture turned into other
// colours on the way, say): top to bottom, at most 16 at a time.
class RgbRowSource {
public:
    virtual ~RgbRowSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Writes the rows [first, first + count), each width * 3 bytes, to
    // `out`, `out_stride` bytes apart; asked for in order, each once. False
    // where they cannot be had: finish() then throws why. Called between
    // libjpeg's calls, so it throws nothing.
    virtual bool rows(int first, int count, std::uint8_t* out, std::size_t out_stride) noexcept = 0;
    // Throws why rows() gave false; else whatever the source still has to
    // say once its last row is out.
    virtual void finish() = 0;
};

// Throws ConversionError when the Exif block or the XMP packet is too large
// for its one JPEG segment, or an RGB ICC profile (the one kind written) for
// its 255: such a file is refused rather than converted without it.
void check_metadata_fits(const ImageMetadata& metadata);

// Makes an Exif block too large for its segment fit where every tag can be
// kept (fit_exif_block): without its bytes that nothing points to, then
// without its thumbnail, which `metadata.left_out` then says. Then checks as
// check_metadata_fits does; a block too large whose structure cannot be read
// fails with the reason.
void fit_metadata(ImageMetadata& metadata);

// Encodes `picture` as a baseline JPEG with libjpeg-turbo's defaults at
// `quality` into `file`, which must be open for binary writing, with the
// metadata after the JFIF header: Exif, XMP, then the ICC profile if it is an
// RGB one (the JPEG's pixels are RGB). Planes already in JPEG's YCbCr 4:2:0
// go to libjpeg's raw-data input as they are: the same sampling, tables and
// markers as from RGB, without the colour conversion and downsampling.
// `path` names the file in messages. Throws ConversionError as
// check_metadata_fits() does, with libjpeg's message, or with the system's
// message when a write fails, and ConversionStopped when `stop` is requested
// midway. The file then holds a partial stream, which the caller discards.
// `extra` segments follow the XMP, before the ICC profile.
void write_jpeg(std::FILE* file, const std::filesystem::path& path, const DecodedPicture& picture, int quality,
                const ImageMetadata& metadata, const std::stop_token& stop, std::span<const AppSegment> extra = {});

// The same for a picture still being decoded: each band of rows is encoded
// as soon as it is done. Throws as bands.finish() does when the decode ends
// early.
void write_jpeg(std::FILE* file, const std::filesystem::path& path, PictureInBands& bands, int quality,
                const ImageMetadata& metadata, const std::stop_token& stop, std::span<const AppSegment> extra = {});

// The same for rows made as they are written; throws as rows.finish() does.
void write_jpeg(std::FILE* file, const std::filesystem::path& path, RgbRowSource& rows, int quality,
                const ImageMetadata& metadata, const std::stop_token& stop, std::span<const AppSegment> extra = {});

}  // namespace conversion
