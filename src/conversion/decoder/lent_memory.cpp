#include "conversion/decoder/lent_memory.h"

#include "conversion/decoder/decoder_messages.h"

#include <algorithm>
#include <mutex>

namespace conversion::decoder {

namespace {

// Memory lent to decoders that have ended, for the decoders to come: a
// fresh decoder (a spare, or one after a failure) is then handed memory
// whose pages exist already.
class KeptMemory {
public:
    explicit KeptMemory(std::size_t bound) : bound_(bound) {}

    // The smallest block that serves `bytes`; null where none does.
    std::unique_ptr<SharedMemory> take(std::size_t bytes)
    {
        const std::lock_guard lock(mutex_);
        auto best = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (memory_serves((*it)->size(), bytes) && (best == blocks_.end() || (*it)->size() < (*best)->size()))
                best = it;
        if (best == blocks_.end())
            return nullptr;
        std::unique_ptr<SharedMemory> taken = std::move(*best);
        blocks_.erase(best);
        kept_ -= taken->size();
        return taken;
    }

    // Keeps `memory`, and no more than the bound: the oldest goes first.
    void keep(std::unique_ptr<SharedMemory> memory) noexcept
    {
        const std::lock_guard lock(mutex_);
        if (memory->size() > bound_)
            return;
        try {
            blocks_.push_back(std::move(memory));
        } catch (...) {
            return;
        }
        kept_ += blocks_.back()->size();
        while (kept_ > bound_) {
            kept_ -= blocks_.front()->size();
            blocks_.erase(blocks_.begin());
        }
    }

private:
    const std::size_t bound_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SharedMemory>> blocks_;  // oldest first
    std::size_t kept_ = 0;
};

// As much as two photos in flight keep lent to their decoders. Never freed:
// a picture may outlive everything else of the program's.
KeptMemory& kept_pictures()
{
    static auto* const kept = new KeptMemory(2 * KEPT_PICTURE_BYTES);
    return *kept;
}

KeptMemory& kept_sources()
{
    static auto* const kept = new KeptMemory(2 * KEPT_SOURCE_BYTES);
    return *kept;
}

}  // namespace

// A block lent to this decoder. Once nothing holds it any more (this decoder
// has ended, and no picture lies in it) it is kept for other decoders,
// unless `kept_for` was cleared.
struct LentMemory::Region {
    Region(SharedMemory m, KeptMemory& kept) : memory(std::move(m)), kept_for(&kept) {}
    ~Region()
    {
        if (!kept_for)
            return;
        try {
            kept_for->keep(std::make_unique<SharedMemory>(std::move(memory)));
        } catch (...) {
            // Not kept, then.
        }
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    SharedMemory memory;
    KeptMemory* kept_for;
};

namespace {

// A picture in a block lent to a decoder, which it keeps from being lent
// again.
class LentPicture final : public PixelMemory {
public:
    LentPicture(std::shared_ptr<const void> region, const SharedMemory& memory, std::size_t size)
        : region_(std::move(region)), memory_(memory), size_(size)
    {}
    std::uint8_t* data() const override { return memory_.data(); }
    std::size_t size() const override { return size_; }

private:
    std::shared_ptr<const void> region_;
    const SharedMemory& memory_;
    std::size_t size_;
};

}  // namespace

LentMemory::~LentMemory() = default;

void LentMemory::photo_starts()
{
    this_photo_.clear();
    lent_bytes_ = 0;
    // No more than the bound stays lent to this decoder, the newest first.
    // What goes is not kept for others: this decoder may still write into
    // it.
    std::size_t kept = 0;
    std::vector<std::shared_ptr<Region>> staying;
    for (auto it = had_.rbegin(); it != had_.rend(); ++it) {
        kept += (*it)->memory.size();
        if (kept <= KEPT_PICTURE_BYTES || it->use_count() > 1)
            staying.insert(staying.begin(), *it);
        else
            (*it)->kept_for = nullptr;
    }
    had_ = std::move(staying);
}

SharedMemory& LentMemory::source(std::size_t size)
{
    if (!source_ || source_->memory.size() < size) {
        if (source_)
            source_->kept_for = nullptr;
        source_.reset();
        std::unique_ptr<SharedMemory> memory = kept_sources().take(size);
        if (!memory)
            memory = std::make_unique<SharedMemory>(SharedMemory::create(size + size / 8, SharedMemory::Access::write));
        source_ = std::make_shared<Region>(std::move(*memory), kept_sources());
    }
    return source_->memory;
}

LentMemory::Loan LentMemory::lend(std::uint64_t bytes)
{
    // Each loan counts as whole granules, so that no number of small ones
    // passes the limit either.
    const std::size_t charge = bytes > photo_limit_
                                   ? photo_limit_ + 1
                                   : std::max(whole_granules(static_cast<std::size_t>(bytes)), SHARED_MEMORY_GRANULE);
    if (charge > photo_limit_ - lent_bytes_)
        throw MemoryLimitReached("the decoder asked for more shared memory than the photo may have");
    const auto wanted = static_cast<std::size_t>(bytes);
    // A block this decoder had that no picture holds and this photo was not
    // lent (only had_ holds it), else one of an ended decoder's, else a new
    // one.
    std::shared_ptr<Region> region;
    for (const auto& had : had_)
        if (had.use_count() == 1 && memory_serves(had->memory.size(), wanted) &&
            (!region || had->memory.size() < region->memory.size()))
            region = had;
    if (!region) {
        std::unique_ptr<SharedMemory> memory = kept_pictures().take(wanted);
        if (!memory)
            memory = std::make_unique<SharedMemory>(SharedMemory::create(charge, SharedMemory::Access::read));
        region = std::make_shared<Region>(std::move(*memory), kept_pictures());
        had_.push_back(region);
    }
    lent_bytes_ += charge;
    this_photo_.push_back(region);
    return {static_cast<std::uint32_t>(this_photo_.size() - 1), region->memory.fd(), region->memory.size()};
}

std::unique_ptr<PixelMemory> LentMemory::picture(std::uint32_t number, std::size_t size)
{
    if (number >= this_photo_.size() || this_photo_[number]->memory.size() < size)
        throw ConversionError("the decoder handed back a picture that does not lie in memory it was lent");
    const std::shared_ptr<Region>& region = this_photo_[number];
    region->memory.populate(size);
    return std::make_unique<LentPicture>(region, region->memory, size);
}

}  // namespace conversion::decoder
