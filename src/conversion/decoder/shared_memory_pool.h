#pragma once

// The decoder's pictures, in shared memory the program lends it (see
// lent_memory.h): the decoder makes none of its own. Within a photo, memory
// that a picture no longer needs serves the next one; the memory of a
// picture handed to the program is not written again. Each photo starts
// with none: the program lends again what it may, most often the same
// memory, whose mapping is then kept here (mapping it anew would cost a
// page fault per page).

#include "conversion/decoder/shared_memory.h"
#include "conversion/decoder/unique_fd.h"
#include "conversion/pixel_memory.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace conversion::decoder {

class SharedMemoryPool {
public:
    // Memory the program lent: `bytes` or more, with the number the program
    // lent it under.
    struct Loan {
        std::uint32_t number;
        UniqueFd fd;
        std::size_t size;
    };
    using Borrow = std::function<Loan(std::size_t bytes)>;

    // Keeps at most `kept_bytes` mapped from one photo to the next.
    SharedMemoryPool(Borrow borrow, std::size_t kept_bytes) : borrow_(std::move(borrow)), kept_bytes_(kept_bytes) {}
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
    struct Mapping {
        dev_t device;
        ino_t inode;
        std::shared_ptr<SharedMemory> memory;
    };
    void give_back(const std::shared_ptr<Region>& region);
    std::shared_ptr<SharedMemory> mapping_of(Loan& loan);

    const Borrow borrow_;
    const std::size_t kept_bytes_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Region>> regions_;
    std::vector<Mapping> mappings_;  // the least recently lent first
};

}  // namespace conversion::decoder
