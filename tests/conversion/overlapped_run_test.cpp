// A run's steps side by side: outcomes in list order, as many in flight as asked,
// deletion only in turn, stops and failing output; and the memory photos in
// flight may take together.

#include "conversion/overlapped_run.h"

#include "conversion/conversion_error.h"
#include "conversion/memory_in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using conversion::OverlappedEnd;
using conversion::StepOutcome;
using namespace std::chrono_literals;

// Runs run_overlapped with small fake steps and checks what a Journal recorded, then checks
// MemoryInFlight by itself. Most steps enter Journal::InFlight, which announces that they have
// begun, then ask may_delete through take_turn and return outcome_of their index; the report
// callback compares that line and notes the order. Steps run on several threads, so the journal's
// vectors are written under its mutex and its counters are atomic; the tests read them once the
// run has returned. Sleeps and a promise force the interleavings that matter.
StepOutcome outcome_of(std::size_t index)
{
    return {true, "OK  " + std::to_string(index)};
}

// What a run's steps saw and what it reported.
struct Journal {
    std::mutex mutex;
    std::vector<std::size_t> reported;
    std::vector<std::size_t> started;  // sorted
    std::atomic<std::size_t> begun{0};
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
    // Per step: how many steps were reported when its turn came; -1 when it
    // was refused.
    std::vector<int> reported_at_turn = std::vector<int>(8, -2);

    // The callback keeps a pointer to this journal, which must therefore outlive the run. With
    // goes_on false it plays an output that fails: the report is still noted, then the run is told
    // to end.
    conversion::OverlappedReport report(bool goes_on = true)
    {
        return [this, goes_on](std::size_t index, const StepOutcome& outcome) {
            EXPECT_EQ(outcome.line, outcome_of(index).line);
            const std::lock_guard lock(mutex);
            reported.push_back(index);
            return goes_on;
        };
    }

    // Marks a step in flight for its scope.
    struct InFlight {
        Journal& journal;
        // A step starts only once every earlier one has begun; this one
        // begins at once.
        InFlight(Journal& j, std::size_t index, const conversion::StepTurns& turns) : journal(j)
        {
            EXPECT_GE(journal.begun.load(), index) << "step " << index << " started before the one before it began";
            // Counted before turns.begun(), because that call lets the next step start. In the
            // other order step 1 could check the counter while it still reads 0.
            ++journal.begun;
            turns.begun();
            const int now = ++journal.in_flight;
            int most = journal.most_in_flight;
            // Keeps the highest count without a lock. A failed exchange reloads most, so if
            // another thread has stored 2 meanwhile, a step with now at 2 leaves the loop.
            while (now > most && !journal.most_in_flight.compare_exchange_weak(most, now)) {
            }
            const std::lock_guard lock(journal.mutex);
            // Two steps can arrive here in either order; inserting in place gives {0, 1} even when
            // step 1 comes first.
            journal.started.insert(std::upper_bound(journal.started.begin(), journal.started.end(), index), index);
        }
        // Runs also when the step throws, so a stopped step does not stay counted.
        ~InFlight() { --journal.in_flight; }
    };

    void take_turn(std::size_t index, const std::function<bool()>& turn)
    {
        // Asked without holding the mutex: the call may wait for earlier steps to be reported, and
        // report() needs the same mutex, so holding it here would deadlock.
        const bool yes = turn();
        const std::lock_guard lock(mutex);
        reported_at_turn[index] = yes ? static_cast<int>(reported.size()) : -1;
    }
};

