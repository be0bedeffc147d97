#pragma once

#include "conversion/direct/direct_plan.h"
#include "conversion/image_reader.h"
#include "conversion/direct/yuv420_image.h"

#include <memory>
#include <stdexcept>
#include <stop_token>

struct AVFrame;

namespace conversion {

class HevcDecoder;

// The decoded stream shows something the direct path does not take (another
// pixel format or colour range, a picture of another size than declared):
// the general path decodes the file instead.
class DirectPathDeclined : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How many grid tiles decode at once, each on a thread of its own.
int parallel_tile_decodes();

// One tile of a plan through `decoder`: its parameter sets, then its coded
// data (at most `max_item_size` bytes). The frame stays valid until the
// decoder's next picture. Throws DirectPathDeclined where the item's data
// cannot be read, and as HevcDecoder::decode does.
const AVFrame& decode_coded_tile(HevcDecoder& decoder, const DirectPlan::Tile& tile, const HeifItems& items,
                                 std::size_t max_item_size);

// Starts decoding the plan's tiles with libavcodec on other threads, straight
// into one 4:2:0 picture, turned, mirrored and cropped as the plan says. The
// tiles go in the order of the output's rows, so that the picture's top is
// done first. Grid tiles decode several at once, each on one thread. The
// decode stops within one tile of a stop request. A single image that is
// turned, mirrored or cropped is decoded as it is, and its shown() mapping
// says how it is shown. `items` must outlive the result.
std::unique_ptr<PictureInBands> start_direct_decode(DirectPlan plan, const HeifItems& items, std::stop_token stop);

// The same, waiting for the whole picture, as shown. Throws DirectPathDeclined,
// DamagedImageData or ConversionError with libavcodec's words, or
// ConversionStopped. The decode in bands fails with DamagedImageData as
// it is, and with BandedDecodeFailed for the rest.
Yuv420Image decode_direct_path(const DirectPlan& plan, const HeifItems& items, const std::stop_token& stop);

}  // namespace conversion
