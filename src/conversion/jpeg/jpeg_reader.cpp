/*
 * Reads a JPEG held in memory with libjpeg, in separate passes over the same bytes. The
 * constructor runs read_jpeg() for the header and metadata, refuses CMYK content and sizes out of
 * bounds, and keeps the bytes and dimensions that decode() needs for its own pass. A libjpeg error
 * in either pass jumps back into read_jpeg(), whose false return the caller turns into a
 * ConversionError.
 */
#include "conversion/jpeg/jpeg_reader.h"

#include "conversion/conversion_error.h"
#include "conversion/metadata/exif_block.h"
#include "conversion/image_reader.h"
#include "conversion/jpeg/jpeg_errors.h"
#include "conversion/jpeg/mpf_index.h"
#include "conversion/metadata/xmp_packet.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace conversion {

namespace {

// What the header pass finds, in C terms: the metadata blocks are malloc'ed.
struct HeaderInfo {
    int width;
    int height;
    J_COLOR_SPACE color_space;
    // The blocks stay null until found. Whoever passed the struct in frees them, also after a pass
    // that failed partway.
    JOCTET* exif;
    unsigned exif_size;
    JOCTET* xmp;
    unsigned xmp_size;
    JOCTET* icc;
    unsigned icc_size;
    JOCTET* mpf;
    unsigned mpf_size;
};

// The payload after `identifier` when `marker` is an APPn segment of that
// number that starts with it, copied into `*copy` (malloc'ed) unless one was
// found before.
void take_payload(jpeg_saved_marker_ptr marker, int app, const void* identifier, unsigned identifier_size,
                  JOCTET** copy, unsigned* copy_size)
{
    // The length is tested before memcmp, so a short segment is not read past its end. A segment
    // holding nothing but the identifier counts as absent: with 6 identifier bytes, a 106-byte
    // segment yields 100 and a 6-byte one nothing.
    if (*copy || marker->marker != JPEG_APP0 + app || marker->data_length <= identifier_size ||
        std::memcmp(marker->data, identifier, identifier_size) != 0)
        return;
    *copy_size = marker->data_length - identifier_size;
    *copy = static_cast<JOCTET*>(std::malloc(*copy_size));
    if (*copy)
        std::memcpy(*copy, marker->data + identifier_size, *copy_size);
}

// One pass over the JPEG: with `info`, the header and metadata; with
// `pixels` (sized from an earlier header pass), the picture in RGB. Only C
// objects in this frame (see jpeg_errors.h).
bool read_jpeg(const std::uint8_t* data, unsigned long size, HeaderInfo* info, std::uint8_t* pixels,
               jpeg::ErrorManager* errors, jpeg_decompress_struct* cinfo)
{
    jpeg::install_error_manager(reinterpret_cast<jpeg_common_struct*>(cinfo), errors);
    // The jump can come from any libjpeg call below. Destroying `cinfo` frees libjpeg's own
    // memory, including the saved markers, but not the copies already hung on `info`, which is why
    // take_payload() copies.
    if (setjmp(errors->jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, size);
    if (info) {
        // Has to come before jpeg_read_header, because libjpeg drops APPn segments it was not
        // asked to keep. The limit of 0xffff keeps a segment whole, whatever its length.
        jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
        jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
    }
    jpeg_read_header(cinfo, TRUE);
    if (info) {
        info->width = static_cast<int>(cinfo->image_width);
        info->height = static_cast<int>(cinfo->image_height);
        info->color_space = cinfo->jpeg_color_space;
        // The list is in file order, so the first matching segment of a kind wins and later ones
        // are ignored.
        for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
            take_payload(marker, 1, EXIF_IDENTIFIER.data(), EXIF_IDENTIFIER.size(), &info->exif, &info->exif_size);
            take_payload(marker, 1, XMP_IDENTIFIER.data(), XMP_IDENTIFIER.size(), &info->xmp, &info->xmp_size);
            take_payload(marker, 2, MPF_IDENTIFIER.data(), MPF_IDENTIFIER.size(), &info->mpf, &info->mpf_size);
        }
        // Joins the profile's chunks from the APP2 markers saved above, so it depends on that
        // request. The result is malloc'ed like the other blocks.
        jpeg_read_icc_profile(cinfo, &info->icc, &info->icc_size);
    }
    if (pixels) {
        // Set after jpeg_read_header, which puts its own default here, and before decompression
        // starts. Grey content is thus also expanded to three bytes a pixel, the layout `pixels`
        // is sized for.
        cinfo->out_color_space = JCS_RGB;
        jpeg_start_decompress(cinfo);
        const std::size_t row_size = std::size_t{cinfo->output_width} * 3;
        while (cinfo->output_scanline < cinfo->output_height) {
            JSAMPROW row = pixels + row_size * cinfo->output_scanline;
            jpeg_read_scanlines(cinfo, &row, 1);
        }
        // Reads on to the end-of-image marker, so data cut off after the last row still raises a
        // warning, which the error manager treats as a failure.
        jpeg_finish_decompress(cinfo);
    }
    jpeg_destroy_decompress(cinfo);
    return true;
}

}  // namespace

