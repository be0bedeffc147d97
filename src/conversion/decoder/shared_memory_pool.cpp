/*
 * Hands out picture buffers in shared memory and keeps the regions for reuse. take() picks a kept
 * region or creates one and wraps it in a Pooled, whose destructor returns it through give_back().
 * A region is reused only when it is neither taken, meaning a Pooled holds it, nor lent, which
 * lend() sets and photo_starts(true) clears. The mutex guards the list and both flags, and the
 * bound on kept memory is applied when a buffer returns or a photo starts.
 */
#include "conversion/decoder/shared_memory_pool.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"

#include <algorithm>

namespace conversion::decoder {

struct SharedMemoryPool::Region {
    explicit Region(SharedMemory m) : memory(std::move(m)) {}
    SharedMemory memory;
    bool taken = false;  // a picture of this process lives in it
    bool lent = false;   // the program may still read it
};

class SharedMemoryPool::Pooled final : public PixelMemory {
public:
    Pooled(SharedMemoryPool& pool, std::shared_ptr<Region> region, std::size_t size)
        : pool_(pool), region_(std::move(region)), size_(size)
    {}
    // Runs while region_ still holds its reference, so the region outlives give_back() even if
    // that drops it from the pool's list.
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
        // Not a large block for a small picture: it would stay out of use.
        if (region->taken || region->lent || size < bytes || size > bytes + bytes / 4 + SHARED_MEMORY_GRANULE)
            continue;
        // The smallest region that fits wins. For 12,000,000 bytes, the candidates run up to
        // 15,000,000 bytes plus one granule.
        if (!best || size < best->memory.size())
            best = region;
    }
    if (!best) {
        const std::size_t rounded = bytes == 0 ? SHARED_MEMORY_GRANULE : whole_granules(bytes);
        best = std::make_shared<Region>(SharedMemory::create(rounded));
        regions_.push_back(best);
    }
    best->taken = true;
    return std::make_unique<Pooled>(*this, best, bytes);
}

int SharedMemoryPool::lend(const PixelMemory& memory)
{
    const auto* pooled = dynamic_cast<const Pooled*>(&memory);
    if (!pooled)
        throw ConversionError("the decoded picture does not lie in shared memory");
    const std::lock_guard lock(mutex_);
    // The mark outlasts the Pooled, so the region stays out of take() after this process has freed
    // the picture.
    pooled->region().lent = true;
    return pooled->region().memory.fd();
}

bool SharedMemoryPool::owns(const PixelMemory* memory) const
{
    return dynamic_cast<const Pooled*>(memory) != nullptr;
}

void SharedMemoryPool::photo_starts(bool program_let_go)
{
    const std::lock_guard lock(mutex_);
    if (program_let_go)
        for (const auto& region : regions_)
            region->lent = false;
    else
        std::erase_if(regions_, [](const auto& region) { return region->lent && !region->taken; });
    // Clearing the marks frees no memory by itself, so the bound is applied here as well.
    keep_within_bound();
}

void SharedMemoryPool::give_back(const std::shared_ptr<Region>& region)
{
    const std::lock_guard lock(mutex_);
    region->taken = false;
    keep_within_bound();
}

// Call with mutex_ held. Taken regions count towards the total, so large pictures in use can push
// out all the spare ones.
void SharedMemoryPool::keep_within_bound()
{
    // Memory in use stays; of the rest, the oldest goes first.
    std::size_t kept = 0;
    for (const auto& region : regions_)
        kept += region->memory.size();
    for (auto it = regions_.begin(); it != regions_.end() && kept > kept_bytes_;) {
        if ((*it)->taken) {
            ++it;
            continue;
        }
        kept -= (*it)->memory.size();
        it = regions_.erase(it);
    }
}

}  // namespace conversion::decoder
