/*
 * Serves pictures out of blocks borrowed from the program and tracks who may touch each block.
 * take() reuses a free block or borrows one, and wraps it in a Pooled whose destructor calls
 * give_back(); lend() withdraws a block from reuse until photo_starts() drops the list. Mappings
 * are kept apart from the blocks, so that they outlast a photo. One mutex guards both lists and
 * the flags.
 */
#include "conversion/decoder/shared_memory_pool.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace conversion::decoder {

struct SharedMemoryPool::Region {
    Region(std::uint32_t n, std::shared_ptr<SharedMemory> m) : number(n), memory(std::move(m)) {}
    std::uint32_t number;
    std::shared_ptr<SharedMemory> memory;
    bool taken = false;  // a picture of this process lives in it
    bool lent = false;   // the program may read it
};

// Refers to the pool, so it must be destroyed before the pool is. Its share of the region keeps
// the memory mapped even after photo_starts() has cleared the lists.
class SharedMemoryPool::Pooled final : public PixelMemory {
public:
    Pooled(SharedMemoryPool& pool, std::shared_ptr<Region> region, std::size_t size)
        : pool_(pool), region_(std::move(region)), size_(size)
    {}
    ~Pooled() override { pool_.give_back(region_); }
    Pooled(const Pooled&) = delete;
    Pooled& operator=(const Pooled&) = delete;

    std::uint8_t* data() const override { return region_->memory->data(); }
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
        const std::size_t size = region->memory->size();
        // Both flags count: destroying a lent picture clears only taken, and the program may still
        // be reading the block.
        if (region->taken || region->lent || !memory_serves(size, bytes))
            continue;
        if (!best || size < best->memory->size())
            best = region;
    }
    if (!best) {
        // Runs with the mutex held, so other threads' take() and give_back() wait for the answer,
        // and borrow_ must not call back into the pool.
        Loan loan = borrow_(bytes);
        if (loan.size < bytes)
            throw ConversionError("the program lent less shared memory than asked for");
        best = std::make_shared<Region>(loan.number, mapping_of(loan));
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
    // No more than the bound stays mapped, the most recently lent first.
    std::size_t kept = 0;
    for (auto it = mappings_.rbegin(); it != mappings_.rend(); ++it) {
        kept += it->memory->size();
        if (kept > kept_bytes_) {
            // Drops the mapping that passed the bound and all older ones. With a bound of 30 and
            // sizes 10, 20, 15, oldest first, the sum reaches 15, then 35, so only the 15 stays.
            mappings_.erase(mappings_.begin(), it.base());
            break;
        }
    }
}

std::shared_ptr<SharedMemory> SharedMemoryPool::mapping_of(Loan& loan)
{
    struct stat status {};
    if (::fstat(loan.fd.get(), &status) != 0)
        throw ConversionError(std::string("cannot read the size of shared memory: ") + std::strerror(errno));
    // A kept mapping holds its file open, so its inode number cannot have passed to another file.
    const auto same = std::find_if(mappings_.begin(), mappings_.end(), [&](const Mapping& mapping) {
        return mapping.device == status.st_dev && mapping.inode == status.st_ino;
    });
    if (same != mappings_.end()) {
        Mapping mapping = std::move(*same);
        mappings_.erase(same);
        if (mapping.memory->size() == loan.size) {
            // Goes back in at the end, which keeps the list in lending order for photo_starts().
            mappings_.push_back(std::move(mapping));
            return mappings_.back().memory;
        }
    }
    auto memory = std::make_shared<SharedMemory>(SharedMemory::map_for_writing(std::move(loan.fd), loan.size));
    mappings_.push_back({status.st_dev, status.st_ino, memory});
    return memory;
}

void SharedMemoryPool::give_back(const std::shared_ptr<Region>& region)
{
    const std::lock_guard lock(mutex_);
    region->taken = false;
}

}  // namespace conversion::decoder
