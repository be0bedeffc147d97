/*
 * Counts pixels and photos under one mutex: take() blocks until there is room, and destroying the
 * Share it returns gives the pixels back and wakes the waiters.
 */
#include "conversion/pixels_in_flight.h"

#include "conversion/conversion_error.h"

#include <algorithm>
#include <utility>

namespace conversion {

PixelsInFlight::PixelsInFlight(long long limit) : limit_(limit)
{}

PixelsInFlight::Share::~Share()
{
    if (owner_)
        owner_->give_back(pixels_);
}

// The moved-from share loses its owner, so the pixels are given back only once.
PixelsInFlight::Share::Share(Share&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), pixels_(other.pixels_)
{}

PixelsInFlight::Share PixelsInFlight::take(long long pixels, const std::stop_token& stop)
{
    pixels = std::max(0LL, pixels);
    std::unique_lock lock(mutex_);
    // At a limit of 80 million, 33 + 33 million fit and a third 33 million waits; 200 million
    // enters only when photos_ is 0.
    if (!given_back_.wait(lock, stop, [&] { return photos_ == 0 || in_flight_ + pixels <= limit_; }))
        throw ConversionStopped();
    in_flight_ += pixels;
    ++photos_;
    return Share(*this, pixels);
}

long long PixelsInFlight::in_flight() const
{
    const std::lock_guard lock(mutex_);
    return in_flight_;
}

void PixelsInFlight::give_back(long long pixels)
{
    {
        const std::lock_guard lock(mutex_);
        in_flight_ -= pixels;
        --photos_;
    }
    // Waiters ask for different amounts, so all of them recheck; a single one woken might still
    // not fit.
    given_back_.notify_all();
}

PixelsInFlight& pixels_in_flight()
{
    static PixelsInFlight shared(80'000'000);
    return shared;
}

}  // namespace conversion
