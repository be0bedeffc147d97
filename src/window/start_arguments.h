#pragma once

#include <QStringList>

namespace window {

// What the program was started with: `heic-to-jpg [--convert] [PATH...]`.
// With no path it starts as it always has, on an empty window.
struct StartArguments {
    // Photos and folders, in the order given.
    QStringList paths;
    // "Convert to JPG": the run starts at once with the window's defaults.
    bool convert_now = false;
};

// Reads the arguments that Qt left (QCoreApplication::arguments(), the
// program's name first). --help and --version, and a wrong option, are
// answered as QCommandLineParser does (on Windows in a message box), and the
// program ends there.
StartArguments read_start_arguments(const QStringList& arguments);

}  // namespace window
