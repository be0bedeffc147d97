#include "conversion/direct/direct_decoder.h"

#include "conversion/capacity/tile_threads.h"
#include "conversion/conversion_error.h"
#include "conversion/hevc/hevc_decoder.h"
#include "conversion/direct/plane_placement.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace conversion {

// As many as libheif decodes (see heif_reader.cpp): tile_threads(), at least
// four, so that no core waits while a thread copies its tile into place, and
// other busy processes do not starve the conversion. (Two, three and six ran
// as fast on 2 cores, with the JPEG encoding beside them.)
int parallel_tile_decodes()
{
    return tile_threads();
}

const AVFrame& decode_coded_tile(HevcDecoder& decoder, const DirectPlan::Tile& tile, const HeifItems& items,
                                 std::size_t max_item_size)
{
    for (const auto& parameter_set : tile.config.parameter_sets)
        decoder.add_nal(parameter_set);
    {
        std::vector<std::uint8_t> data;
        try {
            data = items.item_data(*tile.item, max_item_size);
        } catch (const HeifStructureError& error) {
            throw DirectPathDeclined(error.what());
        }
        decoder.add_length_prefixed(data, tile.config.nal_length_size);
    }
    // The item's bytes are gone before the decode takes its memory.
    return decoder.decode();
}

namespace {

// The colours libjpeg expects: BT.601 (or unspecified, which libheif reads
// as BT.601) and the full range of values.
void check_frame(const AVFrame& frame, int width, int height)
{
    if (frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P)
        throw DirectPathDeclined("the HEVC picture decodes to another pixel format");
    if (frame.width != width || frame.height != height)
        throw DirectPathDeclined("the HEVC picture's size differs from the size its item declares");
    if (frame.colorspace != AVCOL_SPC_BT470BG && frame.colorspace != AVCOL_SPC_SMPTE170M &&
        frame.colorspace != AVCOL_SPC_UNSPECIFIED)
        throw DirectPathDeclined("the HEVC picture has another colour matrix");
    if (frame.color_range != AVCOL_RANGE_JPEG)
        throw DirectPathDeclined("the HEVC picture is limited range");
}

struct Placement {
    const CanvasMapping* luma;
    const CanvasMapping* chroma;
};

void place_tile(const AVFrame& frame, const DirectPlan::Tile& tile, const Placement& placement, Yuv420Image& out)
{
    place_plane(frame.data[0], frame.linesize[0], tile.x, tile.y, frame.width, frame.height, *placement.luma,
                out.row(0, 0), out.stride(0));
    const int chroma_width = (frame.width + 1) / 2, chroma_height = (frame.height + 1) / 2;
    for (int plane = 1; plane < 3; ++plane)
        place_plane(frame.data[plane], frame.linesize[plane], tile.x / 2, tile.y / 2, chroma_width, chroma_height,
                    *placement.chroma, out.row(plane, 0), out.stride(plane));
}

// A single coded image, or a grid of one tile.
bool one_tile_at_corner(const DirectPlan& plan)
{
    return plan.tiles.size() == 1 && plan.tiles[0].x == 0 && plan.tiles[0].y == 0;
}

// A picture of one coded image shown as it is decoded (no turn, mirror or
// crop at its top or left) is decoded straight into the output: no second
// copy of it is made, in time or memory.
bool decodes_in_place(const DirectPlan& plan)
{
    using Point = CanvasMapping::Point;
    const CanvasMapping& mapping = plan.mapping;
    return one_tile_at_corner(plan) && mapping.canvas_at(0, 0) == Point{0, 0} &&
           mapping.canvas_at(1, 0) == Point{1, 0} && mapping.canvas_at(0, 1) == Point{0, 1};
}

HevcDecoder::Planes planes_of(Yuv420Image& out)
{
    HevcDecoder::Planes planes{};
    for (int plane = 0; plane < 3; ++plane) {
        planes.data[plane] = out.row(plane, 0);
        planes.stride[plane] = out.stride(plane);
        planes.rows[plane] = out.padded_height(plane);
    }
    return planes;
}

// A picture decoded into the output whose conformance window starts right
// of or below the coded picture's corner moves to the output's corner.
void move_to_corner(const AVFrame& frame, Yuv420Image& out)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? frame.width : (frame.width + 1) / 2;
        const int height = plane == 0 ? frame.height : (frame.height + 1) / 2;
        move_plane_to_corner(frame.data[plane], out.row(plane, 0), out.stride(plane), width, height);
    }
}

