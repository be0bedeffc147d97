#include "allocator_tuning.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace conversion {

bool tune_allocator(const AllocatorTuning& tuning)
{
#ifdef __GLIBC__
    // glibc serves every block above 128 KB (its dynamic threshold rises only
    // to the largest block freed so far) with a fresh mmap, and gives free heap
    // memory back as soon as it passes its trim threshold. The decoder
    // allocates and frees buffers of that size for every grid tile and every
    // image, so each photo paid again for mapping, page faults and zeroing.
    // Fixed thresholds keep those buffers in the heap for the next photo.
    // Setting either one also stops glibc's own dynamic adjustment.
    const bool mmap_set = mallopt(M_MMAP_THRESHOLD, static_cast<int>(tuning.mmap_threshold)) == 1;
    const bool trim_set = mallopt(M_TRIM_THRESHOLD, static_cast<int>(tuning.trim_threshold)) == 1;
    return mmap_set && trim_set;
#else
    (void)tuning;
    return false;
#endif
}

}  // namespace conversion
