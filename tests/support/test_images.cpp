/*
 * Makes HEIC, Exif and ICC fixtures, reads HEIC and JPEG files back through libheif and libjpeg,
 * and measures how far two pictures differ. A fixture starts in write_heic, from a given picture
 * or from the gradient of pattern_at; read_jpeg and decode_heif_reference bring files back as
 * packed 8-bit RGB, the form that psnr, best_shifted_psnr and pixel_differences compare. Calls
 * into libheif that fail mostly surface as std::runtime_error by way of check. The rest serves the
 * tests' surroundings: temporary folders, child processes, symbolic links and optional sample
 * folders.
 */
#include "test_images.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include "conversion/files/file_io.h"
#include "conversion/heif/heif_library.h"
#include "conversion/jpeg/jpeg_errors.h"
#include "conversion/direct/yuv420_image.h"

namespace test_images {

namespace {

// The program's own wrappers serve for reading; writing needs these too.
struct WritableImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
// Declared after the context in write_heic, the encoder's owner is destroyed before it, whether
// the function returns or throws.
struct EncoderRelease {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
// libheif allocates the options, so they go back to its own free function and not to delete.
struct EncodingOptionsFree {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// Turns libheif's error code into an exception. `what` names the step, so a failed encode reads
// "encode: " followed by libheif's message.
void check(heif_error error, const char* what)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(std::string(what) + ": " + error.message);
}

// Adds one channel to the image and asks `value` for each sample. Nothing is clamped here, so
// `value` must stay within 0 to 2^bit_depth - 1.
void fill_plane(heif_image* image, heif_channel channel, int width, int height, int bit_depth,
                const std::function<int(int, int)>& value)
{
    check(heif_image_add_plane(image, channel, width, height, bit_depth), "add plane");
    // libheif sets the stride in bytes and may pad the rows, so a row's start is found with it and
    // not with the width.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, channel, &stride);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = value(x, y);
            // Samples deeper than 8 bits take two bytes, the low one first: 1023 (0x3ff) is stored
            // as ff 03.
            if (bit_depth > 8) {
                plane[y * stride + x * 2] = static_cast<std::uint8_t>(v & 0xff);
                plane[y * stride + x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
            } else {
                plane[y * stride + x] = static_cast<std::uint8_t>(v);
            }
        }
}

// Appends the low 16 bits of `v`. 0x0112 becomes 01 12 when `be` is set, and 12 01 otherwise.
void append16(std::vector<std::uint8_t>& out, unsigned v, bool be)
{
    if (be) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    } else {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

void append32(std::vector<std::uint8_t>& out, unsigned v, bool be)
{
    // The order of the halves must follow the order of the bytes in them: 0x00010203 becomes 00 01
    // 02 03, or 03 02 01 00 when `be` is false.
    if (be) {
        append16(out, v >> 16, true);
        append16(out, v & 0xffff, true);
    } else {
        append16(out, v & 0xffff, false);
        append16(out, v >> 16, false);
    }
}

// An array and not a pointer, so that sizeof counts the closing NUL, which belongs to the
// identifier in the segment.
constexpr char XMP_IDENTIFIER[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL

// What decode_jpeg_c hands to read_jpeg. It holds plain C data only, since a longjmp may cut the
// decoding short. The caller zeroes it first and frees the buffers, also after a failure, when
// some of them may already be filled.
struct DecodeOut {
    int width, height, components;
    std::uint8_t* pixels;  // malloc'ed
    bool has_exif;
    // Counts the segments past the eighth too, so it can be larger than the number of identifiers
    // kept.
    int app1_segments;
    char app1_identifiers[8][40];  // NUL-terminated, the first 8 segments
    std::uint8_t* exif;            // malloc'ed
    unsigned exif_size;
    std::uint8_t* xmp;  // malloc'ed
    unsigned xmp_size;
    JOCTET* icc;  // malloc'ed by libjpeg
    unsigned icc_size;
    int warnings;
};

// Only C objects in this frame: the longjmp from libjpeg skips no destructor.
bool decode_jpeg_c(const std::uint8_t* data, unsigned long size, DecodeOut* out, conversion::jpeg::ErrorManager* errors,
                   jpeg_decompress_struct* cinfo)
{
    // The error manager must be in place before jpeg_create_decompress, which can already report
    // an error through it.
    conversion::jpeg::install_error_manager(reinterpret_cast<jpeg_common_struct*>(cinfo), errors);
    // A fatal libjpeg error comes back here with a nonzero value. What was allocated so far stays
    // reachable through `out`, which belongs to the caller, so only libjpeg's own memory is
    // released here.
    if (setjmp(errors->jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    // libjpeg reads straight from `data` without copying it, so the bytes must stay alive until
    // decoding ends.
    jpeg_mem_src(cinfo, data, size);
    // libjpeg drops application segments unless told to keep them before the header is read. APP1
    // carries Exif and XMP, APP2 the ICC profile; 0xffff is enough for a segment of the greatest
    // length.
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1)
            continue;
        if (out->app1_segments < 8) {
            char* identifier = out->app1_identifiers[out->app1_segments];
            // At most 39 bytes are copied, which leaves room for the NUL in the 40-byte slot. Read
            // as a string, an identifier ends at its own NUL, so an Exif segment shows as "Exif"
            // without the data after it.
            const unsigned length = m->data_length < 39 ? m->data_length : 39;
            std::memcpy(identifier, m->data, length);
            identifier[length] = 0;
        }
        ++out->app1_segments;
        // The six identifier bytes are cut off, so what remains starts at the TIFF header, as
        // make_exif_tiff lays it out.
        if (m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            out->has_exif = true;
            out->exif_size = m->data_length - 6;
            // The extra byte keeps the request above zero when the segment holds nothing but its
            // identifier, as malloc(0) may return null.
            out->exif = static_cast<std::uint8_t*>(std::malloc(out->exif_size + 1));
            std::memcpy(out->exif, m->data + 6, out->exif_size);
        }
        // The first XMP packet wins; later ones still count in app1_segments.
        if (!out->xmp && m->data_length >= sizeof XMP_IDENTIFIER &&
            std::memcmp(m->data, XMP_IDENTIFIER, sizeof XMP_IDENTIFIER) == 0) {
            out->xmp_size = m->data_length - static_cast<unsigned>(sizeof XMP_IDENTIFIER);
            out->xmp = static_cast<std::uint8_t*>(std::malloc(out->xmp_size + 1));
            std::memcpy(out->xmp, m->data + sizeof XMP_IDENTIFIER, out->xmp_size);
        }
    }
    // Joins the profile from its APP2 chunks, so it needs the markers saved above and the header
    // read. Without a profile `icc` stays null.
    jpeg_read_icc_profile(cinfo, &out->icc, &out->icc_size);
    // Takes effect only between reading the header and starting to decompress. A grey JPEG is
    // widened to three equal channels this way, so a row is 3 * width bytes for it as well.
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    out->width = static_cast<int>(cinfo->output_width);
    out->height = static_cast<int>(cinfo->output_height);
    // The number of components in the file, not in the output: 1 for a grey JPEG although its
    // pixels come out as RGB.
    out->components = cinfo->num_components;
    const std::size_t row = static_cast<std::size_t>(out->width) * 3;
    out->pixels = static_cast<std::uint8_t*>(std::malloc(row * out->height + 1));
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the row to
    // write.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW line = out->pixels + row * cinfo->output_scanline;
        jpeg_read_scanlines(cinfo, &line, 1);
    }
    jpeg_finish_decompress(cinfo);
    // libjpeg goes on after damaged data and only counts a warning. The count is taken after
    // jpeg_finish_decompress, which can still add to it, and read_jpeg turns it into a failure.
    out->warnings = static_cast<int>(errors->pub.num_warnings);
    jpeg_destroy_decompress(cinfo);
    return true;
}

}  // namespace

// Red grows from 0 to 255 to the right, green likewise downwards, and blue is constant, so a
// pixel's colour tells its place. With a width of 5, x = 2 gives 255 * 2 / 4 = 127. A side of one
// pixel gives 0, which avoids dividing by zero.
void pattern_at(int x, int y, int width, int height, std::uint8_t rgb[3])
{
    rgb[0] = static_cast<std::uint8_t>(width > 1 ? 255 * x / (width - 1) : 0);
    rgb[1] = static_cast<std::uint8_t>(height > 1 ? 255 * y / (height - 1) : 0);
    rgb[2] = 96;
}

// Builds the raw image, sets up the encoder and the colour description, encodes, then hangs
// thumbnail and metadata on the encoded image and writes the file last. A picture in the fixture
// overrides its width and height.
void write_heic(const std::filesystem::path& path, const HeicFixture& fixture)
{
    const RgbImage* picture = fixture.picture;
    const int w = picture ? picture->width : fixture.width;
    const int h = picture ? picture->height : fixture.height;
    auto channel_value = [&](int c) {
        // Captured by value, because `c` belongs to the outer call, which has returned by the time
        // fill_plane asks for samples.
        return [=](int x, int y) {
            if (picture)
                return int{picture->at(x, y)[c]};
            std::uint8_t rgb[3];
            pattern_at(x, y, w, h, rgb);
            return int{rgb[c]};
        };
    };

    heif_image* raw = nullptr;
    switch (fixture.kind) {
    case PixelKind::rgb8:
    case PixelKind::rgba8:
    case PixelKind::rgb10:
    case PixelKind::rgba10: {
        // The colour source is 8-bit in either case; at 10 bits it is stretched so that 255
        // becomes 1023 and 128 becomes 128 * 1023 / 255 = 513.
        const int depth = fixture.kind == PixelKind::rgb10 || fixture.kind == PixelKind::rgba10 ? 10 : 8;
        check(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_444, &raw), "create image");
        const heif_channel channels[] = {heif_channel_R, heif_channel_G, heif_channel_B};
        for (int c = 0; c < 3; ++c) {
            auto v8 = channel_value(c);
            fill_plane(raw, channels[c], w, h, depth,
                       [&](int x, int y) { return depth > 8 ? v8(x, y) * 1023 / 255 : v8(x, y); });
        }
        if (fixture.kind == PixelKind::rgba8 || fixture.kind == PixelKind::rgba10)
            fill_plane(raw, heif_channel_Alpha, w, h, depth, [&](int x, int) {
                // Alpha alternates by column: odd columns are opaque, even ones about half. That
                // is 255 and 128 at 8 bits, 1023 and 512 at 10 bits.
                const int opaque = (1 << depth) - 1;
                return x % 2 ? opaque : (opaque + 1) / 2;
            });
        break;
    }
    case PixelKind::grey8:
        // The grey picture takes the red channel of the source as its luma, so the pattern becomes
        // a plain ramp from left to right.
        check(heif_image_create(w, h, heif_colorspace_monochrome, heif_chroma_monochrome, &raw), "create image");
        fill_plane(raw, heif_channel_Y, w, h, 8, channel_value(0));
        break;
    }
    std::unique_ptr<heif_image, WritableImageRelease> image(raw);
    if (!fixture.icc_profile.empty())
        check(heif_image_set_raw_color_profile(image.get(), "prof", fixture.icc_profile.data(),
                                               fixture.icc_profile.size()),
              "set ICC profile");

