/*
 * Runs a list of steps on a few threads while the calling thread takes the results in list order.
 * Workers in Overlap take the next index, run the step and leave a Finished in that index's slot.
 * run_overlapped waits for the slots in turn, reports each and calls reported, which makes room
 * for a further step and gives the next one its turn. One mutex guards the counters and slots, and
 * one condition variable serves all the waits, so changes are announced with notify_all.
 */
#include "conversion/overlapped_run.h"

#include "conversion/conversion_error.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace conversion {

namespace {

// outcome has a meaning only for converted_or_failed, and error only for threw.
struct Finished {
    enum class How { converted_or_failed, stopped, threw } how = How::converted_or_failed;
    StepOutcome outcome;
    std::exception_ptr error;
};

class Overlap {
public:
    Overlap(std::size_t count, const OverlappedStep& step, const std::stop_token& stop, std::size_t in_flight)
        : count_(count), step_(step), stop_(stop), in_flight_(std::max<std::size_t>(1, in_flight)), finished_(count),
          wake_on_stop_(stop, [this] {
              // A stop is requested without this mutex. Taking it here means a waiter has either
              // seen the request already or is asleep and gets the notice.
              const std::lock_guard lock(mutex_);
              changed_.notify_all();
          })
    {
        const std::size_t threads = std::min(in_flight_, count_);
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }

    ~Overlap()
    {
        // Must come before the joins: a worker still waiting for its turn would otherwise not
        // return.
        end();
        for (std::thread& thread : threads_)
            thread.join();
    }

    Overlap(const Overlap&) = delete;
    Overlap& operator=(const Overlap&) = delete;

    // Step `index`'s end, or nothing when it never started and never will.
    std::optional<Finished> wait_for(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        // A step that has started is waited for even after a stop, since its thread still leaves a
        // result.
        changed_.wait(lock,
                      [&] { return finished_[index] || (index >= started_ && (ending_ || stop_.stop_requested())); });
        if (!finished_[index])
            return std::nullopt;
        // Taking the result empties the slot, so an index can be waited for only once.
        return std::exchange(finished_[index], std::nullopt);
    }

    void reported(std::size_t index)
    {
        {
            const std::lock_guard lock(mutex_);
            reported_ = index + 1;
        }
        changed_.notify_all();
    }

    // No step starts any more, and none gets its turn.
    void end()
    {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
    }

private:
    void work()
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                // A step starts when fewer than in_flight_ steps are started but unreported, and
                // the one before it has begun. With in_flight_ at 2, steps 0 and 1 may overlap,
                // and step 2 waits until step 0 is reported.
                changed_.wait(lock, [&] {
                    return ending_ || stop_.stop_requested() || started_ >= count_ ||
                           (started_ - reported_ < in_flight_ && begun_ >= started_);
                });
                if (ending_ || stop_.stop_requested() || started_ >= count_)
                    return;
                // Taken under the lock, so no two workers get the same index.
                index = started_++;
            }
            Finished result;
            try {
                const StepTurns turns{[this, index] { mark_begun(index); },
                                      [this, index] { return wait_for_turn(index); }};
                result.outcome = step_(index, turns, stop_);
            } catch (const ConversionStopped&) {
                result.how = Finished::How::stopped;
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is carried
                // to the calling thread instead.
                result.how = Finished::How::threw;
                result.error = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                finished_[index] = std::move(result);
                // Covers a step that ended without calling turns.begun, which would otherwise hold
                // back the next one for good.
                begun_ = std::max(begun_, index + 1);
            }
            changed_.notify_all();
        }
    }

    void mark_begun(std::size_t index)
    {
        {
            const std::lock_guard lock(mutex_);
            begun_ = std::max(begun_, index + 1);
        }
        changed_.notify_all();
    }

    bool wait_for_turn(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        // reported_ >= index means steps 0 to index - 1 are reported; step 0 passes at once.
        changed_.wait(lock, [&] { return ending_ || reported_ >= index; });
        return !ending_;
    }

    const std::size_t count_;
    const OverlappedStep& step_;
    const std::stop_token stop_;
    const std::size_t in_flight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<Finished>> finished_;
    std::size_t started_ = 0;
    std::size_t reported_ = 0;
    // Steps below this one have begun (or ended): the next may start.
    std::size_t begun_ = 0;
    bool ending_ = false;
    // Declared after the mutex and the condition variable, because a stop requested beforehand
    // runs the callback during construction.
    std::stop_callback<std::function<void()>> wake_on_stop_;
    // Last: the threads use all of the above.
    std::vector<std::thread> threads_;
};

}  // namespace

OverlappedEnd run_overlapped(std::size_t count, const OverlappedStep& step, const OverlappedReport& report,
                             const std::stop_token& stop, std::size_t in_flight)
{
    // Held until the block below has joined the threads, then rethrown.
    std::exception_ptr error;
    OverlappedEnd end = OverlappedEnd::completed;
    {
        Overlap overlap(count, step, stop, in_flight);
        for (std::size_t index = 0; index < count; ++index) {
            std::optional<Finished> finished = overlap.wait_for(index);
            if (!finished) {
                end = OverlappedEnd::stopped;
                break;
            }
            if (finished->how == Finished::How::threw) {
                error = finished->error;
                break;
            }
            if (finished->how == Finished::How::stopped) {
                // The step is still counted as reported below, so that later steps in flight get
                // their turn and their reports.
                end = OverlappedEnd::stopped;
            } else {
                bool goes_on = false;
                try {
                    goes_on = report(index, finished->outcome);
                } catch (...) {
                    error = std::current_exception();
                    break;
                }
                if (!goes_on) {
                    end = OverlappedEnd::reports_ended;
                    break;
                }
            }
            overlap.reported(index);
        }
        // Steps still waiting for their turn now get false, and leaving the block joins their
        // threads.
        overlap.end();
    }
    if (error)
        std::rethrow_exception(error);
    return end;
}

}  // namespace conversion
