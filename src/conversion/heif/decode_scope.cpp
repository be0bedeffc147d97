/*
 * Passes a stop request from the open scope's token to code that can only poll a process-wide
 * flag.
 */
#include "conversion/heif/decode_scope.h"

#include <atomic>

namespace conversion {

namespace {

std::atomic<bool> stop_flag{false};

}  // namespace

void DecodeScope::RequestStop::operator()() const noexcept
{
    stop_flag.store(true, std::memory_order_relaxed);
}

DecodeScope::DecodeScope(const std::stop_token& stop)
{
    stop_flag.store(false, std::memory_order_relaxed);
    // Registered after the flag is cleared: a token already stopped runs the callback right here,
    // and a later clear would lose that request.
    on_stop_.emplace(stop, RequestStop{});
}

DecodeScope::~DecodeScope()
{
    // Destroying the callback waits for one running on another thread, so it cannot set the flag
    // after the clear below.
    on_stop_.reset();
    stop_flag.store(false, std::memory_order_relaxed);
}

bool DecodeScope::stop_requested()
{
    return stop_flag.load(std::memory_order_relaxed);
}

}  // namespace conversion
