/*
 * Turns a DirectPlan into one finished Yuv420Image. For each tile, decode_tile feeds the parameter
 * sets and coded data to an HevcDecoder, checks the frame and copies its three planes to their
 * mapped places. A single tile is decoded on the calling thread, while several are shared out
 * among workers with a decoder each. The workers write into the same picture without a lock, which
 * relies on tiles not overlapping on the canvas. Padding comes last, because it copies finished
 * samples.
 */
#include "direct_decoder.h"

#include "conversion_error.h"
#include "hevc_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace conversion {

namespace {

// How many tiles decode at once: as many as libheif decodes (see
// heif_reader.cpp): one per core, at least four, so that no core waits
// while a thread copies its tile into place, and other busy processes do
// not starve the conversion.
int tile_threads()
{
    // hardware_concurrency() may return 0 where the number of cores is unknown; the minimum of
    // four covers that as well.
    return static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
}

// The colours libjpeg expects: BT.601 (or unspecified, which libheif reads
// as BT.601) and the full range of values.
void check_frame(const AVFrame& frame, int width, int height)
{
    // YUVJ420P has the same sample layout as YUV420P and merely implies full range.
    if (frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P)
        throw DirectPathDeclined("the HEVC picture decodes to another pixel format");
    if (frame.width != width || frame.height != height)
        throw DirectPathDeclined("the HEVC picture's size differs from the size its item declares");
    // BT470BG and SMPTE170M stand for the same BT.601 matrix coefficients.
    if (frame.colorspace != AVCOL_SPC_BT470BG && frame.colorspace != AVCOL_SPC_SMPTE170M &&
        frame.colorspace != AVCOL_SPC_UNSPECIFIED)
        throw DirectPathDeclined("the HEVC picture has another colour matrix");
    // An unspecified range is declined too, as only the full-range value passes.
    if (frame.color_range != AVCOL_RANGE_JPEG)
        throw DirectPathDeclined("the HEVC picture is limited range");
}

// Copies one decoded plane, whose top-left sample lies at (left, top) of the
// canvas plane, into the output as `mapping` places it.
void place_plane(const std::uint8_t* source, int source_stride, int left, int top, int width, int height,
                 const CanvasMapping& mapping, Yuv420Image& out, int plane)
{
    const auto shown = mapping.canvas_rect();
    // The ends are exclusive. A tile at left 512, 512 wide, under a crop that ends at 1000 gives
    // x_end = min(1024, 1000), so columns 512 to 999 are copied.
    const int x_begin = std::max(left, shown.left), x_end = std::min(left + width, shown.right);
    const int y_begin = std::max(top, shown.top), y_end = std::min(top + height, shown.bottom);
    if (x_begin >= x_end || y_begin >= y_end)
        return;
    const auto step = mapping.output_step_per_x();
    const std::ptrdiff_t out_stride = static_cast<std::ptrdiff_t>(out.stride(plane));
    // How far the output pointer moves for one canvas sample to the right: 1 for an upright row,
    // -1 for a mirrored one, a whole stride up or down for a quarter turn.
    const std::ptrdiff_t out_step = step.y * out_stride + step.x;
    const int count = x_end - x_begin;
    for (int y = y_begin; y < y_end; ++y) {
        const std::uint8_t* from = source + static_cast<std::ptrdiff_t>(y - top) * source_stride + (x_begin - left);
        // Only the first sample of a row is mapped; the others follow from it by adding out_step.
        const auto at = mapping.output_at(x_begin, y);
        std::uint8_t* to = out.row(plane, at.y) + at.x;
        // Strides are padded to at least 8 bytes, so a step of 1 can't come from a turn and the
        // row can be copied whole.
        if (out_step == 1) {
            std::memcpy(to, from, static_cast<std::size_t>(count));
        } else {
            for (int i = 0; i < count; ++i, to += out_step)
                *to = from[i];
        }
    }
}

// Holds plain pointers: both mappings must outlive the workers that use them.
struct Placement {
    const CanvasMapping* luma;
    const CanvasMapping* chroma;
};

void place_tile(const AVFrame& frame, const DirectPlan::Tile& tile, const Placement& placement, Yuv420Image& out)
{
    place_plane(frame.data[0], frame.linesize[0], tile.x, tile.y, frame.width, frame.height, *placement.luma, out, 0);
    // Odd sizes round up, as in Yuv420Image: 5 luma columns have 3 chroma columns. The tile's
    // position is halved downwards, so its chroma lines up exactly only where x and y are even.
    const int chroma_width = (frame.width + 1) / 2, chroma_height = (frame.height + 1) / 2;
    for (int plane = 1; plane < 3; ++plane)
        place_plane(frame.data[plane], frame.linesize[plane], tile.x / 2, tile.y / 2, chroma_width, chroma_height,
                    *placement.chroma, out, plane);
}

void decode_tile(HevcDecoder& decoder, const DirectPlan& plan, const DirectPlan::Tile& tile, const HeifItems& items,
                 const Placement& placement, Yuv420Image& out, std::size_t max_item_size)
{
    // Sent again for each tile, because a worker's decoder serves many tiles and each tile carries
    // its own configuration.
    for (const auto& parameter_set : tile.config.parameter_sets)
        decoder.add_nal(parameter_set);
    std::vector<std::uint8_t> data;
    // A structure error becomes a decline, so that the general path can take the file; other
    // exceptions pass through unchanged.
    try {
        data = items.item_data(*tile.item, max_item_size);
    } catch (const HeifStructureError& error) {
        throw DirectPathDeclined(error.what());
    }
    decoder.add_length_prefixed(data, tile.config.nal_length_size);
    const AVFrame& frame = decoder.decode();
    check_frame(frame, plan.tile_width, plan.tile_height);
    place_tile(frame, tile, placement, out);
}

}  // namespace

