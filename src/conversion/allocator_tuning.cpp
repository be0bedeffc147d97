#include "conversion/allocator_tuning.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace conversion {

bool tune_allocator(const AllocatorTuning& tuning)
{
#ifdef __GLIBC__
    // By default glibc maps blocks above 128 KB on their own and unmaps them
    // when freed (its threshold only creeps up to the largest block freed so
    // far), and gives free heap memory back soon after. The decoder allocates
    // and frees such buffers for every grid tile and every picture, so each
    // photo paid again for mapping, page faults and zeroing. Measured over the
    // 12 MP samples on 2 cores: 8,070 page faults, 0.071 s of system time and
    // 388 ms a photo by default; 234 faults, 0.020 s and 323 ms with
    // DEFAULT_ALLOCATOR_TUNING, its peak memory 128 MB instead of 117 MB.
    bool applied = true;
    if (tuning.mmap_threshold == 0)
        applied &= mallopt(M_MMAP_MAX, 0) == 1;
    else
        applied &= mallopt(M_MMAP_THRESHOLD, static_cast<int>(tuning.mmap_threshold)) == 1;
    applied &= mallopt(M_TRIM_THRESHOLD, static_cast<int>(tuning.trim_threshold)) == 1;
    // The RGB buffer of a 12 MP photo (36 MB) is above the largest mapping
    // threshold glibc accepts, so it comes from the heap only when the heap
    // has that much room free beside the photo's other buffers and the
    // leftovers of its tiles (a turned photo needs a second copy of its
    // planes); it never grows the heap itself. The padding gives the heap
    // that room the first time it grows, and keeps it when trimming: with
    // 96 MB, turned photos still missed it about every other time.
    applied &= mallopt(M_TOP_PAD, static_cast<int>(tuning.top_pad)) == 1;
    // Padding only applies to the main heap: a thread's own arena is made of
    // 64 MB heaps and unmaps a heap as soon as it is free. The conversion runs
    // on a worker thread, and libheif starts threads for its tiles, so all of
    // them share the main heap.
    if (tuning.arenas > 0)
        applied &= mallopt(M_ARENA_MAX, tuning.arenas) == 1;
    return applied;
#else
    (void)tuning;
    return false;
#endif
}

// AddressSanitizer keeps a heap of its own, and glibc's is then never set up:
// malloc_trim would set it up on the first call, and two threads of
// libheif's making that call it first at once race in glibc (one walked the
// heap's bins before the other had linked them: SEGV in mtrim).
#if defined(__SANITIZE_ADDRESS__)
#define GLIBC_HEAP_IN_USE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIBC_HEAP_IN_USE 0
#endif
#endif
#ifndef GLIBC_HEAP_IN_USE
#define GLIBC_HEAP_IN_USE 1
#endif

void release_free_memory()
{
#if defined(__GLIBC__) && GLIBC_HEAP_IN_USE
    malloc_trim(0);
#endif
}

}  // namespace conversion
