#include "conversion/hevc/avcodec_plugin.h"

#include "conversion/allocator_tuning.h"
#include "conversion/heif/decode_scope.h"
#include "conversion/heif/heif_library.h"
#include "conversion/hevc/hevc_decoder.h"

#include <libheif/heif_plugin.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace conversion {

namespace {

// libde265 registers itself at 100, libheif's own libavcodec decoder
// (libheif-plugin-ffmpegdec, from libheif 1.17) at 90. That one decodes the
// same streams, but the program needs more than a picture from its decoder:
// damaged data failing the photo with libavcodec's own words (ffmpegdec says
// only "Error in avcodec_send_packet", and takes a picture libavcodec marks
// corrupt or logs errors for as good), a decode that ends at once when the
// run is stopped, and a picture that never depends on how threads ran (one
// thread a picture). So this one stays registered, above both.
constexpr int PRIORITY = 120;

struct PluginDecoder {
    HevcDecoder hevc;
    bool strict = false;
    // The picture of the data pushed so far was handed out (or failed);
    // data pushed after it is the next picture.
    bool decoded = false;
};

// libheif copies an error's message only after the plugin's call returned,
// and for some paths after the decoder was freed: the text lives here.
thread_local std::string error_text;

heif_error plugin_error(std::string message, heif_suberror_code subcode = heif_suberror_Unspecified)
{
    error_text = std::move(message);
    return {heif_error_Decoder_plugin_error, subcode, error_text.c_str()};
}

heif_error ok()
{
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

struct PictureLayout {
    heif_colorspace colorspace;
    heif_chroma chroma;
    int planes;
    int bits;
    int chroma_shift_x;
    int chroma_shift_y;
};

// The libheif image layout of a decoded frame's pixel format, when it is a
// plain planar YCbCr or grey format in native byte order.
bool layout_of(AVPixelFormat format, PictureLayout& layout)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc)
        return false;
    const auto unusual = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                         AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_FLOAT;
    if (desc->flags & unusual)
        return false;
    layout.bits = desc->comp[0].depth;
    if (desc->flags & AV_PIX_FMT_FLAG_RGB) {
        // A stream with the identity matrix (0) decodes to G, B, R planes: its
        // three coded components in their order, which libheif takes as
        // 4:4:4 "YCbCr" and converts by the stream's matrix, as from libde265.
        if (desc->nb_components != 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->log2_chroma_w != 0 ||
            desc->log2_chroma_h != 0)
            return false;
        for (int c = 0; c < 3; ++c)
            if (desc->comp[c].depth != layout.bits || desc->comp[c].shift != 0)
                return false;
        layout = {heif_colorspace_YCbCr, heif_chroma_444, 3, layout.bits, 0, 0};
        return layout.bits >= 8 && layout.bits <= 16;
    }
    if (layout.bits < 8 || layout.bits > 16)
        return false;
    if (desc->nb_components == 1) {
        layout = {heif_colorspace_monochrome, heif_chroma_monochrome, 1, layout.bits, 0, 0};
        return true;
    }
    if (desc->nb_components != 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR))
        return false;
    for (int c = 0; c < 3; ++c)
        if (desc->comp[c].plane != c || desc->comp[c].depth != layout.bits || desc->comp[c].shift != 0)
            return false;
    layout.colorspace = heif_colorspace_YCbCr;
    layout.planes = 3;
    layout.chroma_shift_x = desc->log2_chroma_w;
    layout.chroma_shift_y = desc->log2_chroma_h;
    if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1)
        layout.chroma = heif_chroma_420;
    else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0)
        layout.chroma = heif_chroma_422;
    else if (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0)
        layout.chroma = heif_chroma_444;
    else
        return false;
    return true;
}

