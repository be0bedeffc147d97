#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace conversion {

// A block of memory that a decoded picture lives in: the heap, or the
// shared memory a decoder process wrote the picture into. Freed with the
// object.
class PixelMemory {
public:
    virtual ~PixelMemory() = default;
    virtual std::uint8_t* data() const = 0;
    virtual std::size_t size() const = 0;
};

// Where new_pixel_memory() takes memory from instead of the heap, when
// set: a decoder process decodes straight into memory that the program maps
// too. Set before any picture is made.
using PixelMemorySource = std::unique_ptr<PixelMemory> (*)(std::size_t bytes);
void set_pixel_memory_source(PixelMemorySource source);

// `bytes` of memory for a picture, from the source where one is set. Not
// zeroed: every byte of a picture is written before it is read, and zeroing
// the 300 MB of a 200-megapixel photo costs time.
std::unique_ptr<PixelMemory> new_pixel_memory(std::size_t bytes);

}  // namespace conversion
