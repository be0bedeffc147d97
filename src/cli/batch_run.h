#pragma once

#include <cstddef>
#include <stop_token>
#include <string>

#include "cli/console.h"
#include "cli/options.h"

namespace cli {

// How a run ended.
enum class RunEnd {
    all_converted,
    some_failed,
    // Nothing was converted: a path is not there or cannot be read, there is
    // no output folder or one cannot be made, or no photo was found.
    not_started,
    // A stop was requested; the photo under way was left as it was.
    stopped,
    // A line could not be written on stdout: the run stopped there, before
    // any further photo was converted or deleted.
    output_failed,
};

// The run the window makes when "Convert" is pressed, for the command line,
// over every path given (see plan_run): the same checks and messages, the
// same scan, and one BatchStep per output folder, each photo in list order,
// with each photo's line on the console and the summary at the end, plus a
// line with the time taken. A dry run prints "would write {jpeg}" (and
// "would delete {photo}" with deletion on) per photo, and touches nothing. Stops at the next safe point once `stop` is requested, saying
// "Stopped." and nothing more. Stops as well once a line cannot be written,
// saying why on the console's messages. libheif must be started (HeifLibrary).
RunEnd run_batch(const Options& options, Console& console, const std::stop_token& stop);

// "Took {seconds} s, {rate} photos per second."
std::string took_line(std::size_t photos, double seconds);

// The exit status for a run's end: 0, 1 (some photo failed, or stdout did),
// 2, or 128 plus `stop_signal` for a stopped run (130 for Ctrl+C).
int exit_status(RunEnd end, int stop_signal);

}  // namespace cli