JpegReader::JpegReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes))
{
    jpeg_decompress_struct cinfo{};
    jpeg::ErrorManager errors{};
    HeaderInfo info{};
    const bool ok = read_jpeg(bytes_.data(), bytes_.size(), &info, nullptr, &errors, &cinfo);
    // The blocks get owners before `ok` is tested, so those found ahead of a failure are freed
    // when the throw leaves the constructor.
    const std::unique_ptr<JOCTET, decltype(&std::free)> exif(info.exif, &std::free);
    const std::unique_ptr<JOCTET, decltype(&std::free)> xmp(info.xmp, &std::free);
    const std::unique_ptr<JOCTET, decltype(&std::free)> icc(info.icc, &std::free);
    const std::unique_ptr<JOCTET, decltype(&std::free)> mpf(info.mpf, &std::free);
    if (!ok)
        throw ConversionError(errors.message);
    // libjpeg has no conversion from these to the RGB that decode() asks for, so they are refused
    // at opening and not only at decoding.
    if (info.color_space == JCS_CMYK || info.color_space == JCS_YCCK)
        throw ConversionError("CMYK JPEG content is not supported");
    // Bounds what decode() allocates: at the limit of 16384 x 16384 pixels, three bytes each, that
    // is 805306368 bytes.
    check_image_size(info.width, info.height);

    width_ = info.width;
    height_ = info.height;
    if (exif)
        metadata_.exif.assign(exif.get(), exif.get() + info.exif_size);
    if (xmp) {
        metadata_.xmp.assign(xmp.get(), xmp.get() + info.xmp_size);
        // Carried as it stands, unless readers could not read it.
        const XmpReading reading = read_xmp(metadata_.xmp);
        if (!reading.damage.empty()) {
            metadata_.xmp.clear();
            metadata_.left_out.push_back({"XMP damaged, left out", reading.damage});
        }
    }
    // Only the first image is decoded; the others the index lists stay in the original.
    if (mpf) {
        // The count is taken even when the index is damaged; the damage text then tells callers
        // that the number is not sure.
        const MpfImageCount count = count_mpf_images({mpf.get(), info.mpf_size});
        images_ = count.images;
        doubt_about_images_ = count.damage;
    }
    if (icc)
        metadata_.icc_profile.assign(icc.get(), icc.get() + info.icc_size);
}

// Starts again from the first byte with a fresh libjpeg object. The dimensions come from the
// constructor's pass over the same unchanged bytes, so the decoded rows match the buffer.
DecodedPicture JpegReader::decode(const std::stop_token& /*stop*/) const
{
    // The first factor is widened, so the whole product is computed in size_t: 4000 x 3000 gives
    // 36000000 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * 3);
    jpeg_decompress_struct cinfo{};
    jpeg::ErrorManager errors{};
    if (!read_jpeg(bytes_.data(), bytes_.size(), nullptr, pixels.data(), &errors, &cinfo))
        throw ConversionError(errors.message);
    return RgbPixels(width_, height_, std::move(pixels));
}

// The start-of-image marker is ff d8; the third byte, ff, opens whatever marker follows it. Fewer
// than three bytes are no JPEG.
bool looks_like_jpeg(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

}  // namespace conversion
