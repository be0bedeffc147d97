#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "output_claims.h"

namespace conversion {

// The two settings a run works with, as they stood when it started.
struct RunSettings {
    int quality = 90;
    bool delete_originals = false;
};

// What became of one source file, and its log line: "OK  {name}" or
// "FAIL {name}: {message}", in UTF-8, with no line break at its end.
struct StepOutcome {
    bool converted = false;
    std::string line;
};

// One file of a run, with every rule that keeps a photo safe: a second source
// whose JPEG would replace one this run wrote is refused; the source is
// converted; with deletion on, it is deleted only once its JPEG and the
// JPEG's folder entry are on the disk. One object serves one run, in list
// order; it remembers the JPEGs the run has written.
class BatchStep {
public:
    // `output_folder` must exist (see create_output_folder).
    BatchStep(std::filesystem::path output_folder, RunSettings settings);

    // Converts `source`, and deletes it when the run says so. Every failure
    // is an outcome, never an exception, except ConversionStopped: `stop`
    // was requested before the file was finished, and nothing of it was kept
    // or deleted.
    StepOutcome convert_one(const std::filesystem::path& source, const std::stop_token& stop = {});

private:
    std::filesystem::path output_folder_;
    RunSettings settings_;
    OutputClaims claims_;
};

// Creates the run's output folder with any missing parents; an existing
// folder is no error. Throws ConversionError with the system's message.
void create_output_folder(const std::filesystem::path& output_folder);

// The run's closing report, two lines joined by one line break:
// "Done. Converted {converted} file(s), {failed} failed." and
// "Saved to: {output_folder}".
std::string run_summary(int converted, int failed, const std::string& output_folder);

// A path as UTF-8, for log lines and messages.
std::string utf8_path(const std::filesystem::path& path);

}  // namespace conversion
