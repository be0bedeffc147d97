/*
 * Turns the bytes of a HEIF or JPEG file into an image that is decoded late and can be written as
 * a JPEG. Opening picks a reader by the content, not the file name, and takes the metadata from
 * it. While reader_ is set the pixels are still undecoded, and the size comes from the reader;
 * decoding to RGB fills pixels_ and drops the reader. Saving tries the reader's YUV 4:2:0 planes
 * first and falls back to RGB.
 */
#include "image.h"

#include "conversion_error.h"
#include "exif_block.h"
#include "heif_reader.h"
#include "jpeg_reader.h"
#include "jpeg_writer.h"
#include "output_file.h"
#include "source_bytes.h"
#include "xmp_packet.h"

namespace conversion {

Image Image::open(const std::filesystem::path& path)
{
    return open(read_source_file(path));
}

Image Image::open(SourceFile source)
{
    auto image = from_bytes(std::move(source.bytes));
    image.source_times_ = source.times;
    return image;
}

Image Image::from_bytes(std::vector<std::uint8_t> bytes)
{
    if (bytes.empty())
        throw ConversionError("the file is empty");
    Image image;
    if (looks_like_jpeg(bytes)) {
        image.reader_ = std::make_unique<JpegReader>(std::move(bytes));
    } else if (looks_like_heif(bytes)) {
        image.reader_ = std::make_unique<HeifReader>(std::move(bytes));
    } else {
        // libheif still has its say, for the detail of what it found.
        try {
            HeifReader reader(std::move(bytes));
        } catch (const ConversionError& error) {
            throw ConversionError(std::string("not a HEIC, HEIF or JPEG image: ") + error.what());
        }
        // Reached when HeifReader accepts the bytes after all: what neither check recognised is
        // still refused.
        throw ConversionError("not a HEIC, HEIF or JPEG image");
    }
    // Taken now because the reader is gone once the picture is decoded, while saving still needs
    // the profile and XMP.
    image.mode_ = image.reader_->mode();
    image.images_in_file_ = image.reader_->top_level_images();
    image.exif_ = image.reader_->exif();
    image.xmp_ = image.reader_->xmp();
    image.icc_profile_ = image.reader_->icc_profile();
    return image;
}

int Image::width() const
{
    return reader_ ? reader_->width() : pixels_.width();
}

int Image::height() const
{
    return reader_ ? reader_->height() : pixels_.height();
}

Image Image::convert_to_rgb(const std::stop_token& stop) &&
{
    decode(stop);
    mode_ = "RGB";
    return std::move(*this);
}

void Image::decode(const std::stop_token& stop)
{
    // With no reader left, a repeated call keeps the pixels it has.
    if (!reader_)
        return;
    pixels_ = reader_->decode_rgb(stop);
    // The compressed file is no longer needed; letting it go before the
    // encode keeps the peak memory of large photos down.
    reader_.reset();
}

void Image::save_jpeg(const std::filesystem::path& destination, int quality, std::span<const std::uint8_t> exif,
                      const std::stop_token& stop)
{
    // Both size limits are checked before the decode, so metadata that cannot fit fails before the
    // costly work and before an output is opened.
    if (exif.size() > MAX_JPEG_EXIF_TIFF_SIZE)
        throw ConversionError("the Exif block of " + std::to_string(exif.size()) +
                              " bytes does not fit in a JPEG Exif segment (at most " +
                              std::to_string(MAX_JPEG_EXIF_TIFF_SIZE) + " bytes)");
    if (xmp_.size() > MAX_JPEG_XMP_PACKET_SIZE)
        throw ConversionError("the XMP packet of " + std::to_string(xmp_.size()) +
                              " bytes does not fit in a JPEG XMP segment (at most " +
                              std::to_string(MAX_JPEG_XMP_PACKET_SIZE) + " bytes)");
    // The direct path where the reader has it, else RGB.
    std::optional<Yuv420Image> planes;
    if (reader_) {
        std::string why_not;
        planes = reader_->decode_yuv420(stop, why_not);
        if (planes)
            reader_.reset();
    }
    // The reader is still set when it gave no planes, so this decodes from the same source.
    if (!planes)
        decode(stop);

    OutputFile output(destination);
    if (source_times_)
        output.keep_times(*source_times_);
    const JpegMetadata metadata{exif, icc_profile_, xmp_};
    if (planes)
        write_jpeg(output.stream(), output.temporary_path(), *planes, quality, metadata, stop);
    else
        write_jpeg(output.stream(), output.temporary_path(), pixels_, quality, metadata, stop);
    // Last, so that an exception while writing skips the commit.
    output.commit();
}

}  // namespace conversion
