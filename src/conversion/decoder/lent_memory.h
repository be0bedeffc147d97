#pragma once

// The shared memory the program lends one decoder process: the source it
// hands a photo over in, and the memory the decoder asks for to make its
// pictures in. The program makes all of it (memfds in the kernel's own
// memory, of the size asked, sealed against resizing and against further
// seals), so that the decoder can neither make reading it fault (a file cut
// short, a huge page taken away) nor hand the program memory of its own.
// What a photo asks for counts against the photo's memory limit: the
// decoder's address space limit does not count memory kept in a file.
//
// Memory kept from one photo to the next saves a page fault per page on each
// side (on a 2-core virtual machine about 40 ms for a 12 MP photo). Memory
// lent to one decoder is lent to another only once this object has gone,
// which is after its decoder has ended: a decoder that a photo took over
// must not write into a later photo's picture.

#include "conversion/conversion_error.h"
#include "conversion/decoder/shared_memory.h"
#include "conversion/pixel_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace conversion::decoder {

// A photo asked for more shared memory than its limit.
class MemoryLimitReached : public ConversionError {
public:
    using ConversionError::ConversionError;
};

class LentMemory {
public:
    // Lends at most `photo_limit` bytes of pictures for each photo.
    explicit LentMemory(std::size_t photo_limit) : photo_limit_(photo_limit) {}
    ~LentMemory();
    LentMemory(const LentMemory&) = delete;
    LentMemory& operator=(const LentMemory&) = delete;

    // A new photo: the memory lent for the last one is the decoder's no
    // longer (it is lent again where it is asked for), and the photo's limit
    // starts afresh.
    void photo_starts();

    // Memory to hand the decoder a source of `size` bytes in, mapped for
    // writing here. Nothing is ever read back from it.
    SharedMemory& source(std::size_t size);

    struct Loan {
        std::uint32_t number;  // what the decoder names it by, for this photo
        int fd;
        std::size_t size;
    };
    // Memory of `bytes` or more for the decoder to make a picture in; none
    // that a picture still in use lies in. Throws MemoryLimitReached where
    // the photo's loans would pass its limit, ConversionError with the
    // system's message.
    Loan lend(std::uint64_t bytes);

    // The first `size` bytes of the memory lent under `number` for this
    // photo, for reading; no decoder gets that memory while the result
    // lives. Throws ConversionError where none was lent under that number,
    // or it is smaller.
    std::unique_ptr<PixelMemory> picture(std::uint32_t number, std::size_t size);

private:
    struct Region;
    static std::shared_ptr<Region> share(std::unique_ptr<Region> region);

    const std::size_t photo_limit_;
    std::size_t lent_bytes_ = 0;
    // Every block this decoder was lent, oldest first, and those of this
    // photo by their number.
    std::vector<std::shared_ptr<Region>> had_;
    std::vector<std::shared_ptr<Region>> this_photo_;
    std::shared_ptr<Region> source_;
};

}  // namespace conversion::decoder
