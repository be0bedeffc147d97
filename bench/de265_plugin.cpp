/*
 * Decodes HEVC for libheif by driving libde265 from a table of C callbacks. For a coded image,
 * libheif creates a decoder, pushes length-prefixed NAL units into it, asks for the picture and
 * frees the decoder. On their way to libde265 the units are also inspected, which fills the
 * counters for slices, tiles and wavefront rows. Those counters and the worker count belong to the
 * whole process, not to one decoder, and are atomic because libheif may decode the tiles of a
 * photo on several threads.
 */
#include "de265_plugin.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

namespace {

std::atomic<int> g_worker_threads{1};
std::atomic<int> g_pictures{0};
std::atomic<int> g_with_tiles{0};
std::atomic<int> g_with_wpp{0};
std::atomic<int> g_slices{0};

const heif_error OK = {heif_error_Ok, heif_suberror_Unspecified, "Success"};

// heif_error carries only the pointer, so `message` must outlive the returned error; the callers
// here pass string literals.
heif_error plugin_error(const char* message)
{
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, message};
}

// Reads the RBSP of a NAL unit: bits after the two-byte header, with the
// emulation prevention bytes (00 00 03) taken out.
class BitReader {
public:
    // Copies the payload without the two header bytes. After two zeros a 3 is dropped and the zero
    // count starts again, so 00 00 03 01 is stored as 00 00 01.
    BitReader(const std::uint8_t* data, std::size_t size)
    {
        int zeros = 0;
        for (std::size_t i = 2; i < size; ++i) {
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(data[i]);
        }
    }
    bool ok() const { return !overrun_; }
    unsigned bit()
    {
        // Reading past the end yields 0 and sets a flag that stays set, so a caller can read a
        // whole run of fields and ask ok() once at the end.
        if (pos_ >= bytes_.size() * 8) {
            overrun_ = true;
            return 0;
        }
        // Bits come most significant first: position 10 is in byte 1, shifted right by 5.
        const unsigned b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    unsigned bits(int n)
    {
        unsigned v = 0;
        while (n-- > 0)
            v = (v << 1) | bit();
        return v;
    }
    // Exp-Golomb code: n zeros, a 1, then n more bits, giving 2^n - 1 plus those bits. For 00101
    // the loop counts 2 zeros and uses up the 1, the last bits 01 add 1, and the result is 3 + 1 =
    // 4.
    unsigned ue()
    {
        int zeros = 0;
        while (bit() == 0 && ok() && zeros < 32)
            ++zeros;
        return (1u << zeros) - 1 + bits(zeros);
    }
    // A signed value has the same length in bits as an unsigned one, and it is only skipped here,
    // so it needs no conversion.
    void se() { ue(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

// Picture parameter set, up to entropy_coding_sync_enabled_flag.
void note_pps(const std::uint8_t* nal, std::size_t size)
{
    // The fields have variable lengths, so each one must be read in stream order, even if its
    // value is dropped, to arrive at the two flags.
    BitReader r(nal, size);
    r.ue();       // pps_pic_parameter_set_id
    r.ue();       // pps_seq_parameter_set_id
    r.bits(1);    // dependent_slice_segments_enabled_flag
    r.bits(1);    // output_flag_present_flag
    r.bits(3);    // num_extra_slice_header_bits
    r.bits(1);    // sign_data_hiding_enabled_flag
    r.bits(1);    // cabac_init_present_flag
    r.ue();       // num_ref_idx_l0_default_active_minus1
    r.ue();       // num_ref_idx_l1_default_active_minus1
    r.se();       // init_qp_minus26
    r.bits(1);    // constrained_intra_pred_flag
    r.bits(1);    // transform_skip_enabled_flag
    // The depth field is in the stream only when this flag is set; reading it regardless would
    // shift all that follows.
    if (r.bits(1))  // cu_qp_delta_enabled_flag
        r.ue();     // diff_cu_qp_delta_depth
    r.se();       // pps_cb_qp_offset
    r.se();       // pps_cr_qp_offset
    r.bits(4);    // slice chroma qp offsets, weighted pred/bipred, transquant bypass
    const unsigned tiles = r.bits(1);
    const unsigned wpp = r.bits(1);
    // A set that ended too early counts for nothing, since its last flags would be made-up zeros.
    if (!r.ok())
        return;
    // These count parameter sets as they are pushed, so a set sent again to another decoder counts
    // again.
    g_with_tiles += tiles ? 1 : 0;
    g_with_wpp += wpp ? 1 : 0;
}

struct Decoder {
    de265_decoder_context* context = nullptr;
};

const char* plugin_name()
{
    return "libde265 with a chosen number of worker threads (benchmark)";
}

void init_plugin()
{
    de265_init();
}

void deinit_plugin()
{
    de265_free();
}

int does_support_format(heif_compression_format format)
{
    // Above the built-in plugin's 100, so libheif picks this one.
    return format == heif_compression_HEVC ? 200 : 0;
}

// The worker count is read once here, so a later change doesn't reach a decoder that already
// exists. With 0 no worker is started and libde265 decodes on the calling thread.
heif_error new_decoder(void** out)
{
    auto* decoder = new Decoder;
    decoder->context = de265_new_decoder();
    if (!decoder->context) {
        delete decoder;
        return plugin_error("de265_new_decoder failed");
    }
    if (g_worker_threads > 0)
        de265_start_worker_threads(decoder->context, g_worker_threads);
    *out = decoder;
    return OK;
}

void free_decoder(void* raw)
{
    auto* decoder = static_cast<Decoder*>(raw);
    de265_free_decoder(decoder->context);
    delete decoder;
}

// libheif hands over the hvcC header NAL units and the image data, each NAL
// unit behind a four-byte big-endian length.
heif_error push_data(void* raw, const void* data, size_t size)
{
    auto* decoder = static_cast<Decoder*>(raw);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos < 4)
            return plugin_error("truncated NAL length");
        // The bytes 00 00 01 02 give a length of 258. It is compared with what is left, not added
        // to pos, so a huge length can't wrap round.
        const std::uint32_t length = (std::uint32_t{bytes[pos]} << 24) | (std::uint32_t{bytes[pos + 1]} << 16) |
                                     (std::uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        pos += 4;
        if (length > size - pos)
            return plugin_error("NAL unit beyond the data");
        // The unit type needs the two-byte header. Shorter units are passed on without being
        // inspected.
        if (length >= 2) {
            // The type is the six bits below the top one: 0x44 gives 34, a picture parameter set,
            // and 0x26 gives 19. Types below 32 carry coded slices.
            const int type = (bytes[pos] >> 1) & 0x3f;
            if (type == 34)
                note_pps(bytes + pos, length);
            else if (type < 32)
                ++g_slices;
        }
        de265_push_NAL(decoder->context, bytes + pos, length, 0, nullptr);
        pos += length;
    }
    return OK;
}

heif_error decode_image(void* raw, heif_image** out)
{
    auto* decoder = static_cast<Decoder*>(raw);
    *out = nullptr;
    // Tells libde265 that no more data will come, so it finishes the picture instead of waiting
    // for further units.
    de265_flush_data(decoder->context);
    // "more" stays set while a decoded picture waits in the output queue, so
    // the picture is taken out as soon as it appears.
    const de265_image* picture = nullptr;
    int more = 0;
    do {
        more = 0;
        // An error ends the loop with no picture taken, which is reported below as a plugin error.
        if (de265_decode(decoder->context, &more) != DE265_OK)
            break;
        picture = de265_get_next_picture(decoder->context);
    } while (more && !picture);
    if (!picture)
        return plugin_error("libde265 returned no picture");
    ++g_pictures;

    const auto chroma = de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* image = nullptr;
    // The cast works because both libraries number the chroma formats alike, from 0 for monochrome
    // to 3 for 4:4:4.
    heif_error error = heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                                         mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                         static_cast<heif_chroma>(chroma), &image);
    if (error.code != heif_error_Ok) {
        de265_release_next_picture(decoder->context);
        return error;
    }
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        // Size and depth are asked for per plane, as chroma may be smaller: in 4:2:0 a 4032 x 3024
        // picture has chroma planes of 2016 x 1512.
        const int width = de265_get_image_width(picture, c);
        const int height = de265_get_image_height(picture, c);
        const int depth = de265_get_bits_per_pixel(picture, c);
        error = heif_image_add_plane(image, channels[c], width, height, depth);
        // Leaves only the loop; the error is kept so that the common exit below releases both
        // picture and image.
        if (error.code != heif_error_Ok)
            break;
        int src_stride = 0;
        const std::uint8_t* src = de265_get_image_plane(picture, c, &src_stride);
        int dst_stride = 0;
        std::uint8_t* dst = heif_image_get_plane(image, channels[c], &dst_stride);
        // Samples above 8 bits take two bytes: at 10 bits, (10 + 7) / 8 = 2, so 4032 samples fill
        // 8064 bytes. Rows are copied singly because the two strides may differ.
        const std::size_t row = static_cast<std::size_t>(width) * ((depth + 7) / 8);
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + static_cast<std::size_t>(y) * dst_stride,
                        src + static_cast<std::size_t>(y) * src_stride, row);
    }
    if (error.code == heif_error_Ok) {
        // As libheif's own plugin does: the stream's colour description rules
        // where the file has no colour box of its own.
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        nclx->color_primaries = static_cast<heif_color_primaries>(de265_get_image_colour_primaries(picture));
        nclx->transfer_characteristics =
            static_cast<heif_transfer_characteristics>(de265_get_image_transfer_characteristics(picture));
        nclx->matrix_coefficients =
            static_cast<heif_matrix_coefficients>(de265_get_image_matrix_coefficients(picture));
        nclx->full_range_flag = static_cast<std::uint8_t>(de265_get_image_full_range_flag(picture));
        error = heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    // Released only now, since the plane pointers and the colour description were read from this
    // picture.
    de265_release_next_picture(decoder->context);
    if (error.code != heif_error_Ok) {
        heif_image_release(image);
        return error;
    }
    *out = image;
    return OK;
}

// The fields are filled by position, so their order must match heif_decoder_plugin. libheif keeps
// the pointer after registration, so the table must last as long as the process.
const heif_decoder_plugin PLUGIN = {
    1,
    plugin_name,
    init_plugin,
    deinit_plugin,
    does_support_format,
    new_decoder,
    free_decoder,
    push_data,
    decode_image,
    nullptr,
    "de265-bench",
};

}  // namespace

bool register_de265_plugin(int worker_threads, std::string& why)
{
    // Set before registering, so that even the first decoder libheif creates gets this count.
    g_worker_threads = worker_threads;
    const heif_error error = heif_register_decoder_plugin(&PLUGIN);
    if (error.code != heif_error_Ok) {
        why = error.message;
        return false;
    }
    return true;
}

void set_de265_worker_threads(int worker_threads)
{
    g_worker_threads = worker_threads;
}

// The four values are loaded one after another and match each other only while no decode is
// running.
StreamTraits de265_stream_traits()
{
    return {g_pictures.load(), g_with_tiles.load(), g_with_wpp.load(), g_slices.load()};
}

void reset_de265_stream_traits()
{
    g_pictures = 0;
    g_with_tiles = 0;
    g_with_wpp = 0;
    g_slices = 0;
}

}  // namespace bench
