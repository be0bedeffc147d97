/*
 * Streams a picture through libjpeg into an open FILE, a few rows at a time, with the metadata
 * segments ahead of the pixels. Each write_jpeg overload checks the metadata sizes, fills a
 * CompressJob with pointers to objects that outlive the call, and passes it to run_compress, which
 * owns the output buffer and the C structs. compress drives libjpeg under one setjmp, hands planes
 * on to write_raw_rows and reports a CompressResult, which run_compress turns into a return or an
 * exception. Sources that produce rows during encoding have finish() called after the last row or
 * after running dry, but not after a stop or a libjpeg failure.
 */
#include "conversion/jpeg/jpeg_writer.h"

#include "conversion/conversion_error.h"
#include "conversion/metadata/exif_block.h"
#include "conversion/metadata/exif_fit.h"
#include "conversion/files/file_io.h"
#include "conversion/jpeg/jpeg_errors.h"
#include "conversion/direct/turned_bands.h"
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
// Also the most rows written between two looks at the stop token, and the limit that RgbRowSource
// promises its implementers.
constexpr int ROWS_PER_BATCH = 16;

// Writes the compressed stream to a FILE through a buffer of its own, keeping
// the system's error number when a write fails.
struct FileDestination {
    // Must stay the first member: the callbacks get only cinfo->dest and cast it back to the whole
    // struct.
    jpeg_destination_mgr pub;
    std::FILE* file;
    // 0 until a write fails; run_compress tells a failed write from libjpeg's other errors by it.
    int write_errno;
    // Borrowed from the vector in run_compress, OUTPUT_BUFFER_SIZE bytes long, so a longjmp out of
    // libjpeg leaks nothing.
    JOCTET* buffer;
};

bool flush_buffer(FileDestination* destination, std::size_t count)
{
    // Cleared first so that an error number left by some earlier call is not reported as this
    // write's.
    errno = 0;
    if (std::fwrite(destination->buffer, 1, count, destination->file) == count)
        return true;
    // A short write may leave errno at 0; EIO then keeps write_errno non-zero, which is what marks
    // the failure as a write error.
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
    // The whole buffer goes out, whatever free_in_buffer says: libjpeg calls this only when the
    // buffer is full and does not keep that field current for the call. ERREXIT does not return
    // but jumps back into compress().
    if (!flush_buffer(destination, OUTPUT_BUFFER_SIZE))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = OUTPUT_BUFFER_SIZE;
    // FALSE would tell libjpeg to suspend and be called again later, which the loops here do not
    // provide for.
    return TRUE;
}

extern "C" void on_term_destination(j_compress_ptr cinfo)
{
    auto* destination = reinterpret_cast<FileDestination*>(cinfo->dest);
    // Writes only the filled part: with 262,044 of the 262,144 bytes free, the last 100. An empty
    // buffer passes too, since fwrite then returns the 0 it was asked for.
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
    // The size test comes first so that an empty or cut-off profile is never read past its end; it
    // counts as not RGB and is left out.
    return profile.size() >= 20 && std::equal(std::begin(RGB_SPACE), std::end(RGB_SPACE), profile.begin() + 16);
}

void write_app_segment(j_compress_ptr cinfo, int marker, std::string_view identifier,
                       std::span<const std::uint8_t> payload)
{
    // The length announced must match the bytes that follow exactly. A 6-byte identifier with 100
    // bytes of payload announces 106; libjpeg adds the 2 bytes of the length field itself.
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
    // Unlike the segments above, a profile may exceed one segment: libjpeg splits it over numbered
    // APP2 markers.
    if (is_rgb_profile(metadata.icc_profile))
        jpeg_write_icc_profile(cinfo, metadata.icc_profile.data(), static_cast<unsigned>(metadata.icc_profile.size()));
}