    conversion::heif::Context context(heif_context_alloc());
    heif_encoder* raw_encoder = nullptr;
    // Throws here when libheif was built or installed without an HEVC encoder.
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw_encoder), "HEVC encoder");
    std::unique_ptr<heif_encoder, EncoderRelease> encoder(raw_encoder);
    check(heif_encoder_set_lossy_quality(encoder.get(), fixture.quality), "quality");
    // The parameter is sent only to switch wavefront processing off; a fixture that wants it
    // leaves the encoder at its own setting.
    if (!fixture.wavefront)
        check(heif_encoder_set_parameter_string(encoder.get(), "x265:wpp", "0"), "x265 wpp");

    if (!fixture.chroma.empty())
        check(heif_encoder_set_parameter_string(encoder.get(), "chroma", fixture.chroma.c_str()), "x265 chroma");
    // Fixtures give the bare x265 names; the prefix is added here, so "keyint" goes out as
    // "x265:keyint".
    for (const auto& [name, value] : fixture.x265)
        check(heif_encoder_set_parameter_string(encoder.get(), ("x265:" + name).c_str(), value.c_str()),
              ("x265 " + name).c_str());

    std::unique_ptr<heif_encoding_options, EncodingOptionsFree> options(heif_encoding_options_alloc());
    options->image_orientation = fixture.orientation;
    // Lives outside the block below because the options keep only a pointer to it, which must hold
    // until the encoding calls are done.
    const conversion::heif::Nclx nclx(heif_nclx_color_profile_alloc());
    // Zero means "not asked for". One setting is enough to write a full profile, and the others
    // then fall back to BT.709 primaries, the sRGB transfer, the BT.601 matrix and full range.
    // With none set, libheif's defaults stand.
    if (fixture.matrix_coefficients != 0 || fixture.limited_range || fixture.colour_primaries != 0 ||
        fixture.transfer_characteristics != 0) {
        const auto or_else = [](int value, int otherwise) {
            return static_cast<std::uint16_t>(value ? value : otherwise);
        };
        check(heif_nclx_color_profile_set_color_primaries(
                  nclx.get(), or_else(fixture.colour_primaries, heif_color_primaries_ITU_R_BT_709_5)),
              "nclx primaries");
        check(heif_nclx_color_profile_set_transfer_characteristics(
                  nclx.get(), or_else(fixture.transfer_characteristics, heif_transfer_characteristic_IEC_61966_2_1)),
              "nclx transfer");
        check(heif_nclx_color_profile_set_matrix_coefficients(
                  nclx.get(), static_cast<std::uint16_t>(fixture.matrix_coefficients != 0
                                                             ? fixture.matrix_coefficients
                                                             : heif_matrix_coefficients_ITU_R_BT_601_6)),
              "nclx matrix");
        nclx->full_range_flag = fixture.limited_range ? 0 : 1;
        options->output_nclx_profile = nclx.get();
        // libheif writes the picture's own primaries and transfer, not the options'.
        if (fixture.colour_primaries != 0 || fixture.transfer_characteristics != 0)
            check(heif_image_set_nclx_color_profile(image.get(), nclx.get()), "nclx of the picture");
        // Else libheif leaves the colour box out, and wraps a picture of
        // odd sides in a grid, for macOS's sake.
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
        options->macOS_compatibility_workaround = 0;
    }

