#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace conversion {

// Where the JPEGs go: beside the photos, in a "JPG" subfolder of the
// photos' folder, or in a folder of the user's.
enum class OutputMode { same, subfolder, custom };

// What a run is asked to convert, and where its JPEGs go. The texts are as
// given: a source folder's white space is dealt with by the plan, the custom
// folder's never.
struct PlanRequest {
    // Photos and folders of photos, in the order given.
    std::vector<std::string> paths;
    OutputMode output_mode = OutputMode::same;
    std::string output;
    // Folders are walked into their subfolders.
    bool recursive = false;
};

// One photo of a run and the output folder its JPEG goes into.
struct PlannedPhoto {
    std::filesystem::path source;
    // Its size when the run was planned, for the progress; 0 when unknown.
    std::uintmax_t size = 0;
    // Index into Plan::output_folders.
    std::size_t output = 0;
    // How its line names it in a recursive run: its path below the folder
    // given, so that photos of one name in two folders are told apart
    // ("2023/01/IMG_0001.HEIC"); empty elsewhere, for its file name.
    std::string name;
};

// Everything a run will convert, in the order it converts it: the paths in
// the order given; a folder's photos in code-point order of their names,
// and with --recursive its folders in code-point order of their paths.
struct Plan {
    // Each output folder once (by where it resolves to), as it is spelled
    // where it was first met.
    std::vector<std::filesystem::path> output_folders;
    std::vector<PlannedPhoto> photos;
};

// A run that cannot start: the message says why, in the system's words
// where the system refused.
class PlanRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Looks at every path of `request` and lists its photos; reads folders only,
// never a photo, and creates nothing. Throws PlanRefused. The custom output
// folder must not be empty.
Plan plan_run(const PlanRequest& request);

// Where a run's summary says the JPEGs went: the one output folder, else the
// custom folder as given, else where each photo's went.
std::string saved_to(const PlanRequest& request, const Plan& plan);

}  // namespace conversion
