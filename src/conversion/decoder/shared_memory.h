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
    enum class Access { read, write };

    // A new anonymous file (memfd) of `size` bytes in the kernel's own
    // memory, never huge pages, mapped here with `access`. It is sealed
    // against resizing and against any further seal, so that the process it
    // is handed to can neither make a mapping of it fault (a file cut short)
    // nor make it read-only for the next process it is handed to.
    // Throws ConversionError with the system's message.
    static SharedMemory create(std::size_t size, Access access);
    // Maps the file `fd` of `size` bytes, which the other side made as
    // create() does, for writing.
    static SharedMemory map_for_writing(UniqueFd fd, std::size_t size);

    ~SharedMemory() override;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&&) = delete;
    SharedMemory(const SharedMemory&) = delete;

    std::uint8_t* data() const override { return data_; }
    std::size_t size() const override { return size_; }
    // The file, to hand to the other process.
    int fd() const { return fd_.get(); }

    // Maps the pages of the first `size` bytes at once, where the system
    // can: far cheaper than a page fault for each when they are read.
    void populate(std::size_t size) const;

private:
    SharedMemory(UniqueFd fd, std::uint8_t* data, std::size_t size) : fd_(std::move(fd)), data_(data), size_(size) {}

    UniqueFd fd_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace conversion