    heif_image_handle* raw_handle = nullptr;
    // The handle names the encoded picture inside the context; the thumbnail and the metadata
    // below are attached through it, so encoding comes first.
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &raw_handle), "encode");
    conversion::heif::Handle handle(raw_handle);
    if (fixture.thumbnail) {
        heif_image_handle* raw_thumbnail = nullptr;
        check(heif_context_encode_thumbnail(context.get(), image.get(), handle.get(), encoder.get(), options.get(), 16,
                                            &raw_thumbnail),
              "encode thumbnail");
        // libheif makes none of a picture already within the box.
        if (!raw_thumbnail)
            throw std::runtime_error("write_heic: no thumbnail of a picture within 16 pixels");
        // The thumbnail itself stays in the context; this only releases the handle to it.
        conversion::heif::Handle thumbnail(raw_thumbnail);
    }
    // libheif's Exif call puts the four-byte offset of the TIFF header in front of the data, while
    // the generic one stores the bytes as they are. The latter gives an item that lacks the
    // offset.
    if (!fixture.exif.empty() && fixture.exif_without_offset)
        check(heif_context_add_generic_metadata(context.get(), handle.get(), fixture.exif.data(),
                                                static_cast<int>(fixture.exif.size()), "Exif", nullptr),
              "add raw Exif");
    else if (!fixture.exif.empty())
        check(heif_context_add_exif_metadata(context.get(), handle.get(), fixture.exif.data(),
                                             static_cast<int>(fixture.exif.size())),
              "add Exif");
    if (!fixture.xmp.empty())
        check(heif_context_add_XMP_metadata(context.get(), handle.get(), fixture.xmp.data(),
                                            static_cast<int>(fixture.xmp.size())),
              "add XMP");
    // Until here the file exists only in memory, so whatever is to be in it must have been added
    // to the context before.
    check(heif_context_write_to_file(context.get(), path.string().c_str()), "write");
}

