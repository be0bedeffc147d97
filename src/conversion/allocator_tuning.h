#pragma once

#include <cstddef>

namespace conversion {

// How glibc malloc is told to keep memory for a process that converts one
// large photo after another.
struct AllocatorTuning {
    // Blocks at least this large get a mapping of their own (M_MMAP_THRESHOLD).
    std::size_t mmap_threshold;
    // Free memory at the top of the heap beyond this is returned to the
    // system (M_TRIM_THRESHOLD).
    std::size_t trim_threshold;
};

// Measured with bench/conversion_bench on 12-megapixel photos; see the .cpp.
inline constexpr AllocatorTuning DEFAULT_ALLOCATOR_TUNING{
    32u * 1024 * 1024,
    128u * 1024 * 1024,
};

// Applies `tuning` to the process's allocator. Call once at start-up, before
// any other thread runs. Returns false where it does nothing: an allocator
// other than glibc's, or a value glibc refuses.
bool tune_allocator(const AllocatorTuning& tuning = DEFAULT_ALLOCATOR_TUNING);

}  // namespace conversion
