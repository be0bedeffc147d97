/*
 * Converts the primary image of a HEIF file to a JPEG with bare libheif and libjpeg calls: read,
 * decode to interleaved 8-bit RGB, then write row by row. It copies no metadata or colour profile.
 * Errors from libheif become exceptions, and owning pointers free the C objects on each way out.
 * The encoder reads straight from the decoded image's memory, so that image has to live until
 * encoding is done.
 */
#include "floor_chain.h"

#include <libheif/heif.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace bench {

namespace {

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(std::string("libheif: ") + error.message);
}

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
// Closes the file when an exception unwinds; the normal path closes it by hand to see the result.
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// libjpeg's default error_exit would end the process; the inputs here are
// known-good photos, so the default handler stays.
void encode(std::FILE* file, const std::uint8_t* pixels, int stride, int width, int height, int quality)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above, and they would overwrite a quality
    // set earlier.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines moves next_scanline on, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are `stride` bytes apart, which may be more than width * 3. The cast is needed
        // because libjpeg's row type isn't const, though it only reads the pixels.
        auto* row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

}  // namespace

void floor_convert(const std::filesystem::path& source, const std::filesystem::path& destination, int quality,
                   int decoding_threads)
{
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    // The default value means that libheif's own thread setting is left alone.
    if (decoding_threads != LIBHEIF_DEFAULT_THREADS)
        heif_context_set_max_decoding_threads(context.get(), decoding_threads);
    check(heif_context_read_from_file(context.get(), source.c_str(), nullptr));

    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &raw_handle));
    std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);

    // Without this, 10-bit photos would not come out as 8-bit RGB.
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    heif_image* raw_image = nullptr;
    check(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get()));
    std::unique_ptr<heif_image, ImageRelease> image(raw_image);

    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels)
        throw std::runtime_error("libheif returned no interleaved plane");
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);

    std::unique_ptr<std::FILE, FileClose> file(std::fopen(destination.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("cannot create " + destination.string());
    encode(file.get(), pixels, stride, width, height, quality);
    // Buffered data may reach the disk only on closing, so a full disk can show up here first.
    // release() gives up ownership, so the file isn't closed a second time.
    if (std::fclose(file.release()) != 0)
        throw std::runtime_error("cannot write " + destination.string());
}

}  // namespace bench