// Gives a TIFF block without the "Exif" identifier. `orientation` is written unchecked, so tests
// can ask for values outside 1 to 8. The result is 107 bytes: 50 of structure, 17 of strings and
// 40 more.
std::vector<std::uint8_t> make_exif_tiff(int orientation, bool be)
{
    // Header, IFD0 with three entries, no next IFD, then the strings.
    std::vector<std::uint8_t> t;
    t.push_back(be ? 'M' : 'I');
    t.push_back(be ? 'M' : 'I');
    // The TIFF magic number, then the offset of IFD0, which follows the 8-byte header directly.
    append16(t, 42, be);
    append32(t, 8, be);
    const std::string make = "TestMake";  // 9 bytes with NUL
    const std::string model = "Model 7";  // 8 bytes with NUL
    // Where the strings start: header 8, entry count 2, three entries of 12 and the next-IFD
    // offset of 4 make 50. The make lies at 50 and the model at 59; both offsets must be kept in
    // step when an entry is added.
    const unsigned strings = 8 + 2 + 3 * 12 + 4;
    // TIFF wants the entries in ascending order of tag. Each is tag, type, count and a four-byte
    // field, which holds an offset for the two strings, as they are longer than four bytes.
    append16(t, 3, be);
    append16(t, 0x010f, be), append16(t, 2, be), append32(t, 9, be), append32(t, strings, be);
    append16(t, 0x0110, be), append16(t, 2, be), append32(t, 8, be), append32(t, strings + 9, be);
    // A single SHORT fits into the value field itself. It stands in the first two bytes in either
    // byte order, and two zero bytes fill the rest.
    append16(t, 0x0112, be), append16(t, 3, be), append32(t, 1, be),
        append16(t, static_cast<unsigned>(orientation), be), append16(t, 0, be);
    append32(t, 0, be);
    t.insert(t.end(), make.begin(), make.end());
    t.push_back(0);
    t.insert(t.end(), model.begin(), model.end());
    t.push_back(0);
    // No entry points at these 40 bytes, so they survive only where the block is copied whole.
    for (int i = 0; i < 40; ++i)
        t.push_back(static_cast<std::uint8_t>(i * 7));
    return t;
}

