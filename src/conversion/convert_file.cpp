#include "conversion/convert_file.h"

#include "conversion/adjust/downscale.h"
#include "conversion/adjust/shown_rows.h"
#include "conversion/adjust/srgb_rows.h"
#include "conversion/adjust/srgb_transform.h"
#include "conversion/files/file_io.h"
#include "conversion/metadata/exif_block.h"
#include "conversion/hdr/ultra_hdr_container.h"
#include "conversion/hdr/ultra_hdr_parts.h"
#include "conversion/image_reader.h"
#include "conversion/open_image_reader.h"
#include "conversion/jpeg/jpeg_writer.h"
#include "conversion/files/output_file.h"
#include "conversion/memory_in_flight.h"
#ifndef _WIN32
#include "conversion/decoder/child_image_reader.h"
#endif

namespace conversion {

std::filesystem::path output_name(const std::filesystem::path& src_path)
{
    // stem() keeps a name that is only a leading dot and an ending whole.
    auto name = src_path.filename().stem();
    name += ".jpg";
    return name;
}

namespace {

// What a photo's conversion takes at its peak, per declared pixel (measured:
// bench/peak_memory.sh): on the direct path its 4:2:0 picture (1.5 bytes),
// the tiles' decoder frames and the encoder's rows; on the general path the
// decoder's planes, libheif's RGB picture and the JPEG writer's rows.
constexpr long long DIRECT_PATH_BYTES_PER_PIXEL = 4;
constexpr long long GENERAL_PATH_BYTES_PER_PIXEL = 10;

// Writes the JPEG into a temporary file beside `destination` with
// `write_picture(file, path, segments)`, the gain map after it, and puts it
// in place once complete.
template <typename WritePicture>
void write_file(const std::filesystem::path& destination, const std::optional<FileTimes>& times,
                const std::optional<UltraHdrParts>& hdr, WritePicture write_picture)
{
    OutputFile output(destination);
    if (times)
        output.keep_times(*times);
    std::vector<AppSegment> segments;
    if (hdr)
        segments = hdr->primary_segments();
    write_picture(output.stream(), output.temporary_path(), std::span<const AppSegment>(segments));
    if (hdr)
        append_gain_map(output.stream(), output.temporary_path(), hdr->gain_map_jpeg);
    output.commit();
}

template <typename Picture>
void write_output(const std::filesystem::path& destination, const std::optional<FileTimes>& times, Picture& picture,
                  int quality, const ImageMetadata& metadata, const std::optional<UltraHdrParts>& hdr,
                  const std::stop_token& stop)
{
    write_file(destination, times, hdr, [&](std::FILE* file, const std::filesystem::path& path, auto segments) {
        write_jpeg(file, path, picture, quality, metadata, stop, segments);
    });
}

// The gain map, where the JPEG is to carry one; where it cannot, `metadata`
// says the HDR was left out. A gain map whose image data is damaged fails
// the photo, as any damaged image data does.
std::optional<GainMapPicture> decode_hdr(const ImageReader& reader, ImageMetadata& metadata, bool ultra_hdr,
                                         const std::stop_token& stop)
{
    if (!reader.has_gain_map())
        return std::nullopt;
    if (!ultra_hdr) {
        metadata.left_out.push_back({"HDR left out: plain JPEG asked for", ""});
        return std::nullopt;
    }
    std::string why_not;
    auto gain_map = reader.decode_gain_map(stop, why_not);
    if (!gain_map)
        metadata.left_out.push_back({why_not, ""});
    return gain_map;
}

// The gain map's JPEG and what the photo's takes with it; where it cannot
// be carried, `metadata` says why.
std::optional<UltraHdrParts> encode_hdr(const std::optional<GainMapPicture>& gain_map, ImageMetadata& metadata)
{
    if (!gain_map)
        return std::nullopt;
    std::string why_not;
    std::optional<UltraHdrParts> parts = ultra_hdr_parts(*gain_map, metadata.xmp, why_not);
    if (!parts) {
        metadata.left_out.push_back({why_not, ""});
        return std::nullopt;
    }
    metadata.xmp = parts->primary_xmp;
    return parts;
}

// The JPEG of a picture made smaller or turned into sRGB on its way to the
// writer, for a picture decoded whole or still decoding. Works on copies:
// should the decode in bands fail, the fallback starts from the same
// metadata. Returns what the JPEG goes without.
template <typename Picture>
std::vector<LeftOut> write_adjusted(const std::filesystem::path& destination, const std::optional<FileTimes>& times,
                                    Picture& picture, int quality, ImageMetadata metadata,
                                    const std::optional<GainMapPicture>& gain_map, std::optional<UltraHdrParts> hdr,
                                    const Adjustments& adjustments, const SrgbTransform* srgb,
                                    const std::stop_token& stop)
{
    ShownRows rows(picture);
    std::optional<DecodedPicture> smaller;
    if (adjustments.max_size > 0) {
        const PictureSize size = rows.size();
        const PictureSize fitted = fitted_size(size, adjustments.max_size);
        std::optional<GainMapPicture> smaller_gain_map;
        if (fitted != size) {
            smaller = downscale(rows, fitted, stop);
            rows.finish();
            set_pixel_dimensions(metadata.exif, static_cast<std::uint32_t>(fitted.width),
                                 static_cast<std::uint32_t>(fitted.height));
            metadata.left_out.push_back({"resized to " + std::to_string(adjustments.max_size) + " pixels", ""});
            if (gain_map)
                smaller_gain_map =
                    downscale(*gain_map, scaled_alike({gain_map->width, gain_map->height}, size, fitted));
        }
        // Made once the photo's size is known, for the gain map to follow it.
        hdr = encode_hdr(smaller_gain_map ? smaller_gain_map : gain_map, metadata);
    }
    if (srgb) {
        metadata.icc_profile = srgb_profile();
        metadata.left_out.push_back({"converted to sRGB", ""});
    }

    write_file(destination, times, hdr, [&](std::FILE* file, const std::filesystem::path& path, auto segments) {
        if (!srgb) {
            if (smaller)
                write_jpeg(file, path, *smaller, quality, metadata, stop, segments);
            else
                write_jpeg(file, path, picture, quality, metadata, stop, segments);
            return;
        }
        std::optional<ShownRows> smaller_rows;
        if (smaller)
            smaller_rows.emplace(*smaller);
        SrgbRows srgb_rows(smaller_rows ? *smaller_rows : rows, *srgb);
        write_jpeg(file, path, srgb_rows, quality, metadata, stop, segments);
    });
    return metadata.left_out;
}

}  // namespace

std::unique_ptr<ImageReader> open_reader_here(std::vector<std::uint8_t> bytes, const std::stop_token&)
{
    return open_image_reader(std::move(bytes));
}

ConvertedContent convert_bytes(std::vector<std::uint8_t> bytes, const std::filesystem::path& destination, int quality,
                               const std::optional<FileTimes>& times, const std::stop_token& stop, bool ultra_hdr,
                               const OpenReader& open_reader, const Adjustments& adjustments)
{
#ifdef _WIN32
    // No decoder process on Windows yet.
    auto reader = open_reader ? open_reader(std::move(bytes), stop) : open_reader_here(std::move(bytes), stop);
#else
    auto reader =
        open_reader ? open_reader(std::move(bytes), stop) : decoder::open_reader_in_decoder(std::move(bytes), stop);
#endif
    // Photos converted side by side decode only where they fit in memory
    // together.
    const long long pixels = reader->declared_pixels();
    std::optional<MemoryInFlight::Share> memory(memory_in_flight().take(pixels * DIRECT_PATH_BYTES_PER_PIXEL, stop));
    ImageMetadata metadata = reader->metadata();
    fit_metadata(metadata);
    // Decoded and encoded before the photo, so that its pixels are gone
    // before the photo's are decoded; a JPEG made smaller scales its gain
    // map once the photo's size is known.
    std::optional<GainMapPicture> gain_map = decode_hdr(*reader, metadata, ultra_hdr, stop);
    std::optional<UltraHdrParts> hdr;
    if (adjustments.max_size == 0) {
        hdr = encode_hdr(gain_map, metadata);
        gain_map.reset();
    }
    SrgbPlan srgb;
    if (adjustments.srgb) {
        srgb = plan_srgb(metadata);
        if (srgb.left_as_they_are)
            metadata.left_out.push_back(*srgb.left_as_they_are);
    }
    ConvertedContent images{reader->top_level_images(), reader->doubt_about_images(), metadata.left_out};
    const auto write = [&](auto& picture) {
        if (!adjustments.any()) {
            write_output(destination, times, picture, quality, metadata, hdr, stop);
            return;
        }
        images.left_out = write_adjusted(destination, times, picture, quality, metadata, gain_map, hdr, adjustments,
                                         srgb.transform.get(), stop);
    };

    if (auto bands = reader->start_decode_in_bands(stop)) {
        try {
            write(*bands);
            return images;
        } catch (const BandedDecodeFailed&) {
            // The partial JPEG is gone with its temporary file.
        }
    }

    memory.reset();
    memory.emplace(memory_in_flight().take(pixels * GENERAL_PATH_BYTES_PER_PIXEL, stop));
    const DecodedPicture picture = reader->decode_fallback(stop);
    // The compressed file is no longer needed; letting it go before the
    // encode keeps the peak memory of large photos down.
    reader.reset();
    write(picture);
    return images;
}

ConvertedFile convert_file(const std::filesystem::path& src_path, const std::filesystem::path& output_folder,
                           int quality, const std::stop_token& stop, bool ultra_hdr, const OpenReader& open_reader,
                           const Adjustments& adjustments)
{
    SourceFile source = read_source_file(src_path);
    ConvertedFile result;
    result.jpeg = output_folder / output_name(src_path);
    result.source = source.identity;
    result.source_content = content_hash(source.bytes);
    ConvertedContent content = convert_bytes(std::move(source.bytes), result.jpeg, quality, source.times, stop,
                                             ultra_hdr, open_reader, adjustments);
    result.images_in_source = content.images;
    result.doubt_about_images = std::move(content.doubt_about_images);
    result.left_out = std::move(content.left_out);
    return result;
}

}  // namespace conversion
