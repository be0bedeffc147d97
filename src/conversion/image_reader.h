#pragma once

// What the conversion needs of a file format: its metadata and its primary
// picture, decoded within a size limit, in a form the JPEG writer takes.

#include "conversion/hdr/gain_map_parameters.h"
#include "conversion/heif/canvas_mapping.h"
#include "conversion/heif/heif_library.h"
#include "conversion/direct/yuv420_image.h"
#include "conversion/pixel_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace conversion {

// The largest picture decoded. It bounds what a damaged or hostile header can
// make a decoder allocate (libheif alone allows 32768 x 32768, several GB once
// decoded), while 200-megapixel phone photos stay inside.
inline constexpr long long MAX_IMAGE_PIXELS = 16384LL * 16384LL;
// The widest and tallest picture: what a JPEG holds (libjpeg's
// JPEG_MAX_DIMENSION). It bounds the padding of a picture's rows, which a
// picture of one row and millions of columns would make gigabytes.
inline constexpr int MAX_IMAGE_SIDE = 65500;

// Throws ConversionError when a picture of that size is not to be decoded.
void check_image_size(int width, int height);

// A decoded picture as three 8-bit channels per pixel, interleaved R, G, B,
// row after row `stride` bytes apart. It owns its memory: either the plane of
// a libheif image (no copy) or a buffer of its own.
class RgbPixels {
public:
    RgbPixels() = default;
    // Takes the interleaved RGB plane of a decoded libheif image.
    explicit RgbPixels(heif::DecodedImage image);
    RgbPixels(int width, int height, std::vector<std::uint8_t> buffer);
    // Rows of width * 3 bytes, one after the other, in `memory`.
    RgbPixels(int width, int height, std::unique_ptr<PixelMemory> memory);

    // The memory the rows live in where it was handed over; null where they
    // are libheif's or the picture's own.
    const PixelMemory* memory() const { return memory_.get(); }

    // The picture as shown: the canvas's size, or the turned one.
    int width() const { return shown_ ? shown_->width() : width_; }
    int height() const { return shown_ ? shown_->height() : height_; }
    // A row of the canvas, which is the picture as shown unless turned().
    const std::uint8_t* canvas_row(int y) const { return data_ + static_cast<std::size_t>(y) * stride_; }

    // Shows the canvas turned and mirrored as `mapping` says (no crop): its
    // rows are then read through copy_rows(), so that no turned copy of a
    // large picture is ever made.
    void show_through(const CanvasMapping& mapping) { shown_ = mapping; }
    bool turned() const { return shown_.has_value(); }
    // Copies the shown rows [first, first + count) to `out`, `out_stride`
    // bytes apart.
    void copy_rows(int first, int count, std::uint8_t* out, std::size_t out_stride) const;

private:
    heif::DecodedImage heif_image_;
    std::vector<std::uint8_t> buffer_;
    std::unique_ptr<PixelMemory> memory_;
    const std::uint8_t* data_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    std::optional<CanvasMapping> shown_;
};

// The primary picture as it is meant to be seen, turned, mirrored and
// cropped: already in JPEG's YCbCr 4:2:0 where the reader could decode it
// so, else in RGB.
using DecodedPicture = std::variant<Yuv420Image, RgbPixels>;

// Something of the file the JPEG goes without, which keeps the original.
struct LeftOut {
    // What, as the log line says it: "XMP damaged, left out".
    std::string what;
    // Why, in the words of the library that found it.
    std::string why;
};

// The colours a picture's nclx colour box describes, by ITU-T H.273's code
// points.
struct NclxColours {
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    bool full_range = true;
};

// The metadata that goes into the JPEG; each is empty when the file has none.
struct ImageMetadata {
    // The Exif TIFF block.
    std::vector<std::uint8_t> exif;
    // The XMP packet.
    std::vector<std::uint8_t> xmp;
    // The raw ICC profile.
    std::vector<std::uint8_t> icc_profile;
    // The colour description where the file gives one and no ICC profile:
    // the JPEG does not carry it, but colours converted to sRGB start from it.
    std::optional<NclxColours> nclx;
    // What of the file's metadata cannot be carried as it is, and so is not.
    std::vector<LeftOut> left_out;
};