// The same size gives the same bytes each time, as the generator has a fixed seed. `size` must be
// at least 40, since fields up to that offset are written. Apart from the size, colour space and
// signature the content is random, tag table included.
std::vector<std::uint8_t> make_icc_profile(std::size_t size)
{
    std::vector<std::uint8_t> p(size);
    std::mt19937 random(42);
    for (auto& b : p)
        b = static_cast<std::uint8_t>(random());
    // The ICC size field is big-endian and must match the real length: 70000 is 0x00011170, stored
    // as 00 01 11 70.
    p[0] = static_cast<std::uint8_t>(size >> 24), p[1] = static_cast<std::uint8_t>(size >> 16);
    p[2] = static_cast<std::uint8_t>(size >> 8), p[3] = static_cast<std::uint8_t>(size);
    std::memcpy(p.data() + 16, "RGB ", 4);
    std::memcpy(p.data() + 36, "acsp", 4);
    return p;
}

// The tags are made first, because the table in front of them has to state their offsets and
// sizes; the total size is filled in at the end. The profile comes to 348 bytes.
std::vector<std::uint8_t> make_grey_icc_profile()
{
    // An ICC v2 monochrome display profile: header, tag table, and the four
    // tags such a profile needs (description, white point, grey curve,
    // copyright), each starting on a 4-byte boundary.
    auto text_tag = [](const char* type, const std::string& text, bool description) {
        // Each tag opens with its four-letter type and four reserved zero bytes.
        std::vector<std::uint8_t> tag(8, 0);
        std::memcpy(tag.data(), type, 4);
        // Only the description type states its length before the text, with the NUL counted: 18
        // for "Grey test profile".
        if (description)
            append32(tag, static_cast<unsigned>(text.size() + 1), true);
        tag.insert(tag.end(), text.begin(), text.end());
        tag.push_back(0);
        if (description)
            tag.resize(tag.size() + 4 + 4 + 2 + 1 + 67, 0);  // no Unicode or ScriptCode text
        return tag;
    };
    std::vector<std::uint8_t> white_point{'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
    // In this 16.16 format 0x10000 is 1.0, so the three values are about 0.9642, 1 and 0.8249.
    for (unsigned v : {0xf6d6u, 0x10000u, 0xd32du})  // D50 in s15Fixed16
        append32(white_point, v, true);
    // A count of one makes the single value a gamma in 8.8 fixed point: 0x0233 is 2 + 51 / 256,
    // about 2.2.
    std::vector<std::uint8_t> grey_curve{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x33};  // gamma 2.2
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> tags{
        {"desc", text_tag("desc", "Grey test profile", true)},
        {"wtpt", white_point},
        {"kTRC", grey_curve},
        {"cprt", text_tag("text", "No copyright", false)},
    };

    std::vector<std::uint8_t> p(128, 0);
    // Version 2.1. The string holds NULs, so the length is given outright.
    std::memcpy(p.data() + 8, "\x02\x10\x00\x00", 4);
    std::memcpy(p.data() + 12, "mntr", 4);
    std::memcpy(p.data() + 16, "GRAY", 4);
    std::memcpy(p.data() + 20, "XYZ ", 4);
    std::memcpy(p.data() + 36, "acsp", 4);
    // Skips the tag's 8-byte head and takes the three numbers alone, 12 bytes.
    std::copy(white_point.begin() + 8, white_point.end(), p.begin() + 68);  // the PCS illuminant
    append32(p, static_cast<unsigned>(tags.size()), true);
    // Taken before the loop, while `p` ends with the tag count: 132 + 4 * 12 = 180 is where the
    // first tag's data will lie. Inside the loop `p` grows with the table.
    std::size_t offset = p.size() + tags.size() * 12;
    std::vector<std::uint8_t> data;
    for (const auto& [signature, tag] : tags) {
        p.insert(p.end(), signature, signature + 4);
        append32(p, static_cast<unsigned>(offset + data.size()), true);
        // The table states the size without padding, while the data is padded for the next tag:
        // the curve is listed as 14 bytes and takes up 16.
        append32(p, static_cast<unsigned>(tag.size()), true);
        data.insert(data.end(), tag.begin(), tag.end());
        data.resize((data.size() + 3) / 4 * 4, 0);
    }
    p.insert(p.end(), data.begin(), data.end());
    const auto size = static_cast<unsigned>(p.size());
    for (int i = 0; i < 4; ++i)
        p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    return p;
}

// Reads the metadata of the primary image without decoding it. A part that the file does not have
// stays empty; a part that libheif cannot hand over throws.
HeifMetadata read_heif_metadata(const std::filesystem::path& path)
{
    conversion::heif::Context context(heif_context_alloc());
    check(heif_context_read_from_file(context.get(), path.string().c_str(), nullptr), "read");
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &raw_handle), "primary image");
    conversion::heif::Handle handle(raw_handle);

    HeifMetadata metadata;
    if (const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get()); size > 0) {
        metadata.icc_profile.resize(size);
        check(heif_image_handle_get_raw_color_profile(handle.get(), metadata.icc_profile.data()), "ICC profile");
    }
    heif_item_id ids[16];
    const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "mime", ids, 16);
    // Stops at the first XMP block that is not empty, and passes over "mime" items of other
    // content types. At most 16 blocks are looked at.
    for (int i = 0; i < count && metadata.xmp.empty(); ++i) {
        if (std::string(heif_image_handle_get_metadata_content_type(handle.get(), ids[i])) != "application/rdf+xml")
            continue;
        metadata.xmp.resize(heif_image_handle_get_metadata_size(handle.get(), ids[i]));
        if (!metadata.xmp.empty())
            check(heif_image_handle_get_metadata(handle.get(), ids[i], metadata.xmp.data()), "XMP");
    }
    // There is room for one id, so the first Exif block is the one read. The bytes are kept as
    // stored in the item, including the four-byte offset that write_heic's usual way puts in
    // front.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", ids, 1) == 1) {
        metadata.exif.resize(heif_image_handle_get_metadata_size(handle.get(), ids[0]));
        if (!metadata.exif.empty())
            check(heif_image_handle_get_metadata(handle.get(), ids[0], metadata.exif.data()), "Exif");
    }
    return metadata;
}

