#pragma once

// The decoder's pictures, in shared memory kept from one photo to the next.
// A fresh mapping costs a page fault per page on each side, which for a
// 12 MP picture is a noticeable share of its conversion (tens of
// milliseconds in a virtual machine); memory the program still maps from
// the photo before costs nothing. The program says at each photo whether it
// has let go of the pictures it was handed: only then is their memory
// written again.

#include "conversion/decoder/shared_memory.h"
#include "conversion/pixel_memory.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace conversion::decoder {

class SharedMemoryPool {
public:
    // Keeps at most `kept_bytes` of memory between pictures.
    explicit SharedMemoryPool(std::size_t kept_bytes) : kept_bytes_(kept_bytes) {}
    SharedMemoryPool(const SharedMemoryPool&) = delete;
    SharedMemoryPool& operator=(const SharedMemoryPool&) = delete;

    // `bytes` of memory (its size() says `bytes`), kept memory where some
    // fits. Must be freed before the pool. Throws ConversionError with the
    // system's message.
    std::unique_ptr<PixelMemory> take(std::size_t bytes);

    // The file of `memory`, which the pool gave, to hand to the program: it
    // is not written again until the program gives it back (a later
    // photo_starts(true)). Throws ConversionError for other memory.
    int lend(const PixelMemory& memory);
    // Whether `memory` is the pool's.
    bool owns(const PixelMemory* memory) const;

    // A new photo: the program has let go of every picture it was lent
    // (their memory may be written again), or not (it is forgotten here).
    void photo_starts(bool program_let_go);

private:
    struct Region;
    class Pooled;
    void give_back(const std::shared_ptr<Region>& region);
    void keep_within_bound();

    const std::size_t kept_bytes_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Region>> regions_;  // oldest first
};

}  // namespace conversion::decoder
