#include "conversion/heif/decode_scope.h"

#include <atomic>

namespace conversion {

namespace {

std::atomic<bool> stop_flag{false};
thread_local int picture_threads = 1;

}  // namespace

void DecodeScope::RequestStop::operator()() const noexcept
{
    stop_flag.store(true, std::memory_order_relaxed);
}

DecodeScope::DecodeScope(const std::stop_token& stop, int threads_per_picture) : previous_threads_(picture_threads)
{
    stop_flag.store(false, std::memory_order_relaxed);
    picture_threads = threads_per_picture;
    on_stop_.emplace(stop, RequestStop{});
}

DecodeScope::~DecodeScope()
{
    on_stop_.reset();
    stop_flag.store(false, std::memory_order_relaxed);
    picture_threads = previous_threads_;
}

bool DecodeScope::stop_requested()
{
    return stop_flag.load(std::memory_order_relaxed);
}

int DecodeScope::threads_per_picture()
{
    return picture_threads;
}

}  // namespace conversion
