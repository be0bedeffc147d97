#pragma once

#include "conversion/batch_step.h"

#include <cstddef>
#include <functional>
#include <stop_token>

namespace conversion {

// How a run of steps ended.
enum class OverlappedEnd {
    // Every step ran and was reported.
    completed,
    // A stop was requested: steps in flight ended or were abandoned (those
    // that finished were reported), no further step started.
    stopped,
    // A report said the run cannot go on (its output failed).
    reports_ended,
};

// Step i of a list: converts its file. Step i+1 starts once step i has
// called `turns.begun` (or ended). `turns.may_delete` blocks until every
// earlier step has been reported, then says whether the run goes on: a step
// deletes its source only once it said yes, so that no original goes before
// the lines of the files before it are out, nor after the run's output failed.
using OverlappedStep =
    std::function<StepOutcome(std::size_t index, const StepTurns& turns, const std::stop_token& stop)>;
// Reports step i's outcome; false ends the run.
using OverlappedReport = std::function<bool(std::size_t index, const StepOutcome& outcome)>;

// Runs `count` steps, up to `in_flight` of them at once on threads of this
// run's (RunCapacity says how many), so that the next photos are read and
// decoded while this one's last rows are encoded, written and put in place.
// Outcomes are reported on the calling thread in list order; a stopped step
// gets no report. An exception other than ConversionStopped from a step ends
// the run and is rethrown here, once the threads have ended. A step's threads live as long as the run, so
// that what a thread keeps between photos (its decoder process) serves them
// all.
OverlappedEnd run_overlapped(std::size_t count, const OverlappedStep& step, const OverlappedReport& report,
                             const std::stop_token& stop, std::size_t in_flight);

}  // namespace conversion
