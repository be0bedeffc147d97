/*
 * Counts processors from the process's affinity mask, or the active ones of all groups where the
 * mask tells nothing, and takes both memory figures from one GlobalMemoryStatusEx call; they stay
 * 0 if it fails.
 */
#include "conversion/capacity/machine_resources.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bit>
#include <cstdint>

namespace conversion {

unsigned usable_cores()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    // The masks are 0 where the process spans more than one processor group.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<unsigned>(active) : 1;
}

MachineResources machine_resources()
{
    MachineResources machine;
    machine.cores = usable_cores();
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength holds the structure's size beforehand.
    status.dwLength = sizeof status;
    if (::GlobalMemoryStatusEx(&status)) {
        machine.total_memory = status.ullTotalPhys;
        machine.available_memory = status.ullAvailPhys;
    }
    return machine;
}

}  // namespace conversion
