#pragma once

#include <cstddef>
#include <deque>
#include <stop_token>

#include "conversion/batch_step.h"
#include "conversion/run_plan.h"

namespace conversion {

// The steps of a planned run: one BatchStep per output folder, all sharing
// the run's record of what it writes.
class PlanSteps {
public:
    // Creates every output folder of `plan` first, so that a run that cannot
    // write somewhere converts nothing: throws ConversionError with the
    // system's message. `plan` must outlive the steps.
    PlanSteps(const Plan& plan, RunSettings settings);

    // Converts the plan's photo at `index` in its folder's step (see
    // BatchStep::convert_one).
    StepOutcome convert_one(std::size_t index, const std::stop_token& stop, const StepTurns& turns);

private:
    const Plan& plan_;
    // A deque: a step is neither copied nor moved once made.
    std::deque<BatchStep> steps_;
};

}  // namespace conversion
