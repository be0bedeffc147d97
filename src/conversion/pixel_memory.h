#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace conversion {

// A block of memory that a decoded picture lives in when something other
// than the picture owns it: the shared memory a decoder process wrote the
// picture into. Freed with the object.
class PixelMemory {
public:
    virtual ~PixelMemory() = default;
    virtual std::uint8_t* data() const = 0;
    virtual std::size_t size() const = 0;
};

// Where decoded pictures (4:2:0 planes and RGB rows) take their memory from
// instead of the heap, when set: a decoder process decodes straight into
// memory that the program maps too. Set before any picture is made.
using PictureMemorySource = std::unique_ptr<PixelMemory> (*)(std::size_t bytes);
void set_picture_memory_source(PictureMemorySource source);
// The source set, or null for the heap.
PictureMemorySource picture_memory_source();

}  // namespace conversion
