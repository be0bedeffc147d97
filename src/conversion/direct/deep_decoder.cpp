/*
 * Decodes one HEVC picture deeper than 8 bits and turns its planes into 8-bit RGB. The checks run
 * from cheap to costly: colour matrix, item properties and HEVC configuration come before any
 * decoding, and the decoded frame is then compared with what those declared. A failed check ends
 * in nullopt with a reason, while damaged data, a lack of memory or a stop leave as exceptions.
 * The conversion reads straight from the frame's buffers, so the frame has to live until the RGB
 * is made.
 */
#include "conversion/direct/deep_decoder.h"

#include "conversion/allocator_tuning.h"
#include "conversion/conversion_error.h"
#include "conversion/direct/direct_decoder.h"
#include "conversion/hevc/avcodec_handles.h"
#include "conversion/heif/deep_ycbcr.h"
#include "conversion/hevc/hevc_config.h"
#include "conversion/hevc/hevc_decoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace conversion {

namespace {

std::optional<RgbPixels> decline(std::string& why_not, const char* reason)
{
    why_not = reason;
    return std::nullopt;
}

// Three planes of little-endian 16-bit samples, one depth for all, YCbCr.
bool deep_planar_ycbcr(const AVPixFmtDescriptor& format)
{
    if (format.nb_components != 3 || (format.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE |
                                                      AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_BITSTREAM)))
        return false;
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& component = format.comp[c];
        // Each component needs a plane of its own with samples in the low bits. P010 fails here,
        // because its samples are shifted up by 6 bits and its Cb and Cr share a plane.
        if (component.plane != c || component.step != 2 || component.shift != 0 || component.offset != 0 ||
            component.depth != format.comp[0].depth)
            return false;
    }
    return format.comp[0].depth > 8 && format.comp[0].depth <= 16;
}

}  // namespace

std::optional<RgbPixels> decode_deep_picture(const HeifItem& item, const HeifItems& items,
                                             const heif_color_profile_nclx& colours, const std::stop_token& stop,
                                             std::string& why_not)
{
    if (!converts_deep_colours(colours))
        return decline(why_not, "its colour matrix is converted by libheif");
    if (!item.derived_from.empty() || !item.properties.has_hvcc || !item.properties.ispe)
        return decline(why_not, "it is not a single HEVC picture");
    // The position stays 0, 0 and is not used: decode_coded_tile() reads only the item and its
    // configuration.
    DirectPlan::Tile tile{&item, {}, 0, 0};
    try {
        tile.config = parse_hevc_config(item.properties.hvcc);
    } catch (const HeifStructureError& error) {
        return decline(why_not, error.what());
    }
    if (tile.config.luma_bits <= 8 || tile.config.chroma_bits != tile.config.luma_bits || tile.config.chroma_format < 1)
        return decline(why_not, "it is not YCbCr deeper than 8 bits");

    // Declared outside the block so that it outlives the decoder.
    avcodec::Frame frame;
    {
        HevcDecoder decoder;
        try {
            // The decoder owns the frame it returns. The clone takes its own reference to the same
            // buffers, without copying pixels, and is null when memory runs out.
            frame.reset(av_frame_clone(&decode_coded_tile(decoder, tile, items, items.file_size())));
        } catch (const DirectPathDeclined& declined) {
            why_not = declined.what();
            return std::nullopt;
        }
        if (!frame)
            throw ConversionError("libavcodec could not keep the decoded picture");
    }
    // Only the picture is left of the decoder's memory (its tables for a
    // 33 MP picture are tens of MB).
    release_free_memory();
    // The only look at the stop token: a request made during the decode takes effect here, and one
    // made during the conversion has no effect.
    if (stop.stop_requested())
        throw ConversionStopped();
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // Chroma may be halved in both directions (4:2:0), in width only (4:2:2) or not at all
    // (4:4:4). Halved in height only is declined.
    if (!format || !deep_planar_ycbcr(*format) || format->log2_chroma_w > 1 || format->log2_chroma_h > 1 ||
        (format->log2_chroma_h == 1 && format->log2_chroma_w == 0) || format->comp[0].depth != tile.config.luma_bits)
        return decline(why_not, "the HEVC picture decodes to another pixel format");
    if (frame->width != static_cast<int>(item.properties.ispe->width) ||
        frame->height != static_cast<int>(item.properties.ispe->height))
        return decline(why_not, "the HEVC picture's size differs from the size its item declares");
    DeepYcbcr picture;
    picture.width = frame->width;
    picture.height = frame->height;
    picture.bits = format->comp[0].depth;
    picture.chroma_shift_x = format->log2_chroma_w;
    picture.chroma_shift_y = format->log2_chroma_h;
    for (int c = 0; c < 3; ++c) {
        // A negative line size in libavutil means rows stored bottom up, and an odd one could not
        // be counted in 16-bit samples.
        if (frame->linesize[c] <= 0 || frame->linesize[c] % 2)
            return decline(why_not, "the HEVC picture's rows are not laid out as expected");
        picture.planes[c] = reinterpret_cast<const std::uint16_t*>(frame->data[c]);
        // Line sizes are in bytes, strides in samples: 8192 bytes make a stride of 4096.
        picture.strides[c] = frame->linesize[c] / 2;
    }
    std::optional<RgbPixels> rgb = rgb_from_deep_ycbcr(picture, colours);
    // The planes in picture point into this frame and dangle from here on. It goes before the
    // release so that its buffers are among the memory given back.
    frame.reset();
    release_free_memory();
    return rgb;
}

}  // namespace conversion
