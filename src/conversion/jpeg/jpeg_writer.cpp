#include "conversion/jpeg/jpeg_writer.h"

#include "conversion/conversion_error.h"
#include "conversion/metadata/exif_block.h"
#include "conversion/metadata/exif_fit.h"
#include "conversion/files/file_io.h"
#include "conversion/jpeg/jpeg_errors.h"
#include "conversion/direct/plane_placement.h"
#include "conversion/metadata/xmp_packet.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <jerror.h>

namespace conversion {

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 256 * 1024;
constexpr int ROWS_PER_BATCH = 16;

// Writes the compressed stream to a FILE through a buffer of its own, keeping
// the system's error number when a write fails.
struct FileDestination {
    jpeg_destination_mgr pub;
    std::FILE* file;
    int write_errno;
    JOCTET* buffer;
};

bool flush_buffer(FileDestination* destination, std::size_t count)
{
    errno = 0;
    if (std::fwrite(destination->buffer, 1, count, destination->file) == count)
        return true;
    destination->write_errno = errno != 0 ? errno : EIO;
    return false;
}

extern "C" void on_init_destination(j_compress_ptr cinfo)
{
    auto* destination = reinterpret_cast<FileDestination*>(cinfo->dest);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = OUTPUT_BUFFER_SIZE;
}

extern "C" boolean on_empty_output_buffer(j_compress_ptr cinfo)
{
    auto* destination = reinterpret_cast<FileDestination*>(cinfo->dest);
    if (!flush_buffer(destination, OUTPUT_BUFFER_SIZE))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = OUTPUT_BUFFER_SIZE;
    return TRUE;
}

extern "C" void on_term_destination(j_compress_ptr cinfo)
{
    auto* destination = reinterpret_cast<FileDestination*>(cinfo->dest);
    if (!flush_buffer(destination, OUTPUT_BUFFER_SIZE - destination->pub.free_in_buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// True for a profile whose colour space (header bytes 16 to 19) is RGB. The
// JPEG's pixels are RGB whatever the source was, and colour-managed readers
// refuse a grey or CMYK profile on them (lcms: "Input profile is not
// operating in proper color space").
bool is_rgb_profile(std::span<const std::uint8_t> profile)
{
    static constexpr std::uint8_t RGB_SPACE[] = {'R', 'G', 'B', ' '};
    return profile.size() >= 20 && std::equal(std::begin(RGB_SPACE), std::end(RGB_SPACE), profile.begin() + 16);
}

void write_app_segment(j_compress_ptr cinfo, int marker, std::string_view identifier,
                       std::span<const std::uint8_t> payload)
{
    jpeg_write_m_header(cinfo, marker, static_cast<unsigned>(identifier.size() + payload.size()));
    for (char byte : identifier)
        jpeg_write_m_byte(cinfo, static_cast<std::uint8_t>(byte));
    for (std::uint8_t byte : payload)
        jpeg_write_m_byte(cinfo, byte);
}

// The metadata segments after the JFIF header: Exif, XMP, then the ICC
// profile, the order in which cameras write them and readers look for them.
// Called after jpeg_start_compress and before the first row; like every
// frame libjpeg may jump out of, these hold no object with a destructor.
void write_metadata_segments(j_compress_ptr cinfo, const ImageMetadata& metadata, const AppSegment* extra,
                             std::size_t extra_count)
{
    if (!metadata.exif.empty())
        write_app_segment(cinfo, JPEG_APP0 + 1, EXIF_IDENTIFIER, metadata.exif);
    if (!metadata.xmp.empty())
        write_app_segment(cinfo, JPEG_APP0 + 1, XMP_IDENTIFIER, metadata.xmp);
    for (std::size_t i = 0; i < extra_count; ++i)
        write_app_segment(cinfo, JPEG_APP0 + extra[i].marker, extra[i].identifier, extra[i].payload);
    if (is_rgb_profile(metadata.icc_profile))
        jpeg_write_icc_profile(cinfo, metadata.icc_profile.data(), static_cast<unsigned>(metadata.icc_profile.size()));
}

struct CompressJob {
    // One of the two is set.
    const RgbPixels* pixels;
    const Yuv420Image* planes;
    // Set where the planes are still being decoded.
    PictureInBands* bands;
    // Room for ROWS_PER_BATCH rows where the pixels are turned.
    std::uint8_t* turned_rows;
    // Set where the planes are shown through a mapping, with a band of
    // 2 * DCTSIZE rows to turn them into, and one for the last rows where
    // they are fewer.
    const CanvasMapping* shown;
    Yuv420Image* band;
    Yuv420Image* last_band;
    int quality;
    const ImageMetadata* metadata;
    const std::stop_token* stop;
    const AppSegment* extra;
    std::size_t extra_count;
};

enum class CompressResult { done, failed, stopped, picture_ended };

bool stop_requested(const CompressJob* job)
{
    return job->stop->stop_requested();
}

// The shown rows [first, first + band rows) of the planes, turned into the
// band that takes them, with its padding filled; calls no libjpeg function.
const Yuv420Image& turn_band(const CompressJob* job, int first)
{
    const CanvasMapping& shown = *job->shown;
    const Yuv420Image& planes = *job->planes;
    Yuv420Image& band = first + job->band->height() <= shown.height() ? *job->band : *job->last_band;
    CanvasMapping luma = shown;
    luma.crop(0, first, shown.width(), band.height());
    CanvasMapping chroma = shown.chroma();
    chroma.crop(0, first / 2, chroma.width(), band.plane_height(1));
    for (int plane = 0; plane < 3; ++plane)
        place_plane(planes.row(plane, 0), static_cast<int>(planes.stride(plane)), 0, 0, planes.plane_width(plane),
                    planes.plane_height(plane), plane == 0 ? luma : chroma, band.row(plane, 0), band.stride(plane));
    band.replicate_edges();
    return band;
}

// Writes the planes 16 luma rows (one row of 4:2:0 blocks) at a time and
// finishes the file. Called from compress() after its setjmp; owns only C
// objects.
CompressResult write_raw_rows(jpeg_compress_struct* cinfo, const CompressJob* job)
{
    JSAMPROW luma[2 * DCTSIZE], blue[DCTSIZE], red[DCTSIZE];
    JSAMPARRAY components[3] = {luma, blue, red};
    // Shown through a mapping, any band may take rows from anywhere.
    if (job->shown && job->bands && !job->bands->wait_for_rows(job->planes->height())) {
        jpeg_destroy_compress(cinfo);
        return CompressResult::picture_ended;
    }
    while (cinfo->next_scanline < cinfo->image_height) {
        if (stop_requested(job)) {
            jpeg_destroy_compress(cinfo);
            return CompressResult::stopped;
        }
        const int first = static_cast<int>(cinfo->next_scanline);
        const int needed = std::min(first + 2 * DCTSIZE, static_cast<int>(cinfo->image_height));
        if (job->bands && !job->shown && !job->bands->wait_for_rows(needed)) {
            jpeg_destroy_compress(cinfo);
            return CompressResult::picture_ended;
        }
        const Yuv420Image& planes = job->shown ? turn_band(job, first) : *job->planes;
        // The rows' first luma row in `planes`: a turned band holds only them.
        const int top = job->shown ? 0 : first;
        for (int i = 0; i < 2 * DCTSIZE; ++i)
            luma[i] = const_cast<JSAMPROW>(planes.row(0, top + i));
        for (int i = 0; i < DCTSIZE; ++i) {
            blue[i] = const_cast<JSAMPROW>(planes.row(1, top / 2 + i));
            red[i] = const_cast<JSAMPROW>(planes.row(2, top / 2 + i));
        }
        jpeg_write_raw_data(cinfo, components, 2 * DCTSIZE);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return CompressResult::done;
}

// Everything between setjmp and the last libjpeg call lives in this one frame,
// and nothing in it has a destructor (see jpeg_errors.h).
CompressResult compress(jpeg_compress_struct* cinfo, jpeg::ErrorManager* errors, FileDestination* destination,
                        const CompressJob* job)
{
    jpeg::install_error_manager(reinterpret_cast<jpeg_common_struct*>(cinfo), errors);
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(cinfo);
        return CompressResult::failed;
    }

    jpeg_create_compress(cinfo);
    destination->pub.init_destination = on_init_destination;
    destination->pub.empty_output_buffer = on_empty_output_buffer;
    destination->pub.term_destination = on_term_destination;
    cinfo->dest = &destination->pub;

    if (job->pixels) {
        cinfo->image_width = static_cast<JDIMENSION>(job->pixels->width());
        cinfo->image_height = static_cast<JDIMENSION>(job->pixels->height());
    } else if (job->shown) {
        cinfo->image_width = static_cast<JDIMENSION>(job->shown->width());
        cinfo->image_height = static_cast<JDIMENSION>(job->shown->height());
    } else {
        cinfo->image_width = static_cast<JDIMENSION>(job->planes->width());
        cinfo->image_height = static_cast<JDIMENSION>(job->planes->height());
    }
    cinfo->input_components = 3;
    cinfo->in_color_space = job->pixels ? JCS_RGB : JCS_YCbCr;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    // The defaults sample luma 2x2 against chroma, which is 4:2:0 as given.
    cinfo->raw_data_in = job->planes ? TRUE : FALSE;
    jpeg_start_compress(cinfo, TRUE);

    write_metadata_segments(cinfo, *job->metadata, job->extra, job->extra_count);

    if (job->planes)
        return write_raw_rows(cinfo, job);

    JSAMPROW rows[ROWS_PER_BATCH];
    while (cinfo->next_scanline < cinfo->image_height) {
        if (stop_requested(job)) {
            jpeg_destroy_compress(cinfo);
            return CompressResult::stopped;
        }
        const JDIMENSION first = cinfo->next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(ROWS_PER_BATCH, cinfo->image_height - first);
        if (job->turned_rows) {
            const std::size_t row_bytes = std::size_t{3} * cinfo->image_width;
            job->pixels->copy_rows(static_cast<int>(first), static_cast<int>(count), job->turned_rows, row_bytes);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = job->turned_rows + i * row_bytes;
        } else {
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = const_cast<JSAMPROW>(job->pixels->canvas_row(static_cast<int>(first + i)));
        }
        jpeg_write_scanlines(cinfo, rows, count);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return CompressResult::done;
}

void run_compress(std::FILE* file, const std::filesystem::path& path, const CompressJob& job)
{
    std::vector<JOCTET> buffer(OUTPUT_BUFFER_SIZE);
    jpeg_compress_struct cinfo{};
    jpeg::ErrorManager errors{};
    FileDestination destination{};
    destination.file = file;
    destination.buffer = buffer.data();

    switch (compress(&cinfo, &errors, &destination, &job)) {
    case CompressResult::done:
        return;
    case CompressResult::stopped:
        throw ConversionStopped();
    case CompressResult::picture_ended:
        job.bands->finish();
        throw ConversionError("the picture's decode ended before its last row");
    case CompressResult::failed:
        if (destination.write_errno != 0)
            throw ConversionError(system_message("cannot write", path, destination.write_errno));
        throw ConversionError(errors.message);
    }
}

std::string exif_too_large(std::size_t size)
{
    return "the Exif block of " + std::to_string(size) + " bytes does not fit in a JPEG Exif segment (at most " +
           std::to_string(MAX_JPEG_EXIF_TIFF_SIZE) + " bytes)";
}

}  // namespace

void check_metadata_fits(const ImageMetadata& metadata)
{
    if (metadata.exif.size() > MAX_JPEG_EXIF_TIFF_SIZE)
        throw ConversionError(exif_too_large(metadata.exif.size()));
    if (metadata.xmp.size() > MAX_JPEG_XMP_PACKET_SIZE)
        throw ConversionError("the XMP packet of " + std::to_string(metadata.xmp.size()) +
                              " bytes does not fit in a JPEG XMP segment (at most " +
                              std::to_string(MAX_JPEG_XMP_PACKET_SIZE) + " bytes)");
    if (is_rgb_profile(metadata.icc_profile) && metadata.icc_profile.size() > MAX_JPEG_ICC_PROFILE_SIZE)
        throw ConversionError("the ICC profile of " + std::to_string(metadata.icc_profile.size()) +
                              " bytes does not fit in 255 JPEG ICC segments (at most " +
                              std::to_string(MAX_JPEG_ICC_PROFILE_SIZE) + " bytes)");
}

void fit_metadata(ImageMetadata& metadata)
{
    if (metadata.exif.size() <= MAX_JPEG_EXIF_TIFF_SIZE) {
        check_metadata_fits(metadata);
        return;
    }
    FittedExif fitted = fit_exif_block(metadata.exif);
    if (!fitted.damage.empty())
        throw ConversionError(exif_too_large(metadata.exif.size()) +
                              ", and its structure cannot be read to shorten it: " + fitted.damage);
    metadata.exif = std::move(fitted.tiff);
    if (fitted.thumbnail_left_out)
        metadata.left_out.push_back({"Exif thumbnail left out", ""});
    check_metadata_fits(metadata);
}

void write_jpeg(std::FILE* file, const std::filesystem::path& path, const DecodedPicture& picture, int quality,
                const ImageMetadata& metadata, const std::stop_token& stop, std::span<const AppSegment> extra)
{
    check_metadata_fits(metadata);
    const RgbPixels* pixels = std::get_if<RgbPixels>(&picture);
    std::vector<std::uint8_t> turned_rows;
    if (pixels && pixels->turned())
        turned_rows.resize(std::size_t{3} * static_cast<std::size_t>(pixels->width()) * ROWS_PER_BATCH);
    const CompressJob job{.pixels = pixels,
                          .planes = std::get_if<Yuv420Image>(&picture),
                          .bands = nullptr,
                          .turned_rows = turned_rows.empty() ? nullptr : turned_rows.data(),
                          .shown = nullptr,
                          .band = nullptr,
                          .last_band = nullptr,
                          .quality = quality,
                          .metadata = &metadata,
                          .stop = &stop,
                          .extra = extra.data(),
                          .extra_count = extra.size()};
    run_compress(file, path, job);
}

void write_jpeg(std::FILE* file, const std::filesystem::path& path, PictureInBands& bands, int quality,
                const ImageMetadata& metadata, const std::stop_token& stop, std::span<const AppSegment> extra)
{
    check_metadata_fits(metadata);
    const CanvasMapping* shown = bands.shown();
    std::optional<Yuv420Image> band, last_band;
    if (shown) {
        band.emplace(shown->width(), std::min(2 * DCTSIZE, shown->height()));
        if (const int last_rows = shown->height() % (2 * DCTSIZE); last_rows != 0 && shown->height() > 2 * DCTSIZE)
            last_band.emplace(shown->width(), last_rows);
    }
    const CompressJob job{.pixels = nullptr,
                          .planes = &bands.picture(),
                          .bands = &bands,
                          .turned_rows = nullptr,
                          .shown = shown,
                          .band = band ? &*band : nullptr,
                          .last_band = last_band ? &*last_band : nullptr,
                          .quality = quality,
                          .metadata = &metadata,
                          .stop = &stop,
                          .extra = extra.data(),
                          .extra_count = extra.size()};
    run_compress(file, path, job);
    bands.finish();
}

}  // namespace conversion
