// A run's steps side by side: outcomes in list order, at most two in flight,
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

TEST(OverlappedRun, ReportsInListOrderWithTwoInFlightAndDeletesOnlyInTurn)
{
    Journal journal;
    // The earlier steps take longest, so that later ones finish first.
    const auto end =
        conversion::run_overlapped(6,
                                   [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token&) {
                                       const Journal::InFlight in_flight(journal, index, turns);
                                       // Step 1 is ready after about 5 ms while step 0 still
                                       // sleeps, so it has to wait for its turn.
                                       std::this_thread::sleep_for(index % 2 == 0 ? 60ms : 5ms);
                                       journal.take_turn(index, turns.may_delete);
                                       return outcome_of(index);
                                   },
                                   journal.report(), {});

    EXPECT_EQ(end, OverlappedEnd::completed);
    EXPECT_EQ(journal.reported, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    // Exactly 2: a lower figure would mean that the steps did not overlap at all.
    EXPECT_EQ(journal.most_in_flight, 2);
    // Step 3, for instance, may delete only after steps 0, 1 and 2 are reported, so it must have
    // seen at least 3 reports.
    for (std::size_t index = 0; index < 6; ++index)
        EXPECT_GE(journal.reported_at_turn[index], static_cast<int>(index)) << "step " << index << " deleted early";
}

TEST(OverlappedRun, FailedOutputRefusesLaterTurnsAndStartsNoFurtherStep)
{
    Journal journal;
    const auto end =
        conversion::run_overlapped(6,
                                   [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token&) {
                                       const Journal::InFlight in_flight(journal, index, turns);
                                       // Keeps step 0 busy long enough for step 1 to be under way
                                       // when the first report fails.
                                       if (index == 0)
                                           std::this_thread::sleep_for(30ms);
                                       journal.take_turn(index, turns.may_delete);
                                       return outcome_of(index);
                                   },
                                   journal.report(false), {});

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
            // Must come before take_turn: this step's turn waits for step 0 to end, and step 0
            // waits for this promise. A promise can be set only once, so the test also relies on
            // no third step starting.
            second_done.set_value();
            journal.take_turn(index, turns.may_delete);
            return outcome_of(index);
        },
        journal.report(), stop.get_token());

    EXPECT_EQ(end, OverlappedEnd::stopped);
    EXPECT_EQ(journal.reported, std::vector<std::size_t>{1});
    EXPECT_EQ(journal.started, (std::vector<std::size_t>{0, 1}));
    // Step 0 threw and was not reported, so the count is 0 although the turn was granted.
    EXPECT_EQ(journal.reported_at_turn[1], 0) << "its turn came once the stopped step had ended";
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
                     journal.report(), {}),
                 std::runtime_error);
    // Step 0 is reported even if step 1 throws first, and nothing after the failed step is.
    EXPECT_EQ(journal.reported, std::vector<std::size_t>{0});
}

TEST(MemoryInFlight, APhotoWaitsOnlyWhereItWouldNotFitBesideOthers)
{
    conversion::MemoryInFlight memory(80);
    {
        // Alone, any photo goes.
        const auto huge = memory.take(200, {});
        EXPECT_EQ(memory.in_flight(), 200);
    }
    // Held by pointer so that the share can be given back in mid-test.
    auto first = std::make_unique<conversion::MemoryInFlight::Share>(memory.take(30, {}));
    const auto fits = memory.take(30, {});
    EXPECT_EQ(memory.in_flight(), 60);

    std::atomic<bool> big_taken = false;
    std::thread big([&] {
        // 60 + 40 = 100 is over 80, so this waits; once the first 30 are returned, 30 + 40 = 70
        // fits.
        const auto share = memory.take(40, {});
        big_taken = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(big_taken) << "40 more would pass the limit of 80";
    first.reset();
    big.join();
    EXPECT_TRUE(big_taken);

    // A stop ends the wait.
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    // With 30 still held, 100 more can't fit and nobody gives anything back, so only the stop can
    // end this wait.
    EXPECT_THROW(memory.take(100, stop.get_token()), conversion::ConversionStopped);
    stopper.join();
    // Only the second share of 30 is left: the thread's 40 went back when it ended, and the
    // stopped request added nothing.
    EXPECT_EQ(memory.in_flight(), 30);
}

}  // namespace
