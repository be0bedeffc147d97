#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace conversion {

// The pixels the photos this process converts at once have declared, so that
// two are decoded side by side only where their pictures fit in memory
// together: a photo waits while others are in flight and it would take the
// total past the limit. Alone, any photo goes (its own limits are the
// decoder's).
class PixelsInFlight {
public:
    explicit PixelsInFlight(long long limit);

    // A photo's part of the total, given back when it is destroyed.
    class Share {
    public:
        Share(PixelsInFlight& owner, long long pixels) : owner_(&owner), pixels_(pixels) {}
        ~Share();
        Share(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        Share& operator=(Share&&) = delete;

    private:
        PixelsInFlight* owner_;
        long long pixels_;
    };

    // Waits until `pixels` fit beside the photos in flight, or none is left.
    // Throws ConversionStopped when `stop` is requested while it waits.
    Share take(long long pixels, const std::stop_token& stop);

    long long in_flight() const;

private:
    void give_back(long long pixels);

    const long long limit_;
    mutable std::mutex mutex_;
    std::condition_variable_any given_back_;
    long long in_flight_ = 0;
    int photos_ = 0;
};

// The process's own: two 33 MP photos side by side, never a 200 MP one with
// another.
PixelsInFlight& pixels_in_flight();

}  // namespace conversion
