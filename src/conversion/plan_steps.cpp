#include "conversion/plan_steps.h"

namespace conversion {

PlanSteps::PlanSteps(const Plan& plan, RunSettings settings) : plan_(plan)
{
    for (const auto& folder : plan.output_folders)
        create_output_folder(folder);
    for (const auto& folder : plan.output_folders)
        steps_.emplace_back(folder, settings);
}

StepOutcome PlanSteps::convert_one(std::size_t index, const std::stop_token& stop, const StepTurns& turns)
{
    const PlannedPhoto& photo = plan_.photos[index];
    return steps_[photo.output].convert_one(photo.source, stop, turns, photo.name);
}

}  // namespace conversion
