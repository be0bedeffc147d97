#include "conversion/capacity/run_capacity.h"

#include "conversion/capacity/tile_threads.h"
#include "conversion/memory_in_flight.h"

#include <algorithm>
#include <cstdint>

namespace conversion {

namespace {

// A 12 MP phone photo's expected share (4032 x 3024 on the direct path).
constexpr long long TWELVE_MEGAPIXEL_SHARE = 4032LL * 3024 * DIRECT_PATH_BYTES_PER_PIXEL;

}  // namespace

RunCapacity run_capacity_for(const MachineResources& machine, std::size_t photos_in_run)
{
    RunCapacity capacity;
    std::uint64_t budget = machine.available_memory / 2;
    if (machine.total_memory > 0)
        budget = std::min(budget, machine.total_memory / 4);
    capacity.memory =
        std::max(LEAST_MEMORY_IN_FLIGHT, static_cast<long long>(std::min<std::uint64_t>(budget, 1ULL << 50)));
    const auto fit = static_cast<std::size_t>(capacity.memory / TWELVE_MEGAPIXEL_SHARE);
    // A single image decodes on one thread: with no more photos than cores,
    // the cores beside a batch's last few photos would idle for a whole
    // decode. Half as many again share out that end; two cores keep two.
    const std::size_t cores = std::max(2u, machine.cores);
    capacity.photos = std::clamp<std::size_t>(cores + (cores - 2) / 2, 2, std::max<std::size_t>(2, fit));
    capacity.photos = std::max<std::size_t>(1, std::min(capacity.photos, photos_in_run));
    capacity.tile_threads = tile_threads_for(machine.cores, capacity.photos);
    return capacity;
}

RunCapacity this_run_capacity(std::size_t photos_in_run)
{
    return run_capacity_for(machine_resources(), photos_in_run);
}

void share_out(const RunCapacity& capacity)
{
    memory_in_flight().set_limit(capacity.memory);
    set_tile_threads(capacity.tile_threads);
}

}  // namespace conversion
