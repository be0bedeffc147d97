#include "conversion/convert_file.h"

#include "conversion/files/file_io.h"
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

// Writes the JPEG into a temporary file beside `destination` and puts it in
// place once complete.
template <typename Picture>
void write_output(const std::filesystem::path& destination, const std::optional<FileTimes>& times, Picture& picture,
                  int quality, const ImageMetadata& metadata, const std::optional<UltraHdrParts>& hdr,
                  const std::stop_token& stop)
{
    OutputFile output(destination);
    if (times)
        output.keep_times(*times);
    std::vector<AppSegment> segments;
    if (hdr)
        segments = hdr->primary_segments();
    write_jpeg(output.stream(), output.temporary_path(), picture, quality, metadata, stop, segments);
    if (hdr)
        append_gain_map(output.stream(), output.temporary_path(), hdr->gain_map_jpeg);
    output.commit();
}

// The gain map's JPEG and what the photo's takes with it, where it is to be
// carried; where it cannot be, `metadata` says the HDR was left out.
std::optional<UltraHdrParts> prepare_hdr(const ImageReader& reader, ImageMetadata& metadata, bool ultra_hdr,
                                         const std::stop_token& stop)
{
    if (!reader.has_gain_map())
        return std::nullopt;
    if (!ultra_hdr) {
        metadata.left_out.push_back({"HDR left out: plain JPEG asked for", ""});
        return std::nullopt;
    }
    std::string why_not;
    std::optional<UltraHdrParts> parts;
    // Decoded and encoded before the photo, so that its pixels are gone
    // before the photo's are decoded. A gain map whose image data is damaged
    // fails the photo, as any damaged image data does.
    if (const auto gain_map = reader.decode_gain_map(stop, why_not))
        parts = ultra_hdr_parts(*gain_map, metadata.xmp, why_not);
    if (!parts) {
        metadata.left_out.push_back({why_not, ""});
        return std::nullopt;
    }
    metadata.xmp = parts->primary_xmp;
    return parts;
}

}  // namespace

std::unique_ptr<ImageReader> open_reader_here(std::vector<std::uint8_t> bytes, const std::stop_token&)
{
    return open_image_reader(std::move(bytes));
}

ConvertedContent convert_bytes(std::vector<std::uint8_t> bytes, const std::filesystem::path& destination, int quality,
                               const std::optional<FileTimes>& times, const std::stop_token& stop, bool ultra_hdr,
                               const OpenReader& open_reader)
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
    const std::optional<UltraHdrParts> hdr = prepare_hdr(*reader, metadata, ultra_hdr, stop);
    const ConvertedContent images{reader->top_level_images(), reader->doubt_about_images(), metadata.left_out};

    if (auto bands = reader->start_decode_in_bands(stop)) {
        try {
            write_output(destination, times, *bands, quality, metadata, hdr, stop);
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
    write_output(destination, times, picture, quality, metadata, hdr, stop);
    return images;
}

ConvertedFile convert_file(const std::filesystem::path& src_path, const std::filesystem::path& output_folder,
                           int quality, const std::stop_token& stop, bool ultra_hdr, const OpenReader& open_reader)
{
    SourceFile source = read_source_file(src_path);
    ConvertedFile result;
    result.jpeg = output_folder / output_name(src_path);
    result.source = source.identity;
    result.source_content = content_hash(source.bytes);
    ConvertedContent content =
        convert_bytes(std::move(source.bytes), result.jpeg, quality, source.times, stop, ultra_hdr, open_reader);
    result.images_in_source = content.images;
    result.doubt_about_images = std::move(content.doubt_about_images);
    result.left_out = std::move(content.left_out);
    return result;
}

}  // namespace conversion
