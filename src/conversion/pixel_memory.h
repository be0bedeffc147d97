#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace conversion