void decode_tile(HevcDecoder& decoder, const DirectPlan& plan, const DirectPlan::Tile& tile, const HeifItems& items,
                 const Placement& placement, Yuv420Image& out, std::size_t max_item_size)
{
    if (decodes_in_place(plan))
        decoder.decode_next_into(planes_of(out));
    const AVFrame& frame = decode_coded_tile(decoder, tile, items, max_item_size);
    check_frame(frame, plan.tile_width, plan.tile_height);
    if (decoder.decoded_into_planes())
        move_to_corner(frame, out);
    else
        place_tile(frame, tile, placement, out);
}

// A single image that is turned, mirrored or cropped is handed over as it
// is decoded, straight into the output, with the mapping that shows it.
bool shows_decoded_picture(const DirectPlan& plan)
{
    return one_tile_at_corner(plan) && plan.tile_width == plan.canvas_width && plan.tile_height == plan.canvas_height &&
           plan.mapping.keeps_chroma_blocks() &&
           !(plan.mapping == CanvasMapping(plan.canvas_width, plan.canvas_height));
}

// The first output row a tile's pixels land on, or the output's height when
// the crop leaves none of it.
int output_top(const DirectPlan& plan, const DirectPlan::Tile& tile)
{
    const auto shown = plan.mapping.canvas_rect();
    const int left = std::max(tile.x, shown.left), right = std::min(tile.x + plan.tile_width, shown.right);
    const int top = std::max(tile.y, shown.top), bottom = std::min(tile.y + plan.tile_height, shown.bottom);
    if (left >= right || top >= bottom)
        return plan.mapping.height();
    return std::min({plan.mapping.output_at(left, top).y, plan.mapping.output_at(right - 1, top).y,
                     plan.mapping.output_at(left, bottom - 1).y, plan.mapping.output_at(right - 1, bottom - 1).y});
}

// The tiles decode on threads of their own, taking the next tile in the
// output's row order; the reading thread waits only for the rows it needs.
class DirectDecode final : public PictureInBands {
public:
    // With `may_show_decoded`, a single image that shows_decoded_picture()
    // is handed over as it is decoded, with shown() saying how it is shown.
    DirectDecode(DirectPlan plan, const HeifItems& items, std::stop_token stop, bool may_show_decoded)
        : shown_(shown_mapping(plan, may_show_decoded)), plan_(decoded_as_shown(std::move(plan), shown_)),
          chroma_(plan_.mapping.chroma()), items_(items), stop_(std::move(stop)),
          out_(plan_.mapping.width(), plan_.mapping.height())
    {
        const std::size_t count = plan_.tiles.size();
        for (std::size_t i = 0; i < count; ++i)
            order_.push_back({i, output_top(plan_, plan_.tiles[i])});
        std::stable_sort(order_.begin(), order_.end(),
                         [](const Queued& a, const Queued& b) { return a.output_top < b.output_top; });
        placed_.assign(count, false);

        const int thread_count = std::min<int>(parallel_tile_decodes(), static_cast<int>(count));
        running_ = thread_count;
        threads_.reserve(static_cast<std::size_t>(thread_count));
        for (int i = 0; i < thread_count; ++i)
            threads_.emplace_back([this] { work(); });
    }

    ~DirectDecode() override
    {
        abandon_.store(true);
        threads_.clear();
    }

    DirectDecode(const DirectDecode&) = delete;
    DirectDecode& operator=(const DirectDecode&) = delete;