Yuv420Image decode_direct_path(const DirectPlan& plan, const HeifItems& items, const std::stop_token& stop)
{
    const CanvasMapping chroma = plan.mapping.chroma();
    const Placement placement{&plan.mapping, &chroma};
    // Sized by the mapping's result, after turn and crop, rather than by the canvas.
    Yuv420Image out(plan.mapping.width(), plan.mapping.height());
    const std::size_t max_item_size = items.file_size();

    if (plan.tiles.size() == 1) {
        if (stop.stop_requested())
            throw ConversionStopped();
        // With no other tile to decode alongside, the decoder itself is given the number of cores,
        // or 1 where that is reported as 0.
        HevcDecoder decoder(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
        decode_tile(decoder, plan, plan.tiles.front(), items, placement, out, max_item_size);
    } else {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::exception_ptr first_error;
        std::mutex error_mutex;
        const auto work = [&] {
            try {
                HevcDecoder decoder(1);
                for (;;) {
                    // Each index is handed out once. The checks come before each tile, so a worker
                    // finishes at most the one in hand after a failure or a stop.
                    const std::size_t index = next.fetch_add(1);
                    if (index >= plan.tiles.size() || failed.load() || stop.stop_requested())
                        return;
                    decode_tile(decoder, plan, plan.tiles[index], items, placement, out, max_item_size);
                }
            } catch (...) {
                // Nothing may escape a thread's function, or std::terminate would be called.
                // Errors after the first are dropped.
                const std::lock_guard lock(error_mutex);
                if (!first_error)
                    first_error = std::current_exception();
                failed.store(true);
            }
        };
        // With 8 cores, 40 tiles get 8 workers and 3 tiles get 3.
        const int thread_count = std::min<int>(tile_threads(), static_cast<int>(plan.tiles.size()));
        {
            // The threads join at the end of this block, also when starting one throws, so none
            // outlives the locals that `work` refers to.
            std::vector<std::jthread> threads;
            for (int i = 1; i < thread_count; ++i)
                threads.emplace_back(work);
            work();
        }
        if (first_error)
            std::rethrow_exception(first_error);
    }
    // Catches a stop that made workers leave tiles undone, or that came while a single picture was
    // decoding, so a partial picture is not returned.
    if (stop.stop_requested())
        throw ConversionStopped();
    out.replicate_edges();
    return out;
}

}  // namespace conversion