// Everything compress() reads, as borrowed pointers: the struct has no destructor, and what it
// points to must live until run_compress returns.
struct CompressJob {
    // One of the three is set.
    const RgbPixels* pixels;
    // Being set also selects YCbCr input and the raw-data path in compress(); it stays set beside
    // `turned`.
    const Yuv420Image* planes;
    RgbRowSource* row_source;
    // Set where the planes are still being decoded.
    PictureInBands* bands;
    // Room for ROWS_PER_BATCH rows where the pixels are turned or made by
    // the row source.
    std::uint8_t* turned_rows;
    // Set where the planes are shown through a mapping: they are turned a
    // band of 2 * DCTSIZE rows at a time.
    TurnedBands* turned;
    int quality;
    const ImageMetadata* metadata;
    const std::stop_token* stop;
    const AppSegment* extra;
    std::size_t extra_count;
};

// A job for `metadata` at `quality`; the caller sets its picture.
CompressJob job_for(int quality, const ImageMetadata& metadata, const std::stop_token& stop,
                    std::span<const AppSegment> extra)
{
    // Zeroed, so each pointer the caller does not set reads as "not used" in compress().
    CompressJob job{};
    job.quality = quality;
    job.metadata = &metadata;
    job.stop = &stop;
    job.extra = extra.data();
    job.extra_count = extra.size();
    return job;
}

// Whichever value comes back, the libjpeg object has already been destroyed.
enum class CompressResult { done, failed, stopped, picture_ended };

bool stop_requested(const CompressJob* job)
{
    return job->stop->stop_requested();
}

// Writes the planes 16 luma rows (one row of 4:2:0 blocks) at a time and
// finishes the file. Called from compress() after its setjmp; owns only C
// objects.
CompressResult write_raw_rows(jpeg_compress_struct* cinfo, const CompressJob* job)
{
    JSAMPROW luma[2 * DCTSIZE], blue[DCTSIZE], red[DCTSIZE];
    JSAMPARRAY components[3] = {luma, blue, red};
    // Shown through a mapping, any band may take rows from anywhere.
    if (job->turned && job->bands && !job->bands->wait_for_rows(job->planes->height())) {
        jpeg_destroy_compress(cinfo);
        return CompressResult::picture_ended;
    }
    // jpeg_write_raw_data advances next_scanline by 16 even for a partial last band: a height of
    // 100 takes seven calls and ends at 112, hence < rather than !=.
    while (cinfo->next_scanline < cinfo->image_height) {
        if (stop_requested(job)) {
            jpeg_destroy_compress(cinfo);
            return CompressResult::stopped;
        }
        const int first = static_cast<int>(cinfo->next_scanline);
        // Capped at the height, so the last band does not wait for rows that will never be
        // decoded: at 96 of 100 it waits for 100, not 112.
        const int needed = std::min(first + 2 * DCTSIZE, static_cast<int>(cinfo->image_height));
        if (job->bands && !job->turned && !job->bands->wait_for_rows(needed)) {
            jpeg_destroy_compress(cinfo);
            return CompressResult::picture_ended;
        }
        const Yuv420Image& planes = job->turned ? job->turned->rows_from(first) : *job->planes;
        // The rows' first luma row in `planes`: a turned band holds only them.
        const int top = job->turned ? 0 : first;
        // Raw input is taken in whole rows of blocks, so the last band points past the picture's
        // end: at height 100 it uses rows 96 to 111, which row() has to be able to give. libjpeg
        // only reads them, so the const_cast is harmless.
        for (int i = 0; i < 2 * DCTSIZE; ++i)
            luma[i] = const_cast<JSAMPROW>(planes.row(0, top + i));
        // Chroma has half the rows. `top` is a multiple of 16, so the halving is exact: luma rows
        // 96 to 111 go with chroma rows 48 to 55.
        for (int i = 0; i < DCTSIZE; ++i) {
            blue[i] = const_cast<JSAMPROW>(planes.row(1, top / 2 + i));
            red[i] = const_cast<JSAMPROW>(planes.row(2, top / 2 + i));
        }
        jpeg_write_raw_data(cinfo, components, 2 * DCTSIZE);
    }
    // Writes out what is still buffered through on_term_destination, so a write can fail even here
    // and jump back to compress().
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return CompressResult::done;
}

