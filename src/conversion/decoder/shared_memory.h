#pragma once

// Memory that two processes map: the decoder process writes a picture (or
// gets the source's bytes) into it, the other side reads it without a copy.

#include "conversion/decoder/unique_fd.h"
#include "conversion/pixel_memory.h"

#include <cstddef>
#include <cstdint>

namespace conversion {

class SharedMemory final : public PixelMemory {
public:
    // A new anonymous file (memfd) of `size` bytes, mapped for writing,
    // sealed against resizing.
    // Throws ConversionError with the system's message.
    static SharedMemory create(std::size_t size);
    // Maps the file `fd` for reading; it must hold at least `size` bytes, or
    // ConversionError is thrown.
    static SharedMemory map_for_reading(UniqueFd fd, std::size_t size);

    ~SharedMemory() override;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&&) = delete;
    SharedMemory(const SharedMemory&) = delete;

    std::uint8_t* data() const override { return data_; }
    std::size_t size() const override { return size_; }
    // The file, to hand to the other process.
    int fd() const { return fd_.get(); }

private:
    SharedMemory(UniqueFd fd, std::uint8_t* data, std::size_t size) : fd_(std::move(fd)), data_(data), size_(size) {}

    UniqueFd fd_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace conversion