    const Yuv420Image& picture() const override { return out_; }
    const CanvasMapping* shown() const override { return shown_ ? &*shown_ : nullptr; }

    bool wait_for_rows(int rows) noexcept override
    {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return ready_rows() >= rows || running_ == 0; });
            if (ready_rows() < rows)
                return false;
        }
        if (rows > edges_done_) {
            out_.replicate_edges(edges_done_, rows);
            edges_done_ = rows;
        }
        return true;
    }

    void finish() override
    {
        try {
            join();
        } catch (const ConversionStopped&) {
            throw;
        } catch (const DamagedImageData&) {
            // Final: the general path would decode the same damaged data.
            throw;
        } catch (const DirectPathDeclined& declined) {
            throw BandedDecodeFailed(declined.what());
        } catch (const ConversionError& error) {
            throw BandedDecodeFailed(error.what());
        }
    }

    // Waits for every thread; throws what the decode threw, as
    // decode_direct_path() says.
    void join()
    {
        threads_.clear();
        if (error_)
            std::rethrow_exception(error_);
        if (ready_rows() < out_.height())
            throw ConversionStopped();
    }

    Yuv420Image take_picture() { return std::move(out_); }

private:
    static std::optional<CanvasMapping> shown_mapping(const DirectPlan& plan, bool may_show_decoded)
    {
        if (may_show_decoded && shows_decoded_picture(plan))
            return plan.mapping;
        return std::nullopt;
    }

    // The plan that decodes the picture as it is, where it is shown
    // through `shown`.
    static DirectPlan decoded_as_shown(DirectPlan plan, const std::optional<CanvasMapping>& shown)
    {
        if (shown)
            plan.mapping = CanvasMapping(plan.canvas_width, plan.canvas_height);
        return plan;
    }

    struct Queued {
        std::size_t tile;
        int output_top;
    };

    // Rows above the first tile not placed yet are final. Under mutex_.
    int ready_rows() const
    {
        return first_unplaced_ < order_.size() ? order_[first_unplaced_].output_top : out_.height();
    }

    void work()
    {
        try {
            HevcDecoder decoder;
            const Placement placement{&plan_.mapping, &chroma_};
            for (;;) {
                const std::size_t at = next_.fetch_add(1);
                if (at >= order_.size() || abandon_.load() || stop_.stop_requested())
                    break;
                decode_tile(decoder, plan_, plan_.tiles[order_[at].tile], items_, placement, out_, items_.file_size());
                const std::lock_guard lock(mutex_);
                placed_[at] = true;
                while (first_unplaced_ < order_.size() && placed_[first_unplaced_])
                    ++first_unplaced_;
                changed_.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            abandon_.store(true);
        }
        const std::lock_guard lock(mutex_);
        --running_;
        changed_.notify_all();
    }

    const std::optional<CanvasMapping> shown_;
    const DirectPlan plan_;
    const CanvasMapping chroma_;
    const HeifItems& items_;
    const std::stop_token stop_;
    Yuv420Image out_;
    std::vector<Queued> order_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> abandon_{false};
    // Rows whose padding the reading thread has filled.
    int edges_done_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> placed_;
    std::size_t first_unplaced_ = 0;
    int running_ = 0;
    std::exception_ptr error_;

    // Last, so that the threads end before what they use goes.
    std::vector<std::jthread> threads_;
};

}  // namespace

std::unique_ptr<PictureInBands> start_direct_decode(DirectPlan plan, const HeifItems& items, std::stop_token stop)
{
    return std::make_unique<DirectDecode>(std::move(plan), items, std::move(stop), true);
}

Yuv420Image decode_direct_path(const DirectPlan& plan, const HeifItems& items, const std::stop_token& stop)
{
    // The whole picture is wanted as shown.
    DirectDecode decode(plan, items, stop, false);
    decode.wait_for_rows(plan.mapping.height());
    decode.join();
    if (stop.stop_requested())
        throw ConversionStopped();
    return decode.take_picture();
}

}  // namespace conversion
