#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace conversion {

// The memory the photos this process converts at once are expected to need,
// so that two are decoded side by side only where they fit in memory
// together: a photo waits while others are in flight and it would take the
// total past the limit. Alone, any photo goes (its own limits are the
// decoder's).
class MemoryInFlight {
public:
    explicit MemoryInFlight(long long limit);

    // A photo's part of the total, given back when it is destroyed.
    class Share {
    public:
        Share(MemoryInFlight& owner, long long bytes) : owner_(&owner), bytes_(bytes) {}
        ~Share();
        Share(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        Share& operator=(Share&&) = delete;

    private:
        MemoryInFlight* owner_;
        long long bytes_;
    };

    // Waits until `bytes` fit beside the photos in flight, or none is left.
    // Throws ConversionStopped when `stop` is requested while it waits.
    Share take(long long bytes, const std::stop_token& stop);

    long long in_flight() const;

private:
    void give_back(long long bytes);

    const long long limit_;
    mutable std::mutex mutex_;
    std::condition_variable_any given_back_;
    long long in_flight_ = 0;
    int photos_ = 0;
};

// The process's own: 384 MB, so that two 12 MP photos go side by side, and
// no 200 MP one or 33 MP 10-bit one beside another.
MemoryInFlight& memory_in_flight();

}  // namespace conversion