// Compares only as many values as both pictures have and does not look at their sizes;
// pixel_differences checks those before it calls this.
int largest_difference(const RgbImage& a, const RgbImage& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
        largest = std::max(largest, std::abs(int{a.rgb[i]} - int{b.rgb[i]}));
    return largest;
}

// An empty result means equal pictures. Otherwise the text says what differs, so that a failed
// comparison with "" explains itself.
std::string pixel_differences(const RgbImage& a, const RgbImage& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size())
        return "sizes differ: " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    std::size_t count = 0;
    std::size_t first = 0;
    // The count is raised only for a differing value, and is zero just for the first of them, so
    // `first` is set once.
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        if (a.rgb[i] != b.rgb[i] && count++ == 0)
            first = i;
    if (count == 0)
        return "";
    // Three values make a pixel: in a picture 100 wide, value 3001 belongs to pixel 1000, which is
    // at (0, 10).
    const std::size_t pixel = first / 3;
    const auto width = static_cast<std::size_t>(std::max(a.width, 1));
    return std::to_string(count) + " of " + std::to_string(a.rgb.size()) + " channel values differ, the first at (" +
           std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + "), the largest by " +
           std::to_string(largest_difference(a, b));
}

// Converts with the full-range BT.601 formula that JFIF uses. Chroma is not interpolated: the four
// pixels of a 2x2 block share one sample, so x = 6 and x = 7 both read chroma column 3.
RgbImage rgb_of(const conversion::Yuv420Image& planes)
{
    RgbImage rgb;
    rgb.width = planes.width();
    rgb.height = planes.height();
    rgb.rgb.resize(static_cast<std::size_t>(rgb.width) * rgb.height * 3);
    // Rounds before clamping, as strong chroma can leave the byte range: luma 255 with cr at 100
    // gives 395, stored as 255.
    const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            const double luma = planes.row(0, y)[x];
            const double cb = planes.row(1, y / 2)[x / 2] - 128.0;
            const double cr = planes.row(2, y / 2)[x / 2] - 128.0;
            auto* out = rgb.rgb.data() + (static_cast<std::size_t>(y) * rgb.width + x) * 3;
            out[0] = clamp(luma + 1.402 * cr);
            out[1] = clamp(luma - 0.344136 * cb - 0.714136 * cr);
            out[2] = clamp(luma + 1.772 * cb);
        }
    return rgb;
}

// Returns libheif's reason for rejecting the file, or an empty string when it accepts it. Only the
// structure is read here; no picture is decoded.
std::string libheif_refusal(const std::filesystem::path& path)
{
    conversion::heif::Context context(heif_context_alloc());
    const heif_error error = heif_context_read_from_file(context.get(), path.string().c_str(), nullptr);
    return error.code == heif_error_Ok ? "" : error.message;
}

// Asks for the decoders of every format, up to 16, and compares their id names exactly.
bool have_heif_decoder(const char* decoder_id)
{
    const heif_decoder_descriptor* decoders[16] = {};
    const int count = heif_get_decoder_descriptors(heif_compression_undefined, decoders, 16);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(heif_decoder_descriptor_get_id_name(decoders[i]), decoder_id) == 0)
            return true;
    return false;
}

