#pragma once

// The program's mappings of the decoder's pictures, kept from one photo to
// the next: the decoder writes its next picture into memory the program
// still maps (shared_memory_pool.h), and mapping it again would cost a page
// fault per page.

#include "conversion/decoder/shared_memory.h"
#include "conversion/decoder/unique_fd.h"
#include "conversion/pixel_memory.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace conversion::decoder {

class PictureMappings {
public:
    // Keeps at most `kept_bytes` mapped between photos.
    explicit PictureMappings(std::size_t kept_bytes) : kept_bytes_(kept_bytes) {}

    // The first `size` bytes of the decoder's file `fd`, mapped for reading:
    // the mapping kept of that file where it is as large, else a new one
    // (SharedMemory::map_for_reading's checks). Throws ConversionError.
    std::unique_ptr<PixelMemory> map(UniqueFd fd, std::size_t size);

    // A new photo. Says whether every picture mapped before is gone, so
    // that the decoder may write into their memory again; where one lives
    // on, forgets them all (the decoder is told to make new memory).
    bool photo_starts();

private:
    struct Mapping {
        dev_t device;
        ino_t inode;
        std::shared_ptr<SharedMemory> memory;
        bool used_by_last_photo;
    };

    const std::size_t kept_bytes_;
    std::vector<Mapping> mappings_;  // oldest first
};

}  // namespace conversion::decoder
