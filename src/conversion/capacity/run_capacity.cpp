#include "conversion/capacity/run_capacity.h"

#include "conversion/capacity/tile_threads.h"
#include "conversion/memory_in_flight.h"

#include <algorithm>
#include <cstdint>
#include <limits>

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
    const std::size_t most = std::clamp<std::size_t>(cores + (cores - 2) / 2, 2, std::max<std::size_t>(2, fit));
    capacity.photos = std::max<std::size_t>(1, std::min(most, photos_in_run));
    // Photos alike move in step, round after round: the fewest from one a
    // core up whose last round is whole, or still has a photo for each core.
    if (photos_in_run > most && photos_in_run != std::numeric_limits<std::size_t>::max()) {
        for (std::size_t photos = std::min(most, std::max<std::size_t>(2, machine.cores)); photos <= most; ++photos) {
            const std::size_t last_round = photos_in_run % photos;
            if (last_round == 0 || last_round >= machine.cores) {
                capacity.photos = photos;
                break;
            }
        }
    }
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
