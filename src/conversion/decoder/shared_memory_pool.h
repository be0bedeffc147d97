#pragma once

// The decoder's pictures, in shared memory the program lends it (see
// lent_memory.h): the decoder makes none of its own. Within a photo, memory
// that a picture no longer needs serves the next one; the memory of a
// picture handed to the program is not written again. Each photo starts
// without any: the program lends again what it may.

#include "conversion/decoder/shared_memory.h"
#include "conversion/pixel_memory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace conversion::decoder {

class SharedMemoryPool {
public:
    // Memory the program lent: `bytes` or more, mapped here, with the
    // number the program lent it under.
    struct Loan {
        std::uint32_t number;
        SharedMemory memory;
    };
    using Borrow = std::function<Loan(std::size_t bytes)>;

    explicit SharedMemoryPool(Borrow borrow) : borrow_(std::move(borrow)) {}
    SharedMemoryPool(const SharedMemoryPool&) = delete;
    SharedMemoryPool& operator=(const SharedMemoryPool&) = delete;

    // `bytes` of memory (its size() says `bytes`): memory of this photo's
    // that fits where some is free, else memory borrowed from the program.
    // Throws ConversionError as `borrow` does.
    std::unique_ptr<PixelMemory> take(std::size_t bytes);

    // The number that `memory`, which the pool gave, was lent under, to
    // name it to the program: it is not written again. Throws
    // ConversionError for other memory.
    std::uint32_t lend(const PixelMemory& memory);
    // Whether `memory` is the pool's.
    bool owns(const PixelMemory* memory) const;

    // A new photo: every block of the last one is let go of.
    void photo_starts();

private:
    struct Region;
    class Pooled;
    void give_back(const std::shared_ptr<Region>& region);

    const Borrow borrow_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Region>> regions_;
};

}  // namespace conversion::decoder
