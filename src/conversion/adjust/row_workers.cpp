/*
 * Splits a band's rows among threads that stay alive between calls. run() publishes a task under
 * the mutex and raises the generation, the waiting threads take their parts, and the caller does
 * part 0 before waiting for the count of pending parts to reach zero. The shared task fields hold
 * one task at a time, so calls to run() must not overlap.
 */
#include "conversion/adjust/row_workers.h"

#include <algorithm>
#include <system_error>

namespace conversion {

namespace {

// Rows [first, first + count) of part `part` of `parts`.
void split(int rows, int part, int parts, int& first, int& count)
{
    // Neighbouring parts share a boundary, so no row is lost or done twice: 10 rows in 3 parts
    // give 0-2, 3-5 and 6-9. With fewer rows than parts, some counts are 0.
    first = rows * part / parts;
    count = rows * (part + 1) / parts - first;
}

}  // namespace

int RowWorkers::default_threads()
{
    // hardware_concurrency() may return 0 where it is unknown; the clamp then gives 1.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
}

RowWorkers::RowWorkers(int threads)
{
    for (int part = 1; part < threads; ++part) {
        try {
            threads_.emplace_back([this, part] { serve(part); });
        } catch (const std::system_error&) {
            // run() counts the threads that did start, so the rows are still fully shared out.
            break;
        }
    }
}

RowWorkers::~RowWorkers()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The jthreads, declared last, are joined before the mutex and conditions they use are
    // destroyed.
    started_.notify_all();
}

void RowWorkers::serve(int part)
{
    unsigned seen = 0;
    for (;;) {
        int rows = 0;
        int parts = 1;
        Task task{};
        {
            std::unique_lock lock(mutex_);
            // Comparing generations ignores spurious wake-ups and keeps a worker from doing one
            // task twice.
            started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            rows = rows_;
            parts = parts_;
            task = task_;
        }
        int first = 0;
        int count = 0;
        split(rows, part, parts, first, count);
        if (count > 0)
            task.call(task.work, first, count);
        const std::lock_guard lock(mutex_);
        // Parts without rows count down too, since `pending_` includes them.
        if (--pending_ == 0)
            finished_.notify_one();
    }
}

void RowWorkers::run(int rows, Task task) noexcept
{
    const int parts = static_cast<int>(threads_.size()) + 1;
    if (parts == 1) {
        task.call(task.work, 0, rows);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        rows_ = rows;
        parts_ = parts;
        task_ = task;
        pending_ = parts - 1;
        ++generation_;
    }
    started_.notify_all();
    int first = 0;
    int count = 0;
    split(rows, 0, parts, first, count);
    if (count > 0)
        task.call(task.work, first, count);
    std::unique_lock lock(mutex_);
    // The task points at the caller's own `work`, so returning earlier would leave workers using a
    // dead object.
    finished_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace conversion