// Everything between setjmp and the last libjpeg call lives in this one frame,
// and nothing in it has a destructor (see jpeg_errors.h).
CompressResult compress(jpeg_compress_struct* cinfo, jpeg::ErrorManager* errors, FileDestination* destination,
                        const CompressJob* job)
{
    // Installed before jpeg_create_compress, which can itself fail and needs a handler by then.
    jpeg::install_error_manager(reinterpret_cast<jpeg_common_struct*>(cinfo), errors);
    // Reached a second time, with a non-zero value, when libjpeg fails in this function or in
    // those it calls, write_raw_rows included. The struct was zeroed by run_compress, so
    // destroying it works even if its creation failed.
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(cinfo);
        return CompressResult::failed;
    }

    jpeg_create_compress(cinfo);
    destination->pub.init_destination = on_init_destination;
    destination->pub.empty_output_buffer = on_empty_output_buffer;
    destination->pub.term_destination = on_term_destination;
    // Set only now because jpeg_create_compress clears the struct, apart from the error manager
    // and client data.
    cinfo->dest = &destination->pub;

    // `turned` is asked before `planes` because both are set for a mapped picture, and a quarter
    // turn swaps width and height.
    if (job->pixels) {
        cinfo->image_width = static_cast<JDIMENSION>(job->pixels->width());
        cinfo->image_height = static_cast<JDIMENSION>(job->pixels->height());
    } else if (job->row_source) {
        cinfo->image_width = static_cast<JDIMENSION>(job->row_source->width());
        cinfo->image_height = static_cast<JDIMENSION>(job->row_source->height());
    } else if (job->turned) {
        cinfo->image_width = static_cast<JDIMENSION>(job->turned->width());
        cinfo->image_height = static_cast<JDIMENSION>(job->turned->height());
    } else {
        cinfo->image_width = static_cast<JDIMENSION>(job->planes->width());
        cinfo->image_height = static_cast<JDIMENSION>(job->planes->height());
    }
    cinfo->input_components = 3;
    // Has to precede jpeg_set_defaults, which derives the file's colour space and sampling from
    // it.
    cinfo->in_color_space = job->planes ? JCS_YCbCr : JCS_RGB;
    jpeg_set_defaults(cinfo);
    // TRUE holds the quantisation values to 255, as baseline JPEG requires, even at very low
    // quality.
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
        // The last batch may be short: 100 rows go as six batches of 16 and one of 4.
        const JDIMENSION count = std::min<JDIMENSION>(ROWS_PER_BATCH, cinfo->image_height - first);
        if (job->row_source) {
            const std::size_t row_bytes = std::size_t{3} * cinfo->image_width;
            // The source cannot throw across libjpeg's frames, so it answers false and
            // run_compress gets the reason from finish().
            if (!job->row_source->rows(static_cast<int>(first), static_cast<int>(count), job->turned_rows, row_bytes)) {
                jpeg_destroy_compress(cinfo);
                return CompressResult::picture_ended;
            }
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = job->turned_rows + i * row_bytes;
        } else if (job->turned_rows) {
            // A turned picture has no upright rows in memory to point at, so each batch is copied
            // out first.
            const std::size_t row_bytes = std::size_t{3} * cinfo->image_width;
            job->pixels->copy_rows(static_cast<int>(first), static_cast<int>(count), job->turned_rows, row_bytes);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = job->turned_rows + i * row_bytes;
        } else {
            // Unturned rows are passed in place, without a copy.
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = const_cast<JSAMPROW>(job->pixels->canvas_row(static_cast<int>(first + i)));
        }
        jpeg_write_scanlines(cinfo, rows, count);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return CompressResult::done;
}

