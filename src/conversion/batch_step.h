#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "conversion/convert_file.h"
#include "conversion/files/file_io.h"
#include "conversion/files/run_outputs.h"

namespace conversion {

// The settings a run works with, as they stood when it started.
struct RunSettings {
    int quality = 90;
    bool delete_originals = false;
    // Ultra HDR JPEGs where the photo has an HDR gain map; false: plain ones.
    bool ultra_hdr = true;
    // Smaller JPEGs, or sRGB colours; by default neither.
    Adjustments adjustments{};
};

// What became of one source file, and its log line: "OK  {name}", with what
// the JPEG goes without and why the original was kept where it was
// ("OK  {name} (XMP damaged, left out; original kept): {message}"), or
// "FAIL {name}: {message}", in UTF-8, with no line break anywhere in it
// unless a message holds one in its middle.
struct StepOutcome {
    bool converted = false;
    std::string line;
};

// What a run tells one step of it that runs beside others (see
// overlapped_run.h); both may be empty, for a step alone.
struct StepTurns {
    // Lets the next step of the run begin: called once this step has taken
    // its place among the names the run writes, so that a name taken by two
    // steps goes to the earlier in the list.
    std::function<void()> begun;
    // Blocks until every earlier step has been reported, then says whether
    // the run goes on: the source is deleted only after a yes.
    std::function<bool()> may_delete;
};

// One file of a run, with every rule that keeps a photo safe:
// - a second source whose JPEG would land on a file this run wrote (however
//   the file system folds case or normalises names, in whichever of the
//   run's output folders) is refused, and kept;
// - the source is converted;
// - with deletion on, it is deleted only when it holds one image (a burst or
//   a stereo pair keeps its original, as only the primary image was
//   converted, or may hold more), only when its JPEG carries everything the
//   JPEG can of it (a damaged XMP packet is left out, and the original is
//   the only copy of it; a JPEG made smaller or turned into sRGB carries
//   less than the photo), only when it is still the very file that was read
//   and holds the very bytes that were converted (the very file checked is
//   removed: delete_if_unchanged), and only once its JPEG and the JPEG's
//   folder entry are on the disk.
// One object serves one run's photos into one output folder; the steps of a
// run share one RunOutputs, the JPEGs the run has written and is writing.
// Steps of a run may overlap (see overlapped_run.h): a source whose JPEG may
// land on the same file as one being converted waits for that one's end.
class BatchStep {
public:
    // `output_folder` must exist (see create_output_folder). `outputs`: the
    // run's, shared with its other steps; by default this step's own.
    BatchStep(std::filesystem::path output_folder, RunSettings settings,
              std::shared_ptr<RunOutputs> outputs = std::make_shared<RunOutputs>());

    // Converts `source`, and deletes it when the run says so. Every failure
    // is an outcome, never an exception, except ConversionStopped: `stop`
    // was requested before the file was finished, and nothing of it was kept
    // or deleted. `turns` as StepTurns says. `name` is how the line and the
    // claims name the source (UTF-8); empty: its file name.
    StepOutcome convert_one(const std::filesystem::path& source, const std::stop_token& stop = {},
                            const StepTurns& turns = {}, const std::string& name = {});

    // Called with the source once its JPEG is in place, before the source is
    // looked at again for its deletion: where tests change the source as a
    // sync tool would.
    void set_after_conversion_hook(std::function<void(const std::filesystem::path& source)> hook);

private:
    void delete_source(const std::filesystem::path& source, const ConvertedFile& converted) const;

    std::filesystem::path output_folder_;
    RunSettings settings_;
    std::shared_ptr<RunOutputs> outputs_;
    std::function<void(const std::filesystem::path&)> after_conversion_hook_;
};

// Creates the run's output folder with any missing parents; an existing
// folder is no error. Throws ConversionError with the system's message.
void create_output_folder(const std::filesystem::path& output_folder);

// The run's closing report, two lines joined by one line break:
// "Done. Converted {converted} file(s), {failed} failed." and
// "Saved to: {output_folder}".
std::string run_summary(int converted, int failed, const std::string& output_folder);

// utf8_path (file_io.h): a path as UTF-8, for log lines and messages.

}  // namespace conversion
