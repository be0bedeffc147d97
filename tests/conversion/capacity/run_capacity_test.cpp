// How many photos a run has in flight, and the memory they may take, from
// the cores and memory of the machine; and those as the system gives them.

#include "conversion/capacity/machine_resources.h"
#include "conversion/capacity/run_capacity.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <cstdint>
#include <limits>
#include <thread>

namespace {

constexpr std::uint64_t MB = 1ULL << 20;
constexpr std::uint64_t GB = 1ULL << 30;

TEST(RunCapacity, FollowsTheCoresWithinTheMemory)
{
    struct Case {
        const char* machine;
        conversion::MachineResources resources;
        std::size_t photos_in_run;
        std::size_t photos;
        long long memory_mb;
        int tile_threads;
    };
    constexpr auto many = std::numeric_limits<std::size_t>::max();
    // A quarter of 23 GB.
    constexpr long long quarter = 5888;
    const Case cases[] = {
        {"2 cores, 23 GB", {2, 23 * GB, 19 * GB}, many, 2, quarter, 4},
        {"4 cores: half as many again beyond two", {4, 23 * GB, 19 * GB}, many, 5, quarter, 4},
        {"15 cores, 23 GB: a quarter of it", {15, 23 * GB, 19 * GB}, many, 21, quarter, 4},
        {"15 cores, 4 GB available: half of that", {15, 23 * GB, 4 * GB}, many, 21, 2048, 4},
        // A run of 48: the fewest whose last round is whole or fills the cores.
        {"4 cores, 48 photos: 12 rounds of 4", {4, 23 * GB, 19 * GB}, 48, 4, quarter, 4},
        {"15 cores, 48 photos: 3 rounds of 16", {15, 23 * GB, 19 * GB}, 48, 16, quarter, 4},
        {"8 cores, 17 photos: 9 and 8", {8, 23 * GB, 19 * GB}, 17, 9, quarter, 4},
        {"4 cores, 17 photos: no round fits", {4, 23 * GB, 19 * GB}, 17, 5, quarter, 4},
        // The cores shared out among the photos of a short run.
        {"15 cores, a run of 3 photos", {15, 23 * GB, 19 * GB}, 3, 3, quarter, 10},
        {"15 cores, a run of 1 photo", {15, 23 * GB, 19 * GB}, 1, 1, quarter, 15},
        {"one core: still one photo beside the next", {1, 8 * GB, 6 * GB}, many, 2, 2048, 4},
        // 512 MB holds eleven 12 MP photos (46.5 MB each).
        {"64 cores, 2 GB", {64, 2 * GB, 1536 * MB}, many, 11, 512, 12},
        // Never less than two 12 MP photos' room; 384 MB holds eight.
        {"16 cores, 200 MB available", {16, 64 * GB, 200 * MB}, many, 8, 384, 4},
        {"16 cores, memory unknown", {16, 0, 0}, many, 8, 384, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        const auto capacity = conversion::run_capacity_for(c.resources, c.photos_in_run);
        EXPECT_EQ(capacity.photos, c.photos);
        EXPECT_EQ(capacity.memory, c.memory_mb << 20);
        EXPECT_EQ(capacity.tile_threads, c.tile_threads);
    }
}

TEST(MachineResources, AreThoseThisProcessMayUse)
{
    const auto machine = conversion::machine_resources();
    EXPECT_GE(machine.cores, 1u);
    EXPECT_GT(machine.total_memory, 0u);
    EXPECT_LE(machine.available_memory, machine.total_memory);
#ifdef __linux__
    EXPECT_GT(machine.available_memory, 0u) << "no MemAvailable read from /proc/meminfo";
    // A thread put on one processor (as taskset puts a process) counts one.
    unsigned on_one = 0;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
        on_one = conversion::usable_cores();
    }).join();
    EXPECT_EQ(on_one, 1u);
#endif
}

}  // namespace