TEST(OverlappedRun, ReportsInListOrderWithAsManyInFlightAsAskedAndDeletesOnlyInTurn)
{
    for (const std::size_t in_flight : {1u, 2u, 5u}) {
        SCOPED_TRACE(std::to_string(in_flight) + " in flight");
        constexpr std::size_t steps = 8;
        Journal journal;
        // The first step ends only once the others fill every place beside
        // it (or after 5 s, and the count below fails), and the earlier steps
        // take longest, so that later ones finish first.
        const auto end = conversion::run_overlapped(
            steps,
            [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token&) {
                const Journal::InFlight in_flight_now(journal, index, turns);
                if (index == 0)
                    for (int i = 0; i < 500 && journal.in_flight < static_cast<int>(in_flight); ++i)
                        std::this_thread::sleep_for(10ms);
                std::this_thread::sleep_for(index % 2 == 0 ? 40ms : 5ms);
                journal.take_turn(index, turns.may_delete);
                return outcome_of(index);
            },
            journal.report(), {}, in_flight);

        EXPECT_EQ(end, OverlappedEnd::completed);
        EXPECT_EQ(journal.reported, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(journal.most_in_flight, static_cast<int>(in_flight));
        for (std::size_t index = 0; index < steps; ++index)
            EXPECT_GE(journal.reported_at_turn[index], static_cast<int>(index)) << "step " << index << " deleted early";
    }
}

TEST(OverlappedRun, FailedOutputRefusesLaterTurnsAndStartsNoFurtherStep)
{
    Journal journal;
    const auto end = conversion::run_overlapped(
        6,
        [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token&) {
            const Journal::InFlight in_flight(journal, index, turns);
            if (index == 0)
                std::this_thread::sleep_for(30ms);
            journal.take_turn(index, turns.may_delete);
            return outcome_of(index);
        },
        journal.report(false), {}, 2);

    EXPECT_EQ(end, OverlappedEnd::reports_ended);
    EXPECT_EQ(journal.reported, std::vector<std::size_t>{0});
    EXPECT_EQ(journal.started, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(journal.reported_at_turn[1], -1) << "the second step deleted after the output failed";
}

TEST(OverlappedRun, StopEndsTheRunAndStillReportsStepsThatFinished)
{
    Journal journal;
    std::stop_source stop;
    std::promise<void> second_done;
    auto second_finished = second_done.get_future();
    const auto end = conversion::run_overlapped(
        6,
        [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token& step_stop) {
            const Journal::InFlight in_flight(journal, index, turns);
            if (index == 0) {
                // Stopped midway, once the second has finished.
                second_finished.wait();
                stop.request_stop();
                EXPECT_TRUE(step_stop.stop_requested());
                throw conversion::ConversionStopped();
            }
            second_done.set_value();
            journal.take_turn(index, turns.may_delete);
            return outcome_of(index);
        },
        journal.report(), stop.get_token(), 2);

    EXPECT_EQ(end, OverlappedEnd::stopped);
    EXPECT_EQ(journal.reported, std::vector<std::size_t>{1});
    EXPECT_EQ(journal.started, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(journal.reported_at_turn[1], 0) << "its turn came once the stopped step had ended";
}

TEST(OverlappedRun, AStopEndsEveryStepInFlightAndStartsNoOther)
{
    Journal journal;
    std::stop_source stop;
    std::atomic<int> saw_stop{0};
    const auto end = conversion::run_overlapped(
        8,
        [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token& step_stop) -> StepOutcome {
            const Journal::InFlight in_flight(journal, index, turns);
            if (index == 3)
                stop.request_stop();
            // Each waits for the stop, as a decode or a wait for memory does.
            for (int i = 0; i < 500 && !step_stop.stop_requested(); ++i)
                std::this_thread::sleep_for(10ms);
            if (step_stop.stop_requested())
                ++saw_stop;
            throw conversion::ConversionStopped();
        },
        journal.report(), stop.get_token(), 4);

    EXPECT_EQ(end, OverlappedEnd::stopped);
    EXPECT_TRUE(journal.reported.empty());
    EXPECT_EQ(journal.started, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(saw_stop, 4);
}

TEST(OverlappedRun, AnExceptionOfAStepIsThrownAfterTheEarlierReports)
{
    Journal journal;
    EXPECT_THROW(conversion::run_overlapped(
                     4,
                     [&](std::size_t index, const conversion::StepTurns&, const std::stop_token&) -> StepOutcome {
                         if (index == 1)
                             throw std::runtime_error("out of memory between files");
                         return outcome_of(index);
                     },
                     journal.report(), {}, 2),
                 std::runtime_error);
    EXPECT_EQ(journal.reported, std::vector<std::size_t>{0});
}

// A photo that takes its share on a thread of its own, and holds it until
// released (or destroyed).
class WaitingPhoto {
public:
    WaitingPhoto(conversion::MemoryInFlight& memory, long long bytes)
        : thread_([this, &memory, bytes] {
              const auto share = memory.take(bytes, {});
              taken_ = true;
              released_.get_future().wait();
          })
    {}
    ~WaitingPhoto()
    {
        release();
        thread_.join();
    }
    WaitingPhoto(const WaitingPhoto&) = delete;
    WaitingPhoto& operator=(const WaitingPhoto&) = delete;

    // Whether it took its share within `time`.
    bool taken_within(std::chrono::milliseconds time) const
    {
        for (auto waited = 0ms; !taken_ && waited < time; waited += 10ms)
            std::this_thread::sleep_for(10ms);
        return taken_;
    }
    void release()
    {
        if (!released_once_.exchange(true))
            released_.set_value();
    }

private:
    std::atomic<bool> taken_ = false;
    std::atomic<bool> released_once_ = false;
    std::promise<void> released_;
    std::thread thread_;
};

TEST(MemoryInFlight, APhotoWaitsOnlyWhereItWouldNotFitBesideOthers)
{
    conversion::MemoryInFlight memory(80, 1000);
    {
        // Alone, any photo goes.
        const auto huge = memory.take(200, {});
        EXPECT_EQ(memory.in_flight(), 200);
    }
    auto first = std::make_unique<conversion::MemoryInFlight::Share>(memory.take(30, {}));
    const auto fits = memory.take(30, {});
    EXPECT_EQ(memory.in_flight(), 60);
    {
        const WaitingPhoto big(memory, 40);
        EXPECT_FALSE(big.taken_within(50ms)) << "40 more would pass the limit of 80";
        first.reset();
        EXPECT_TRUE(big.taken_within(5s));
    }

    // A stop ends the wait.
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_THROW(memory.take(100, stop.get_token()), conversion::ConversionStopped);
    stopper.join();
    EXPECT_EQ(memory.in_flight(), 30);

    // A larger limit (a run on a larger machine) lets the waiting photo in.
    const WaitingPhoto waiting(memory, 100);
    EXPECT_FALSE(waiting.taken_within(20ms));
    memory.set_limit(200);
    EXPECT_TRUE(waiting.taken_within(5s));
}

TEST(MemoryInFlight, APhotoToRunAloneWaitsForNoneAndNoneGoesBesideIt)
{
    // Room for all of them together, were it not for the one above 100.
    conversion::MemoryInFlight memory(10000, 100);
    std::optional<conversion::MemoryInFlight::Share> small(memory.take(10, {}));
    WaitingPhoto large(memory, 150);
    EXPECT_FALSE(large.taken_within(50ms)) << "it went beside a photo in flight";
    small.reset();
    ASSERT_TRUE(large.taken_within(5s));

    const WaitingPhoto next(memory, 10);
    EXPECT_FALSE(next.taken_within(50ms)) << "a photo went beside one that runs alone";
    large.release();
    EXPECT_TRUE(next.taken_within(5s));
}

}  // namespace
