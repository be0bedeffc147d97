#include "conversion/pixel_memory.h"

namespace conversion {

namespace {

class HeapMemory final : public PixelMemory {
public:
    explicit HeapMemory(std::size_t size) : data_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
    std::uint8_t* data() const override { return data_.get(); }
    std::size_t size() const override { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
};

PixelMemorySource memory_source = nullptr;

}  // namespace

void set_pixel_memory_source(PixelMemorySource source)
{
    memory_source = source;
}

std::unique_ptr<PixelMemory> new_pixel_memory(std::size_t bytes)
{
    if (memory_source)
        return memory_source(bytes);
    return std::make_unique<HeapMemory>(bytes);
}

}  // namespace conversion