// The colour description of the stream (its VUI), as libde265 gives it to
// libheif, which uses it where the file has no nclx of its own.
heif_error attach_colour(const AVFrame& frame, heif_image* image, bool strict)
{
    heif::Nclx nclx(heif_nclx_color_profile_alloc());
    if (!nclx)
        return plugin_error("libheif could not allocate a colour profile");
    const heif_error settings[] = {
        heif_nclx_color_profile_set_color_primaries(nclx.get(), static_cast<std::uint16_t>(frame.color_primaries)),
        heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), static_cast<std::uint16_t>(frame.color_trc)),
        heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), static_cast<std::uint16_t>(frame.colorspace)),
    };
    for (const heif_error& error : settings) {
        if (error.code == heif_error_Ok)
            continue;
        if (strict)
            return error;
        heif_image_add_decoding_warning(image, error);
    }
    nclx->full_range_flag = frame.color_range == AVCOL_RANGE_JPEG;
    return heif_image_set_nclx_color_profile(image, nclx.get());
}

heif_error to_heif_image(const AVFrame& frame, bool strict, heif_image** out)
{
    PictureLayout layout{};
    if (!layout_of(static_cast<AVPixelFormat>(frame.format), layout))
        return plugin_error(std::string("libavcodec decoded to the unsupported pixel format ") +
                                (av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format))
                                     ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format))
                                     : "(unknown)"),
                            heif_suberror_Unsupported_color_conversion);
    if (frame.width <= 0 || frame.height <= 0)
        return plugin_error("libavcodec decoded an empty picture", heif_suberror_Invalid_image_size);

    heif_image* created = nullptr;
    heif_error error = heif_image_create(frame.width, frame.height, layout.colorspace, layout.chroma, &created);
    heif::DecodedImage image(created);
    if (error.code != heif_error_Ok)
        return error;

    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int bytes_per_sample = layout.bits > 8 ? 2 : 1;
    for (int c = 0; c < layout.planes; ++c) {
        const int w = c == 0 ? frame.width : AV_CEIL_RSHIFT(frame.width, layout.chroma_shift_x);
        const int h = c == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, layout.chroma_shift_y);
        error = heif_image_add_plane(created, channels[c], w, h, layout.bits);
        if (error.code != heif_error_Ok)
            return error;
        int stride = 0;
        std::uint8_t* destination = heif_image_get_plane(created, channels[c], &stride);
        if (!destination)
            return plugin_error("libheif gave no plane to decode into");
        const std::size_t row_bytes = static_cast<std::size_t>(w) * bytes_per_sample;
        for (int y = 0; y < h; ++y)
            std::memcpy(destination + static_cast<std::ptrdiff_t>(y) * stride,
                        frame.data[c] + static_cast<std::ptrdiff_t>(y) * frame.linesize[c], row_bytes);
    }
    error = attach_colour(frame, created, strict);
    if (error.code != heif_error_Ok)
        return error;
    *out = const_cast<heif_image*>(image.release());
    return ok();
}

const char* plugin_name()
{
    static const std::string name = std::string("libavcodec HEVC decoder ") + LIBAVCODEC_IDENT;
    return name.c_str();
}

void init_plugin()
{
    // libavcodec writes its complaints about damaged streams to stderr; the
    // program has no console, and its errors come back as return codes.
    av_log_set_level(AV_LOG_QUIET);
}

void deinit_plugin()
{}

int does_support_format(heif_compression_format format)
{
    return format == heif_compression_HEVC ? PRIORITY : 0;
}

heif_error new_decoder(void** decoder)
{
    try {
        *decoder = new PluginDecoder{HevcDecoder()};
        return ok();
    } catch (const std::exception& error) {
        return plugin_error(error.what());
    }
}

void free_decoder(void* decoder)
{
    delete static_cast<PluginDecoder*>(decoder);
    // libheif frees the decoder once it holds the picture's copy, and then
    // converts that copy into pictures of its own, each larger than the
    // heap's pieces just freed (a 33 MP 10-bit photo: 16 MB chroma planes
    // and libavcodec's tables, against 65 MB planes). Kept by the heap, they
    // would only add to the peak.
    release_free_memory();
}

