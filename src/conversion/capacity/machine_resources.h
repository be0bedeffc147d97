#pragma once

#include <cstdint>

namespace conversion {

// What of the machine this process may use, as the system says it now.
struct MachineResources {
    // The processors this process may run on: its affinity, which taskset
    // and a container's CPU set narrow. At least 1.
    unsigned cores = 1;
    // The machine's physical memory, and how much of it can be had now
    // without swapping (Linux's MemAvailable); 0 where the system did not say.
    std::uint64_t total_memory = 0;
    std::uint64_t available_memory = 0;
};

// The processors and memory, asked of the system at each call.
MachineResources machine_resources();

// The processors alone (MachineResources::cores), for the threads that
// decode one photo's tiles.
unsigned usable_cores();

}  // namespace conversion
