/*
 * Holds conversions back until their expected memory fits: take() waits, counts the bytes in and
 * returns a Share whose destruction counts them out. One mutex guards the limit, total, count and
 * flag, and each release or new limit wakes the waiters.
 */
#include "conversion/memory_in_flight.h"

#include "conversion/conversion_error.h"

#include <algorithm>
#include <utility>

namespace conversion {

MemoryInFlight::MemoryInFlight(long long limit, long long alone_above) : limit_(limit), alone_above_(alone_above)
{}

MemoryInFlight::Share::~Share()
{
    if (owner_)
        owner_->give_back(bytes_);
}

// The emptied source has no owner, so the bytes are given back once.
MemoryInFlight::Share::Share(Share&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_)
{}

MemoryInFlight::Share MemoryInFlight::take(long long bytes, const std::stop_token& stop)
{
    bytes = std::max(0LL, bytes);
    const bool alone = bytes > alone_above_;
    std::unique_lock lock(mutex_);
    // With nothing in flight any size passes, even one above the limit.
    if (!given_back_.wait(lock, stop,
                          [&] { return photos_ == 0 || (!alone && !one_alone_ && in_flight_ + bytes <= limit_); }))
        throw ConversionStopped();
    in_flight_ += bytes;
    ++photos_;
    one_alone_ = alone;
    return Share(*this, bytes);
}

void MemoryInFlight::set_limit(long long limit)
{
    {
        const std::lock_guard lock(mutex_);
        limit_ = limit;
    }
    given_back_.notify_all();
}

long long MemoryInFlight::in_flight() const
{
    const std::lock_guard lock(mutex_);
    return in_flight_;
}

void MemoryInFlight::give_back(long long bytes)
{
    {
        const std::lock_guard lock(mutex_);
        in_flight_ -= bytes;
        if (--photos_ == 0)
            one_alone_ = false;
    }
    // Wakes all, since waiters need different amounts.
    given_back_.notify_all();
}

MemoryInFlight& memory_in_flight()
{
    static MemoryInFlight shared(384LL << 20);
    return shared;
}

}  // namespace conversion
