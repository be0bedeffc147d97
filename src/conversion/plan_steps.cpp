#include "conversion/plan_steps.h"

#include <memory>

namespace conversion {

PlanSteps::PlanSteps(const Plan& plan, RunSettings settings) : plan_(plan)
{
    for (const auto& folder : plan.output_folders)
        create_output_folder(folder);
    // One record of what the run writes for all: "Trip/out" and "trip/out"
    // are two folders of the plan and one folder on a card.
    const auto outputs = std::make_shared<RunOutputs>();
    for (const auto& folder : plan.output_folders)
        steps_.emplace_back(folder, settings, outputs);
}

StepOutcome PlanSteps::convert_one(std::size_t index, const std::stop_token& stop, const StepTurns& turns)
{
    const PlannedPhoto& photo = plan_.photos[index];
    return steps_[photo.output].convert_one(photo.source, stop, turns, photo.name);
}

}  // namespace conversion
