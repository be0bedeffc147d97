#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace conversion {

// What a photo's conversion takes at its peak, per declared pixel (measured:
// bench/peak_memory.sh): on the direct path its 4:2:0 picture (1.5 bytes),
// the tiles' decoder frames and the encoder's rows; on the general path the
// decoder's planes, libheif's RGB picture and the JPEG writer's rows.
constexpr long long DIRECT_PATH_BYTES_PER_PIXEL = 4;
constexpr long long GENERAL_PATH_BYTES_PER_PIXEL = 10;

// A photo expected to take more than this runs alone: a 200 MP one, a 33 MP
// 10-bit one on the general path, never beside another, however much memory
// the machine has.
constexpr long long ALONE_ABOVE_BYTES = 256LL << 20;

// The memory the photos this process converts at once are expected to need,
// so that photos are decoded side by side only where they fit in memory
// together: a photo waits while others are in flight and it would take the
// total past the limit, or it is one to run alone. Alone, any photo goes (its
// own limits are the decoder's).
class MemoryInFlight {
public:
    explicit MemoryInFlight(long long limit, long long alone_above = ALONE_ABOVE_BYTES);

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

    // Waits until `bytes` fit beside the photos in flight, or none is left;
    // a photo of more than `alone_above` waits for none to be left, and none
    // goes beside it. Throws ConversionStopped when `stop` is requested while
    // it waits.
    Share take(long long bytes, const std::stop_token& stop);

    // A run's own limit, from the memory the machine has as it starts; the
    // photos in flight keep their shares.
    void set_limit(long long limit);

    long long in_flight() const;

private:
    void give_back(long long bytes);

    long long limit_;
    const long long alone_above_;
    mutable std::mutex mutex_;
    std::condition_variable_any given_back_;
    long long in_flight_ = 0;
    int photos_ = 0;
    bool one_alone_ = false;
};

// The process's own: 384 MB until a run sets its limit (RunCapacity).
MemoryInFlight& memory_in_flight();

}  // namespace conversion
