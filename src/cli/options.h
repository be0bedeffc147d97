#pragma once

#include <string>
#include <variant>
#include <vector>

#include "conversion/run_plan.h"

namespace cli {

// Where the JPEGs go, as in the window.
using OutputMode = conversion::OutputMode;

// One run as the command line asks for it. The texts are as given: a source
// folder's white space is dealt with by the run, the custom folder's never.
struct Options {
    // Photos and folders of photos, in the order given.
    std::vector<std::string> paths;
    OutputMode output_mode = OutputMode::same;
    std::string output;
    int quality = 90;
    bool delete_originals = false;
    // Plain JPEGs, without the HDR gain map of photos that have one.
    bool no_hdr = false;
    // The JPEGs' long edge at most this many pixels; 0: the photos' own size.
    int max_size = 0;
    // Colours converted to sRGB.
    bool srgb = false;
    // Folders are walked into their subfolders.
    bool recursive = false;
    // Say what would be written and deleted; touch nothing.
    bool dry_run = false;

    // The paths and where their JPEGs go, as the plan takes them.
    conversion::PlanRequest plan_request() const { return {paths, output_mode, output, recursive}; }
};

// The exit status of a usage error.
inline constexpr int usage_error_status = 2;

// Reads the arguments. Either the options of a run, or the exit status of a
// call that ends here: 0 once --help or --version has been printed on
// stdout, usage_error_status once a usage error has been printed on stderr.
std::variant<Options, int> parse_arguments(int argc, const char* const* argv);

}  // namespace cli