void set_strict_decoding(void* decoder, int flag)
{
    static_cast<PluginDecoder*>(decoder)->strict = flag != 0;
}

heif_error push_data(void* decoder, const void* data, size_t size)
{
    try {
        auto* plugin_decoder = static_cast<PluginDecoder*>(decoder);
        plugin_decoder->hevc.add_length_prefixed({static_cast<const std::uint8_t*>(data), size});
        plugin_decoder->decoded = false;
        return ok();
    } catch (const std::exception& error) {
        return plugin_error(error.what(), heif_suberror_End_of_data);
    }
}

heif_error decode_image(void* raw_decoder, heif_image** out)
{
    auto* decoder = static_cast<PluginDecoder*>(raw_decoder);
    *out = nullptr;
    decoder->decoded = true;
    try {
        if (DecodeScope::stop_requested())
            return plugin_error("conversion stopped");
        const AVFrame& frame = decoder->hevc.decode();
        if (DecodeScope::stop_requested())
            return plugin_error("conversion stopped");
        return to_heif_image(frame, decoder->strict, out);
    } catch (const std::exception& error) {
        return plugin_error(error.what());
    }
}

#if LIBHEIF_HAVE_VERSION(1, 21, 0)
// libheif 1.21 and later refuse decoder plugins below API version 5, which
// feeds a decoder as a stream: the options come with the decoder, data
// carries a frame tag, the end of the data is announced, and pictures are
// asked for until one comes. A still image is one picture: the data pushed
// before the flush is its whole stream, as with the older calls.

int does_support_format2(const heif_decoder_plugin_compressed_format_description* format)
{
    return does_support_format(format->format);
}

heif_error new_decoder2(void** decoder, const heif_decoder_plugin_options* options)
{
    // options->num_threads is left aside: a picture decodes on one thread,
    // as on the direct path, and libheif runs a grid's tiles side by side.
    heif_error error = new_decoder(decoder);
    if (error.code == heif_error_Ok)
        set_strict_decoding(*decoder, options->strict_decoding);
    return error;
}

heif_error push_data2(void* decoder, const void* data, size_t size, uintptr_t)
{
    return push_data(decoder, data, size);
}

heif_error flush_data(void*)
{
    return ok();
}

heif_error decode_next_image2(void* raw_decoder, heif_image** out, uintptr_t* frame_tag, const heif_security_limits*)
{
    if (frame_tag)
        *frame_tag = 0;
    // Asked again after its picture: there is no other.
    if (static_cast<PluginDecoder*>(raw_decoder)->decoded) {
        *out = nullptr;
        return ok();
    }
    return decode_image(raw_decoder, out);
}

heif_error decode_next_image(void* raw_decoder, heif_image** out, const heif_security_limits* limits)
{
    return decode_next_image2(raw_decoder, out, nullptr, limits);
}

const heif_decoder_plugin PLUGIN{
    5,
    plugin_name,
    init_plugin,
    deinit_plugin,
    does_support_format,
    new_decoder,
    free_decoder,
    push_data,
    decode_image,
    set_strict_decoding,
    AVCODEC_DECODER_ID,
    decode_next_image,
    LIBHEIF_MAKE_VERSION(1, 21, 0),
    does_support_format2,
    new_decoder2,
    push_data2,
    flush_data,
    decode_next_image2,
};
#else
const heif_decoder_plugin PLUGIN{
    3,         plugin_name,  init_plugin,         deinit_plugin,      does_support_format, new_decoder, free_decoder,
    push_data, decode_image, set_strict_decoding, AVCODEC_DECODER_ID,
};
#endif

}  // namespace

void register_avcodec_decoder()
{
    heif::check(heif_register_decoder_plugin(&PLUGIN));
}

}  // namespace conversion
