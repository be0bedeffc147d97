/*
 * Adds up the CPU time the calling thread spends on decoding and encoding, one photo at a time.
 * Each file is read, parsed and planned off the clock; its tiles are then decoded on the clock,
 * and its planes, decoded a second time off the clock, are encoded on it.
 */
#include "batch_limit.h"
#include "thread_cpu.h"

#include "conversion/direct/direct_decoder.h"
#include "conversion/direct/direct_plan.h"
#include "conversion/files/file_io.h"
#include "conversion/heif/heif_items.h"
#include "conversion/heif/heif_library.h"
#include "conversion/hevc/hevc_decoder.h"
#include "conversion/jpeg/jpeg_writer.h"

#include <libheif/heif.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

struct FileCloser {
    // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

double batch_cpu_floor(const std::vector<std::filesystem::path>& photos, int& left_out)
{
    double seconds = 0;
    // Reset, not added to: a caller's earlier count is lost.
    left_out = 0;
    for (const auto& photo : photos) {
        const auto bytes = conversion::read_source_file(photo).bytes;
        const conversion::heif::Context context(heif_context_alloc());
        // The context reads straight from `bytes`, which is declared first and so outlives it.
        conversion::heif::check(
            heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr));
        heif_image_handle* raw_handle = nullptr;
        conversion::heif::check(heif_context_get_primary_image_handle(context.get(), &raw_handle));
        const conversion::heif::Handle handle(raw_handle);
        const auto items = conversion::HeifItems::read(bytes);
        std::string why_not;
        const auto plan = conversion::plan_direct_path(items, items.primary_id(), handle.get(), why_not);
        // With three photos and one lacking a plan, `left_out` ends at 1 and the sum covers two.
        if (!plan) {
            ++left_out;
            continue;
        }

        // Every tile, one after the other, on this thread.
        conversion::HevcDecoder decoder;
        // Read after the decoder is built, so its construction is not counted.
        const double decode_start = thread_cpu_seconds();
        for (const auto& tile : plan->tiles)
            conversion::decode_coded_tile(decoder, tile, items, bytes.size());
        seconds += thread_cpu_seconds() - decode_start;

        // The planes (decoded untimed), encoded on this thread.
        const conversion::DecodedPicture picture = conversion::decode_direct_path(*plan, items, {});
        // Opened before the encode clock starts; /dev/null discards the JPEG, so no disk write
        // enters the figure.
        const std::unique_ptr<std::FILE, FileCloser> sink(std::fopen("/dev/null", "wb"));
        if (!sink)
            throw std::runtime_error("cannot open /dev/null");
        const double encode_start = thread_cpu_seconds();
        conversion::write_jpeg(sink.get(), "/dev/null", picture, 90, {}, {});
        seconds += thread_cpu_seconds() - encode_start;
    }
    return seconds;
}

}  // namespace bench
