/*
 * Decodes a plan's tiles on several threads and writes only their first plane into the caller's
 * grey buffer. Each worker has its own HevcDecoder and takes tile indexes from a shared atomic
 * counter; a frame must pass check_luma before place_plane copies it. The first exception is kept
 * under a mutex, keeps the other workers from starting another tile, and is rethrown on the
 * calling thread after the join.
 */
#include "conversion/direct/luma_decoder.h"

#include "conversion/conversion_error.h"
#include "conversion/direct/direct_decoder.h"
#include "conversion/direct/plane_placement.h"
#include "conversion/hevc/hevc_decoder.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace conversion {

namespace {

// Planar 8-bit luma first, whatever the chroma: a monochrome stream decodes
// to GRAY8, a 4:2:0 one to YUV420P.
void check_luma(const AVFrame& frame, int width, int height)
{
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // A step of 1 means the luma bytes lie side by side, as place_plane expects. Only component 0
    // is looked at, so how the chroma is stored does not matter.
    if (!format || format->comp[0].depth != 8 || format->comp[0].plane != 0 || format->comp[0].step != 1 ||
        (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)))
        throw DirectPathDeclined("the HEVC picture's luma is not 8-bit");
    if (frame.width != width || frame.height != height)
        throw DirectPathDeclined("the HEVC picture's size differs from the size its item declares");
}

}  // namespace

void decode_luma(const DirectPlan& plan, const HeifItems& items, const std::stop_token& stop, std::uint8_t* out,
                 std::size_t out_stride)
{
    const std::size_t count = plan.tiles.size();
    const int thread_count = std::min<int>(parallel_tile_decodes(), static_cast<int>(count));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> abandon{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    const auto work = [&] {
        try {
            HevcDecoder decoder;
            for (std::size_t at = next.fetch_add(1); at < count; at = next.fetch_add(1)) {
                if (abandon.load() || stop.stop_requested())
                    return;
                const DirectPlan::Tile& tile = plan.tiles[at];
                const AVFrame& frame = decode_coded_tile(decoder, tile, items, items.file_size());
                check_luma(frame, plan.tile_width, plan.tile_height);
                place_plane(frame.data[0], frame.linesize[0], tile.x, tile.y, frame.width, frame.height, plan.mapping,
                            out, out_stride);
            }
        } catch (...) {
            const std::lock_guard lock(error_mutex);
            if (!error)
                error = std::current_exception();
            abandon.store(true);
        }
    };
    {
        // The calling thread is a worker too, so 4 workers mean 3 new threads. Leaving this block
        // joins them, after which `error` can be read without the mutex.
        std::vector<std::jthread> threads;
        for (int i = 1; i < thread_count; ++i)
            threads.emplace_back(work);
        work();
    }
    if (error)
        std::rethrow_exception(error);
    // Workers leave without an error on a stop request, so `out` may be only partly filled here.
    if (stop.stop_requested())
        throw ConversionStopped();
}

}  // namespace conversion