// Decodes the primary image with libheif as the yardstick for other decoding paths. A null
// `decoder_id`, or one that is not installed, leaves the choice to libheif.
RgbImage decode_heif_reference(const std::filesystem::path& path, const char* decoder_id)
{
    conversion::heif::Context context(heif_context_alloc());
    check(heif_context_read_from_file(context.get(), path.string().c_str(), nullptr), "read");
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &raw_handle), "primary image");
    conversion::heif::Handle handle(raw_handle);
    conversion::heif::DecodingOptions options(heif_decoding_options_alloc());
    // Pictures of more than 8 bits are brought down to 8, so that the result fits RgbImage.
    options->convert_hdr_to_8bit = 1;
    if (decoder_id && have_heif_decoder(decoder_id))
        options->decoder_id = decoder_id;
    heif_image* raw_image = nullptr;
    heif_error error =
        heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
    // libheif 1.21 and later refuse a decoder that cannot take the image's
    // format (an AV1 or JPEG photo), where 1.15 took its default decoder.
    if (error.code == heif_error_Plugin_loading_error && options->decoder_id) {
        // The second attempt clears the id and so lets libheif choose. Errors of other kinds are
        // not retried and reach the check below.
        options->decoder_id = nullptr;
        error = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                  options.get());
    }
    check(error, "decode");
    conversion::heif::DecodedImage image(raw_image);
    RgbImage out;
    out.width = heif_image_get_width(image.get(), heif_channel_interleaved);
    out.height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // The rows are copied one by one, since libheif's may be padded to the stride while RgbImage
    // packs them at 3 * width bytes.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.rgb.data() + static_cast<std::size_t>(y) * out.width * 3,
                    plane + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(out.width) * 3);
    return out;
}

// Keeps the C++ objects in this frame and leaves the part that longjmp can abandon to
// decode_jpeg_c. Both fatal errors and warnings from libjpeg end in an exception.
JpegFile read_jpeg(const std::filesystem::path& path)
{
    const auto bytes = read_bytes(path);
    jpeg_decompress_struct cinfo{};
    conversion::jpeg::ErrorManager errors{};
    // The zeroes matter: pointers that a failed decode never reached are null, and so need no
    // freeing.
    DecodeOut out{};
    const bool ok = decode_jpeg_c(bytes.data(), bytes.size(), &out, &errors, &cinfo);
    // The buffers get their owners before `ok` is tested, because a decode that failed halfway may
    // have allocated some of them.
    std::unique_ptr<std::uint8_t, decltype(&std::free)> pixels(out.pixels, &std::free);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> exif(out.exif, &std::free);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> xmp(out.xmp, &std::free);
    std::unique_ptr<JOCTET, decltype(&std::free)> icc(out.icc, &std::free);
    if (!ok)
        throw std::runtime_error(path.string() + ": " + errors.message);
    if (out.warnings > 0)
        throw std::runtime_error(path.string() + ": libjpeg warned while decoding (truncated or damaged data)");

    JpegFile file;
    file.image.width = out.width;
    file.image.height = out.height;
    file.image.rgb.assign(out.pixels, out.pixels + static_cast<std::size_t>(out.width) * out.height * 3);
    file.components = out.components;
    file.has_exif = out.has_exif;
    file.app1_segments = out.app1_segments;
    // Segments past the eighth were counted but have no identifier to copy.
    for (int i = 0; i < std::min(out.app1_segments, 8); ++i)
        file.app1_identifiers.emplace_back(out.app1_identifiers[i]);
    if (out.exif)
        file.exif_tiff.assign(out.exif, out.exif + out.exif_size);
    if (out.xmp) {
        file.has_xmp = true;
        file.xmp.assign(out.xmp, out.xmp + out.xmp_size);
    }
    if (out.icc)
        file.icc_profile.assign(out.icc, out.icc + out.icc_size);
    return file;
}

