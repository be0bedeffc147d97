/*
 * Carries one command-line run from its plan to its summary and maps its end to an exit status.
 * The plan is made and checked first, and a run that is refused, empty or dry returns there,
 * before any output folder is made. Otherwise two callbacks go to run_overlapped: one converts a
 * photo through the shared PlanSteps, the other prints its line, keeps the counts and byte totals,
 * and can end the run by returning false. The end that comes back decides whether the summary is
 * printed at all.
 */
#include "cli/batch_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "conversion/batch_step.h"
#include "conversion/convert_file.h"
#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"
#include "conversion/overlapped_run.h"
#include "conversion/plan_steps.h"
#include "conversion/run_plan.h"
#ifndef _WIN32
#include "conversion/decoder/spare_decoders.h"
#endif

namespace cli {

namespace {

RunEnd stopped(Console& console)
{
    console.message("Stopped.");
    return RunEnd::stopped;
}

// The reason goes through message(), on the console's other stream, since the one for lines is the
// one that has just failed.
RunEnd output_failed(Console& console, const std::error_code& error)
{
    console.message("Stopped: cannot write to standard output: " + error.message());
    return RunEnd::output_failed;
}

// Prints the plan without acting on it, and gives up at the first line that cannot be written. The
// end is all_converted although nothing was, so a full listing exits with 0.
RunEnd list_dry_run(const Options& options, const conversion::Plan& plan, Console& console)
{
    for (const conversion::PlannedPhoto& photo : plan.photos) {
        const std::filesystem::path jpeg = plan.output_folders[photo.output] / conversion::output_name(photo.source);
        if (const std::error_code error = console.line("would write " + conversion::utf8_path(jpeg)))
            return output_failed(console, error);
        if (!options.delete_originals)
            continue;
        if (const std::error_code error = console.line("would delete " + conversion::utf8_path(photo.source)))
            return output_failed(console, error);
    }
    return RunEnd::all_converted;
}

}  // namespace

RunEnd run_batch(const Options& options, Console& console, const std::stop_token& stop)
{
    // Taken before the scan, so the time reported at the end includes planning.
    const auto started = std::chrono::steady_clock::now();
    const conversion::PlanRequest request = options.plan_request();
    conversion::Plan plan;
    try {
        plan = conversion::plan_run(request);
    } catch (const conversion::PlanRefused& refused) {
        console.message(refused.what());
        return RunEnd::not_started;
    }
    // Comes after plan_run, so a refused plan is reported ahead of a missing folder.
    if (options.output_mode == OutputMode::custom && options.output.empty()) {
        console.message("Please choose an output folder.");
        return RunEnd::not_started;
    }
    if (plan.photos.empty()) {
        console.message("No .heic/.heif files were found in that folder.");
        return RunEnd::not_started;
    }
    if (options.dry_run)
        return list_dry_run(options, plan, console);

    // All the output folders before the first photo: a run that cannot write
    // somewhere converts nothing.
    std::optional<conversion::PlanSteps> steps;
    // The constructor may throw, and the object has to outlive this block: hence the optional,
    // filled inside the try.
    try {
        steps.emplace(plan, conversion::RunSettings{options.quality, options.delete_originals, !options.no_hdr,
                                                    {options.max_size, options.srgb}});
    } catch (const conversion::ConversionError& error) {
        console.message(error.what());
        return RunEnd::not_started;
    }
#ifndef _WIN32
    // They get ready while the first photos are read.
    conversion::decoder::start_spare_decoders(std::min(conversion::DEFAULT_IN_FLIGHT, plan.photos.size()));
#endif

    std::uintmax_t bytes_total = 0;
    for (const conversion::PlannedPhoto& photo : plan.photos)
        bytes_total += photo.size;
    std::uintmax_t bytes_done = 0;
    int converted = 0;
    int failed = 0;
    // Set by the report callback and read after the run, to say why it ended.
    std::error_code output_error;
    console.progress(1, plan.photos.size(), bytes_done, bytes_total);
    const conversion::OverlappedEnd end = conversion::run_overlapped(
        plan.photos.size(),
        [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token& step_stop) {
            return steps->convert_one(index, step_stop, turns);
        },
        [&](std::size_t index, const conversion::StepOutcome& outcome) {
            bytes_done += plan.photos[index].size;
            // The conditional yields one of the two counters itself, not a copy, so the increment
            // lands on it.
            ++(outcome.converted ? converted : failed);
            output_error = console.line(outcome.line);
            if (output_error)
                return false;
            // The next photo's number, counted from 1, is index + 2: after index 0 of 3 photos,
            // progress shows 2 of 3. After index 2 nothing is drawn, as no photo follows.
            if (index + 1 < plan.photos.size())
                console.progress(index + 2, plan.photos.size(), bytes_done, bytes_total);
            return true;
        },
        stop);
    if (end == conversion::OverlappedEnd::reports_ended)
        return output_failed(console, output_error);
    if (end == conversion::OverlappedEnd::stopped)
        return stopped(console);
    // Line by line, so that each is shown as one line whatever the folder's
    // name holds. The first line holds only numbers: its break is the one
    // between the two.
    const std::string summary = conversion::run_summary(converted, failed, conversion::saved_to(request, plan));
    const std::size_t between = summary.find('\n');
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const std::string& line :
         {summary.substr(0, between), summary.substr(between + 1), took_line(plan.photos.size(), seconds)})
        if (const std::error_code error = console.line(line))
            return output_failed(console, error);
    return failed == 0 ? RunEnd::all_converted : RunEnd::some_failed;
}

std::string took_line(std::size_t photos, double seconds)
{
    // A run too short to time has no meaningful rate.
    const double rate = seconds > 0 ? static_cast<double>(photos) / seconds : 0;
    char text[96];
    std::snprintf(text, sizeof text, "Took %.1f s, %.1f photos per second.", seconds, rate);
    return text;
}

int exit_status(RunEnd end, int stop_signal)
{
    switch (end) {
    case RunEnd::all_converted:
        return 0;
    case RunEnd::some_failed:
    case RunEnd::output_failed:
        return 1;
    case RunEnd::not_started:
        return usage_error_status;
    // Leaves the switch for the sum below: SIGINT is 2, which gives 130. The other ends ignore
    // stop_signal.
    case RunEnd::stopped:
        break;
    }
    return 128 + stop_signal;
}

}  // namespace cli
