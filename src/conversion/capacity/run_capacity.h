#pragma once

#include "conversion/capacity/machine_resources.h"

#include <cstddef>
#include <limits>

namespace conversion {

// How many photos a run converts at once, the memory they may take together
// (MemoryInFlight's limit) and the threads each one's tiles decode on.
struct RunCapacity {
    std::size_t photos = 2;
    long long memory = 0;
    int tile_threads = 4;
};

// The memory photos in flight may take wherever the machine has less: two
// 12 MP photos side by side.
constexpr long long LEAST_MEMORY_IN_FLIGHT = 384LL << 20;

// For a machine with `machine`'s cores and memory: a photo in flight for each
// core the process may use, and half as many again for the cores beyond two
// (at least two: one finishing while the next decodes), within a budget of
// half the memory available now and at most a quarter of the machine's,
// never below LEAST_MEMORY_IN_FLIGHT; no more photos than that budget holds
// of 12 MP ones; and no more than the run's `photos_in_run`, among which the
// cores are shared out for their tiles (tile_threads_for). Of a longer run,
// the fewest from one a core up whose last round of photos is whole or has a
// photo for each core, so that no core idles through a last photo's decode.
RunCapacity run_capacity_for(const MachineResources& machine,
                             std::size_t photos_in_run = std::numeric_limits<std::size_t>::max());

// This machine's, asked of the system now.
RunCapacity this_run_capacity(std::size_t photos_in_run = std::numeric_limits<std::size_t>::max());

// What the run's photos share from now on: the memory in flight's limit and
// the threads a photo's tiles decode on.
void share_out(const RunCapacity& capacity);

}  // namespace conversion