// A photo's HDR gain map as the JPEG carries it: one byte a pixel, row after
// row, turned, mirrored and cropped as the photo is, at its own scale; with
// how strongly it brightens.
struct GainMapPicture {
    int width = 0;
    int height = 0;
    // The pixels lie in its first width * height bytes (new_pixel_memory:
    // in a decoder process, memory the program maps too).
    std::unique_ptr<PixelMemory> memory;
    GainMapParameters parameters;

    std::span<const std::uint8_t> pixels() const
    {
        if (!memory)
            return {};
        return {memory->data(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height)};
    }
};

// A 4:2:0 picture that other threads are still decoding, for a writer that
// encodes each band of rows as soon as it is done, while the rest decodes.
class PictureInBands {
public:
    virtual ~PictureInBands() = default;
    // The picture; its rows are only read once wait_for_rows() said so.
    virtual const Yuv420Image& picture() const = 0;
    // Where set, picture() is the picture as decoded, and the photo is it
    // turned, mirrored and cropped as this mapping says (4:2:0 chroma blocks
    // kept): the writer turns it band by band, so that no turned copy of
    // the whole picture is made.
    virtual const CanvasMapping* shown() const { return nullptr; }
    // Blocks until the first `rows` luma rows and their chroma rows are
    // final, their padding on the right too (and below the picture once
    // `rows` is its height). False when the decode ended without them:
    // finish() then says why. For one reading thread.
    virtual bool wait_for_rows(int rows) noexcept = 0;
    // Waits for the decode to end. Throws ConversionStopped once a stop was
    // requested, DamagedImageData where the image data is damaged (no other
    // way of decoding is tried then), or BandedDecodeFailed.
    virtual void finish() = 0;
};

// The decode in bands failed partway, for a reason another way of decoding
// may not have (libavcodec refused a tile, or a tile is not what the file
// declares): ImageReader::decode_fallback() is then the way.
class BandedDecodeFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One file format's reader. Opening reads the file's structure and metadata;
// decode() does the decoding.
class ImageReader {
public:
    virtual ~ImageReader() = default;

    virtual const ImageMetadata& metadata() const = 0;
    // How many pictures the file holds side by side (a burst, a collection, a
    // stereo pair); only the primary one is converted.
    virtual int top_level_images() const { return 1; }
    // Why the file may hold more pictures than top_level_images() says (its
    // index of them is damaged); empty when the count is sure.
    virtual std::string doubt_about_images() const { return {}; }
    // The pixels of the primary picture as the file declares it, which bound
    // the work of decoding it.
    virtual long long declared_pixels() const = 0;
    // Throws ConversionError with the decoder's message, or ConversionStopped
    // once `stop` is requested.
    virtual DecodedPicture decode(const std::stop_token& stop) const = 0;
    // Starts decoding on other threads where the reader can hand the picture
    // out band by band, so that its JPEG is written while the rest decodes;
    // nullptr where it cannot, and decode() is the way.
    virtual std::unique_ptr<PictureInBands> start_decode_in_bands(const std::stop_token&) const { return nullptr; }
    // The picture without bands, where the reader started none or they
    // failed: the way the bands would have taken is not tried again.
    virtual DecodedPicture decode_fallback(const std::stop_token& stop) const { return decode(stop); }
    // Whether the photo has a gain map whose strength the file records, so
    // that decode_gain_map() is worth its time.
    virtual bool has_gain_map() const { return false; }
    // The gain map; nothing, with the log line's note in `why_not`, where
    // it cannot be had. Throws as decode() does.
    virtual std::optional<GainMapPicture> decode_gain_map(const std::stop_token&, std::string& why_not) const
    {
        why_not = "HDR left out: its format has none";
        return std::nullopt;
    }
};

}  // namespace conversion
