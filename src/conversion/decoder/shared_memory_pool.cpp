#include "conversion/decoder/shared_memory_pool.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"

namespace conversion::decoder {

struct SharedMemoryPool::Region {
    explicit Region(Loan loan) : number(loan.number), memory(std::move(loan.memory)) {}
    std::uint32_t number;
    SharedMemory memory;
    bool taken = false;  // a picture of this process lives in it
    bool lent = false;   // the program may read it
};

class SharedMemoryPool::Pooled final : public PixelMemory {
public:
    Pooled(SharedMemoryPool& pool, std::shared_ptr<Region> region, std::size_t size)
        : pool_(pool), region_(std::move(region)), size_(size)
    {}
    ~Pooled() override { pool_.give_back(region_); }
    Pooled(const Pooled&) = delete;
    Pooled& operator=(const Pooled&) = delete;

    std::uint8_t* data() const override { return region_->memory.data(); }
    std::size_t size() const override { return size_; }
    Region& region() const { return *region_; }

private:
    SharedMemoryPool& pool_;
    std::shared_ptr<Region> region_;
    std::size_t size_;
};

std::unique_ptr<PixelMemory> SharedMemoryPool::take(std::size_t bytes)
{
    const std::lock_guard lock(mutex_);
    std::shared_ptr<Region> best;
    for (const auto& region : regions_) {
        const std::size_t size = region->memory.size();
        if (region->taken || region->lent || !memory_serves(size, bytes))
            continue;
        if (!best || size < best->memory.size())
            best = region;
    }
    if (!best) {
        best = std::make_shared<Region>(borrow_(bytes));
        if (best->memory.size() < bytes)
            throw ConversionError("the program lent less shared memory than asked for");
        regions_.push_back(best);
    }
    best->taken = true;
    return std::make_unique<Pooled>(*this, best, bytes);
}

std::uint32_t SharedMemoryPool::lend(const PixelMemory& memory)
{
    const auto* pooled = dynamic_cast<const Pooled*>(&memory);
    if (!pooled)
        throw ConversionError("the decoded picture does not lie in shared memory");
    const std::lock_guard lock(mutex_);
    pooled->region().lent = true;
    return pooled->region().number;
}

bool SharedMemoryPool::owns(const PixelMemory* memory) const
{
    return dynamic_cast<const Pooled*>(memory) != nullptr;
}

void SharedMemoryPool::photo_starts()
{
    const std::lock_guard lock(mutex_);
    regions_.clear();
}

void SharedMemoryPool::give_back(const std::shared_ptr<Region>& region)
{
    const std::lock_guard lock(mutex_);
    region->taken = false;
}

}  // namespace conversion::decoder