// Keeps the objects with destructors outside the frames a longjmp leaves, so throwing from here
// frees the buffer as usual.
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
        // Only a banded picture or a row source can end early, so one of the two is set. finish()
        // is expected to throw the actual reason; the general message below serves if it returns.
        if (job.bands)
            job.bands->finish();
        else
            job.row_source->finish();
        throw ConversionError("the picture's decode ended before its last row");
    case CompressResult::failed:
        // Looked at first, because libjpeg's own message for a failed write names neither the file
        // nor the system's reason.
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
    // A profile that is not RGB is not measured, as it will not be written. The limit is 255 *
    // 65,519 = 16,707,345 bytes, and a profile of just that size passes.
    if (is_rgb_profile(metadata.icc_profile) && metadata.icc_profile.size() > MAX_JPEG_ICC_PROFILE_SIZE)
        throw ConversionError("the ICC profile of " + std::to_string(metadata.icc_profile.size()) +
                              " bytes does not fit in 255 JPEG ICC segments (at most " +
                              std::to_string(MAX_JPEG_ICC_PROFILE_SIZE) + " bytes)");
}

void fit_metadata(ImageMetadata& metadata)
{
    // Only the Exif block can be shortened; an oversized XMP packet or ICC profile still throws.
    if (metadata.exif.size() <= MAX_JPEG_EXIF_TIFF_SIZE) {
        check_metadata_fits(metadata);
        return;
    }
    FittedExif fitted = fit_exif_block(metadata.exif);
    if (!fitted.damage.empty())
        throw ConversionError(exif_too_large(metadata.exif.size()) +
                              ", and its structure cannot be read to shorten it: " + fitted.damage);
    // Replaced only after the damage check, so a block that cannot be read is left as it was.
    metadata.exif = std::move(fitted.tiff);
    if (fitted.thumbnail_left_out)
        metadata.left_out.push_back({"Exif thumbnail left out", ""});
    // Checked again, since the block may be too large even without its thumbnail.
    check_metadata_fits(metadata);
}

void write_jpeg(std::FILE* file, const std::filesystem::path& path, const DecodedPicture& picture, int quality,
                const ImageMetadata& metadata, const std::stop_token& stop, std::span<const AppSegment> extra)
{
    // Done before anything is written, so a refusal leaves `file` untouched.
    check_metadata_fits(metadata);
    CompressJob job = job_for(quality, metadata, stop, extra);
    // get_if gives null for the alternative the picture does not hold, which leaves the other
    // pointer to choose the path.
    job.pixels = std::get_if<RgbPixels>(&picture);
    job.planes = std::get_if<Yuv420Image>(&picture);
    std::vector<std::uint8_t> turned_rows;
    if (job.pixels && job.pixels->turned()) {
        // One batch of packed RGB, reused throughout: 192,000 bytes at a width of 4000.
        turned_rows.resize(std::size_t{3} * static_cast<std::size_t>(job.pixels->width()) * ROWS_PER_BATCH);
        job.turned_rows = turned_rows.data();
    }
    run_compress(file, path, job);
}

void write_jpeg(std::FILE* file, const std::filesystem::path& path, PictureInBands& bands, int quality,
                const ImageMetadata& metadata, const std::stop_token& stop, std::span<const AppSegment> extra)
{
    check_metadata_fits(metadata);
    CompressJob job = job_for(quality, metadata, stop, extra);
    job.planes = &bands.picture();
    job.bands = &bands;
    // Declared out here because it has a destructor, and has to outlive run_compress, which reads
    // it through the job.
    std::optional<TurnedBands> turned;
    if (const CanvasMapping* shown = bands.shown())
        job.turned = &turned.emplace(bands.picture(), *shown);
    run_compress(file, path, job);
    // Can still throw once the file is complete, so the caller must not take a finished stream for
    // success.
    bands.finish();
}

void write_jpeg(std::FILE* file, const std::filesystem::path& path, RgbRowSource& rows, int quality,
                const ImageMetadata& metadata, const std::stop_token& stop, std::span<const AppSegment> extra)
{
    check_metadata_fits(metadata);
    CompressJob job = job_for(quality, metadata, stop, extra);
    job.row_source = &rows;
    std::vector<std::uint8_t> batch(std::size_t{3} * static_cast<std::size_t>(rows.width()) * ROWS_PER_BATCH);
    // With a row source this buffer is always needed: rows() writes each batch into it.
    job.turned_rows = batch.data();
    run_compress(file, path, job);
    rows.finish();
}

}  // namespace conversion
