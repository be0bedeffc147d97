/*
 * Compresses one-channel pixels into a JPEG held in memory. encode_grey_jpeg() checks the pixels
 * against the dimensions, packs its arguments into a GreyJob and hands that to compress_grey(),
 * which makes the libjpeg calls. A libjpeg error jumps back into that frame and comes out as
 * false, and the caller throws with the message left in its ErrorManager.
 */
#include "conversion/jpeg/grey_jpeg_writer.h"

#include "conversion/conversion_error.h"
#include "conversion/jpeg/jpeg_errors.h"

#include <cstdlib>

namespace conversion {

namespace {

// Borrowed pointers and plain numbers, so that the frame libjpeg may jump out of holds no span or
// vector. What they point to must outlive compress_grey().
struct GreyJob {
    const std::uint8_t* pixels;
    int width;
    int height;
    int quality;
    const AppSegment* segments;
    std::size_t segment_count;
};

// Everything between setjmp and the last libjpeg call lives in this one frame,
// and nothing in it has a destructor (see jpeg_errors.h). libjpeg allocates
// `*out`, which the caller frees, also on failure.
bool compress_grey(jpeg_compress_struct* cinfo, jpeg::ErrorManager* errors, const GreyJob* job, unsigned char** out,
                   unsigned long* out_size)
{
    jpeg::install_error_manager(reinterpret_cast<jpeg_common_struct*>(cinfo), errors);
    // Armed before jpeg_create_compress, which can fail itself. The caller zeroed `cinfo`, so
    // destroying it is harmless even when nothing was set up yet.
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, out, out_size);
    cinfo->image_width = static_cast<JDIMENSION>(job->width);
    cinfo->image_height = static_cast<JDIMENSION>(job->height);
    cinfo->input_components = 1;
    cinfo->in_color_space = JCS_GRAYSCALE;
    // Chooses the JPEG's colour space from in_color_space, so that is set first; it also resets
    // the quantisation tables, so the quality comes after.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    for (std::size_t s = 0; s < job->segment_count; ++s) {
        const AppSegment& segment = job->segments[s];
        // The length is announced before the bytes, so exactly identifier plus payload must
        // follow. libjpeg raises an error for more than 65533 bytes.
        jpeg_write_m_header(cinfo, JPEG_APP0 + segment.marker,
                            static_cast<unsigned>(segment.identifier.size() + segment.payload.size()));
        for (char byte : segment.identifier)
            jpeg_write_m_byte(cinfo, static_cast<std::uint8_t>(byte));
        for (std::uint8_t byte : segment.payload)
            jpeg_write_m_byte(cinfo, byte);
    }
    while (cinfo->next_scanline < cinfo->image_height) {
        // Rows lie back to back without padding: at width 100, row 3 starts at byte 300.
        JSAMPROW row = const_cast<JSAMPROW>(job->pixels + std::size_t{cinfo->next_scanline} * job->width);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

struct LibjpegBuffer {
    unsigned char* data = nullptr;
    ~LibjpegBuffer() { std::free(data); }
};

}  // namespace

std::vector<std::uint8_t> encode_grey_jpeg(std::span<const std::uint8_t> pixels, int width, int height, int quality,
                                           std::span<const AppSegment> segments)
{
    // Surplus bytes after the last row are accepted and not read; too few would send the row loop
    // past the end of the span.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw ConversionError("the gain map has no pixels to encode");
    const GreyJob job{pixels.data(), width, height, quality, segments.data(), segments.size()};
    jpeg_compress_struct cinfo{};
    jpeg::ErrorManager errors{};
    LibjpegBuffer buffer;
    unsigned long size = 0;
    if (!compress_grey(&cinfo, &errors, &job, &buffer.data, &size))
        throw ConversionError(errors.message);
    return {buffer.data, buffer.data + size};
}

}  // namespace conversion
