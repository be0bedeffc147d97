/*
 * Builds a mask from the lowest-numbered processors in the calling thread's current affinity mask
 * and applies it as the new one.
 */
#include "core_affinity.h"

#include <sched.h>

namespace bench {

bool use_cores(unsigned cores)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    // The count is tested first, so a shortfall leaves the affinity unchanged; zero cores gives an
    // empty mask, which the kernel rejects.
    return taken == cores && ::sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

}  // namespace bench
