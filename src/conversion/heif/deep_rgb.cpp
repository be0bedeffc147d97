/*
 * Turns libheif's deep planar RGB into packed 8-bit RGB by dropping each sample's low bits.
 * decodes_deep_without_alpha() picks the pictures from their handle before decoding;
 * rgb_from_deep_planes() then checks the decoded planes again, since it indexes them by red's size
 * and depth alone.
 */
#include "conversion/heif/deep_rgb.h"

#include "conversion/allocator_tuning.h"
#include "conversion/conversion_error.h"
#include "conversion/pixel_memory.h"

#include <cstring>
#include <memory>
#include <string>

namespace conversion {

bool decodes_deep_without_alpha(const heif_image_handle* handle)
{
#if LIBHEIF_HAVE_VERSION(1, 16, 0)
    // Later libheif makes 8-bit samples by other rules than keeping the top
    // bits (Debian 13's 1.23 gives other bytes): its own conversion is
    // taken there, so that the JPEG stays libheif's picture.
    (void)handle;
    return false;
#else
    // An unknown depth comes back negative and fails the first test. Chroma must match luma
    // because the conversion applies one shift to all three planes.
    const int luma = heif_image_handle_get_luma_bits_per_pixel(handle);
    return luma > 8 && luma <= 16 && heif_image_handle_get_chroma_bits_per_pixel(handle) == luma &&
           !heif_image_handle_has_alpha_channel(handle);
#endif
}

RgbPixels rgb_from_deep_planes(heif::DecodedImage planes)
{
    const heif_image* image = planes.get();
    const heif_channel channels[] = {heif_channel_R, heif_channel_G, heif_channel_B};
    const int width = heif_image_get_width(image, heif_channel_R);
    const int height = heif_image_get_height(image, heif_channel_R);
    const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_R);
    const std::uint16_t* rows[3] = {};
    int strides[3] = {};
    for (int c = 0; c < 3; ++c) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, channels[c], &stride);
        // The copy loop uses red's width, height and depth for every plane, so one that differs
        // would be read out of bounds or scaled wrongly.
        if (!plane || heif_image_get_width(image, channels[c]) != width ||
            heif_image_get_height(image, channels[c]) != height ||
            heif_image_get_bits_per_pixel_range(image, channels[c]) != bits || stride <= 0 || stride % 2)
            throw ConversionError("libheif returned no RGB planes of one size and depth");
        rows[c] = reinterpret_cast<const std::uint16_t*>(plane);
        // libheif gives strides in bytes while the rows are stepped in 16-bit samples: 8192 bytes
        // are 4096 samples. An odd stride was refused above.
        strides[c] = stride / 2;
    }
    if (bits <= 8 || bits > 16)
        throw ConversionError("libheif returned RGB planes of " + std::to_string(bits) + " bits");
    check_image_size(width, height);

    // libheif has just freed the decoder's picture, whose pieces the rows
    // below would not reuse.
    release_free_memory();
    // Widened before multiplying, so the buffer size is computed in size_t and not in int.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    auto memory = new_pixel_memory(row_bytes * static_cast<std::size_t>(height));
    // At 10 bits the shift is 2, so 1023 becomes 255 and 514 becomes 128; nothing is rounded up.
    const int shift = bits - 8;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = memory->data() + static_cast<std::size_t>(y) * row_bytes;
        const std::uint16_t* r = rows[0] + static_cast<std::ptrdiff_t>(y) * strides[0];
        const std::uint16_t* g = rows[1] + static_cast<std::ptrdiff_t>(y) * strides[1];
        const std::uint16_t* b = rows[2] + static_cast<std::ptrdiff_t>(y) * strides[2];
        for (int x = 0; x < width; ++x) {
            out[3 * x] = static_cast<std::uint8_t>(r[x] >> shift);
            out[3 * x + 1] = static_cast<std::uint8_t>(g[x] >> shift);
            out[3 * x + 2] = static_cast<std::uint8_t>(b[x] >> shift);
        }
    }
    // Ends the life of the deep planes before the result is built; `image` and `rows` point into
    // them and must not be used from here on.
    planes = {};
    return RgbPixels(width, height, std::move(memory));
}

}  // namespace conversion
