/*
 * Works out how many threads decode one photo's tiles, and holds the process-wide count a run may
 * set, where 0 means the default.
 */
#include "conversion/capacity/tile_threads.h"

#include "conversion/capacity/machine_resources.h"

#include <algorithm>
#include <atomic>

namespace conversion {

namespace {

constexpr int LEAST_TILE_THREADS = 4;

std::atomic<int> threads_set{0};

}  // namespace

int tile_threads_for(unsigned cores, std::size_t photos)
{
    const auto most = static_cast<std::size_t>(std::max(LEAST_TILE_THREADS, static_cast<int>(cores)));
    // Rounded up, with no photos counted as one: 16 cores and 3 photos give (32 + 2) / 3 = 11.
    const std::size_t shared_out =
        (2 * static_cast<std::size_t>(cores) + std::max<std::size_t>(1, photos) - 1) / std::max<std::size_t>(1, photos);
    // `most` is at least four, so the clamp's bounds stay in order.
    return static_cast<int>(std::clamp<std::size_t>(shared_out, LEAST_TILE_THREADS, most));
}

int tile_threads()
{
    if (const int set = threads_set.load(); set > 0)
        return set;
    return std::max(LEAST_TILE_THREADS, static_cast<int>(usable_cores()));
}

void set_tile_threads(int threads)
{
    threads_set = std::max(0, threads);
}

int tile_threads_set()
{
    return threads_set.load();
}

}  // namespace conversion