// Peak signal-to-noise ratio in decibels over all channel values; higher means closer. Pictures of
// different size give 0, and identical ones 99, as the logarithm has no finite value there. A
// difference of 1 in each value gives about 48.1.
double psnr(const RgbImage& a, const RgbImage& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size())
        return 0.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 99.0;
    const double mse = sum / static_cast<double>(a.rgb.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Tries each offset of up to `shift` pixels in both directions, 9 of them for a shift of 1, and
// keeps the best ratio. This forgives a picture that is displaced as a whole. Only the overlap
// counts, so the sizes may differ.
double best_shifted_psnr(const RgbImage& a, const RgbImage& b, int shift)
{
    double best = 0.0;
    for (int dy = -shift; dy <= shift; ++dy)
        for (int dx = -shift; dx <= shift; ++dx) {
            double sum = 0;
            std::size_t count = 0;
            // Starting at -dy keeps y + dy from going negative: with dy = -1, row 1 of `a` is held
            // against row 0 of `b`.
            for (int y = std::max(0, -dy); y < a.height && y + dy < b.height; ++y)
                for (int x = std::max(0, -dx); x < a.width && x + dx < b.width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const double d = double(a.at(x, y)[c]) - double(b.at(x + dx, y + dy)[c]);
                        sum += d * d;
                        ++count;
                    }
            // An offset that leaves no overlap has no mean to compute.
            if (count == 0)
                continue;
            // The formula of psnr with the mean error sum / count written out, since the number of
            // values changes with the offset.
            const double value = sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / sum);
            best = std::max(best, value);
        }
    return best;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    // Binary mode keeps Windows from translating line ends inside the data.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test serves for both failures, as a stream that did not open also fails the write.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Lists files and subfolders of this one level. Directory iteration has no defined order, so the
// names are sorted to be comparable with a fixed list.
std::vector<std::string> folder_names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(conversion::utf8_path(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TempFolder::TempFolder()
{
    std::random_device random;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("heic-to-jpg-test-" + std::to_string(random()));
        // False means that the name is already taken, and another number is drawn. The folder is
        // thus one that this object made itself, which matters because the destructor deletes it
        // with its contents. Other errors throw.
        if (std::filesystem::create_directory(path_))
            break;
    }
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // A test may have taken away the right to write to the folder, and then its entries could not
    // be removed. The error_code forms keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// Runs the command through the shell and returns its standard output and error mixed together.
// `exit_status` is -1 when the command could not be started or, outside Windows, did not exit
// normally.
std::string run_command(const std::string& command_line, int& exit_status)
{
#ifdef _WIN32
    std::FILE* pipe = _popen((command_line + " 2>&1").c_str(), "r");
#else
    // The redirection is appended to the text, so in a line of several commands it applies to the
    // last one.
    std::FILE* pipe = popen((command_line + " 2>&1").c_str(), "r");
#endif
    exit_status = -1;
    if (!pipe)
        return {};
    std::string output;
    char buffer[4096];
    // The pipe is read to its end before it is closed, so a child with much output can finish
    // writing.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
#ifdef _WIN32
    exit_status = _pclose(pipe);
#else
    const int status = pclose(pipe);
    // pclose returns a wait status and not the exit code: a command that exits with 3 must be
    // unpacked to 3, and one ended by a signal has no code.
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return output;
}

bool has_program(const std::string& name)
{
#ifdef _WIN32
    // Wine's "where" finds nothing and still says it did.
    const std::wstring file = std::filesystem::path(name + ".exe").wstring();
    // Without a buffer the call returns the length it would need, which is above zero exactly when
    // the file was found.
    return ::SearchPathW(nullptr, file.c_str(), nullptr, 0, nullptr, nullptr) > 0;
#else
    int status = -1;
    // `name` becomes part of a shell line as it stands, so it must be a plain program name. Only
    // the status is of use here, hence the discarded output.
    run_command("command -v " + name + " >/dev/null", status);
    return status == 0;
#endif
}

// A path built from char8_t text is read as UTF-8 on every platform, whereas plain char text would
// go through the code page on Windows.
std::filesystem::path from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Reports a refusal instead of throwing, as Windows may deny symbolic links to ordinary accounts;
// a test can then pass over the case.
bool try_create_symlink(const std::filesystem::path& target, const std::filesystem::path& link)
{
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return !error;
}

std::string shell_quoted(const std::filesystem::path& path)
{
#ifdef _WIN32
    return '"' + path.string() + '"';
#else
    std::string quoted = "'";
    // Nothing can be escaped within single quotes, so a quote in the path closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// Gives the folder only when its manifest exists and is not a directory, and an empty path
// otherwise. Errors while looking count as absent and do not throw.
std::filesystem::path samples_folder()
{
    const std::filesystem::path folder = HEIC_TO_JPG_SAMPLES_DIR;
    std::error_code ignored;
    return std::filesystem::is_directory(folder / "MANIFEST.tsv", ignored) ||
                   !std::filesystem::exists(folder / "MANIFEST.tsv", ignored)
               ? std::filesystem::path()
               : folder;
}

// An empty path means that the folder has no README.md that is a regular file.
std::filesystem::path findings_folder()
{
    const std::filesystem::path folder = HEIC_TO_JPG_FINDINGS_DIR;
    std::error_code ignored;
    return std::filesystem::is_regular_file(folder / "README.md", ignored) ? folder : std::filesystem::path();
}

// Combines four turns, with and without mirroring, with and without a crop: 16 mappings, starting
// with the untouched one. The steps are applied in the order turn, mirror, crop.
std::vector<conversion::CanvasMapping> every_way_shown(int width, int height)
{
    std::vector<conversion::CanvasMapping> ways;
    for (int turns = 0; turns < 4; ++turns)
        for (const bool mirrored : {false, true})
            for (const bool cropped : {false, true}) {
                conversion::CanvasMapping shown(width, height);
                shown.rotate_ccw(turns);
                if (mirrored)
                    shown.mirror(1);
                // The crop takes its far limits from the mapping as it stands after the turn, not
                // from the parameters.
                if (cropped)
                    shown.crop(2, 4, shown.width() - 5, shown.height() - 9);
                ways.push_back(shown);
            }
    return ways;
}

}  // namespace test_images
