#include "cli/batch_run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "conversion/batch_step.h"
#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"
#include "conversion/files/heic_scan.h"
#include "conversion/files/source_folder.h"

namespace cli {

namespace {

// The output folder for the source folder under the chosen mode, as the
// window resolves it; empty only for an empty --output.
std::filesystem::path output_folder_for(const Options& options, const std::filesystem::path& source)
{
    switch (options.output_mode) {
    case OutputMode::same:
        return source;
    case OutputMode::subfolder:
        return source / "JPG";
    case OutputMode::custom:
        break;
    }
    return conversion::path_from_text(options.output);
}

RunEnd stopped(Console& console)
{
    console.message("Stopped.");
    return RunEnd::stopped;
}

RunEnd output_failed(Console& console, const std::error_code& error)
{
    console.message("Stopped: cannot write to standard output: " + error.message());
    return RunEnd::output_failed;
}

}  // namespace

RunEnd run_batch(const Options& options, Console& console, const std::stop_token& stop)
{
    const std::optional<std::filesystem::path> source = conversion::existing_source_folder(options.folder);
    if (!source) {
        console.message("Please choose a valid source folder.");
        return RunEnd::not_started;
    }
    const std::filesystem::path output_folder = output_folder_for(options, *source);
    if (output_folder.empty()) {
        console.message("Please choose an output folder.");
        return RunEnd::not_started;
    }

    std::vector<std::filesystem::path> files;
    try {
        files = conversion::find_heic_files(*source);
    } catch (const std::filesystem::filesystem_error& error) {
        console.message(conversion::system_message("cannot read", error.path1(), error.code()));
        return RunEnd::not_started;
    }
    if (files.empty()) {
        console.message("No .heic/.heif files were found in that folder.");
        return RunEnd::not_started;
    }
    try {
        conversion::create_output_folder(output_folder);
    } catch (const conversion::ConversionError& error) {
        console.message(error.what());
        return RunEnd::not_started;
    }

    int converted = 0;
    int failed = 0;
    conversion::BatchStep step(output_folder, {options.quality, options.delete_originals});
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stop.stop_requested())
            return stopped(console);
        console.progress(i + 1, files.size());
        conversion::StepOutcome outcome;
        try {
            outcome = step.convert_one(files[i], stop);
        } catch (const conversion::ConversionStopped&) {
            return stopped(console);
        }
        ++(outcome.converted ? converted : failed);
        if (const std::error_code error = console.line(outcome.line))
            return output_failed(console, error);
    }
    // Line by line, so that each is shown as one line whatever the folder's
    // name holds. The first line holds only numbers: its break is the one
    // between the two.
    const std::string summary = conversion::run_summary(converted, failed, conversion::utf8_path(output_folder));
    const std::size_t between = summary.find('\n');
    for (const std::string& line : {summary.substr(0, between), summary.substr(between + 1)})
        if (const std::error_code error = console.line(line))
            return output_failed(console, error);
    return failed == 0 ? RunEnd::all_converted : RunEnd::some_failed;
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
    case RunEnd::stopped:
        break;
    }
    return 128 + stop_signal;
}

}  // namespace cli
