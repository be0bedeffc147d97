#pragma once

#include <cstddef>

namespace conversion {

// How glibc malloc keeps memory in a process that converts one large photo
// after another.
struct AllocatorTuning {
    // Blocks at least this large get a mapping of their own, returned to the
    // system when freed (M_MMAP_THRESHOLD; glibc accepts at most 32 MB).
    // 0: none do (M_MMAP_MAX 0), every block comes from the heap.
    std::size_t mmap_threshold;
    // Free memory at the top of the heap is returned to the system once it
    // passes this (M_TRIM_THRESHOLD).
    std::size_t trim_threshold;
    // Extra room taken whenever the heap grows, and kept when it is trimmed
    // (M_TOP_PAD).
    std::size_t top_pad;
    // How many heaps (arenas) the threads share (M_ARENA_MAX); 0 leaves
    // glibc's choice of up to eight per core.
    int arenas;
};

// Chosen with bench/conversion_bench; the .cpp says why.
inline constexpr AllocatorTuning DEFAULT_ALLOCATOR_TUNING{
    32u * 1024 * 1024,
    128u * 1024 * 1024,
    128u * 1024 * 1024,
    1,
};

// Applies `tuning` to the process's allocator. Call once at start-up, before
// any other thread runs. Returns false where it did not all apply: an
// allocator other than glibc's, or a value glibc refuses.
bool tune_allocator(const AllocatorTuning& tuning = DEFAULT_ALLOCATOR_TUNING);

// Returns the heap's free memory to the system now, whatever the trim
// threshold: for a moment when large buffers were just freed and others,
// which would not reuse them, are about to be made.
void release_free_memory();

}  // namespace conversion
