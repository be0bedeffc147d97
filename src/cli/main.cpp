// heic-to-jpg-cli: the converter for scripts and terminals.
//   heic-to-jpg-cli [--output DIR | --subfolder] [--quality 50..100] [--delete] [--recursive] [--dry-run] [--no-hdr]
//                   [--max-size N] [--srgb] PATH...

#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/batch_run.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/utf8_arguments.h"
#include "conversion/allocator_tuning.h"
#include "conversion/heif/heif_library.h"
#include "conversion/stop_signals.h"

int main(int argc, char* argv[])
{
    // Before any other thread exists (see allocator_tuning.h).
    conversion::tune_allocator();
#ifdef _WIN32
    // The lines carry file names in UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif

    const std::vector<std::string> arguments = cli::utf8_arguments(argc, argv);
    std::vector<const char*> argument_pointers;
    for (const auto& argument : arguments)
        argument_pointers.push_back(argument.c_str());
    const auto parsed = cli::parse_arguments(static_cast<int>(argument_pointers.size()), argument_pointers.data());
    if (const int* status = std::get_if<int>(&parsed))
        return *status;

    // Ctrl+C, SIGTERM and SIGHUP ask the run to stop at its next safe point.
    // Set up before libheif, so that every decoding thread leaves the signals
    // to the waiting thread.
    std::stop_source stop;
    std::atomic<int> stop_signal{0};
    const conversion::StopSignals signals([&stop, &stop_signal](int signal) {
        stop_signal = signal;
        stop.request_stop();
    });

    std::optional<conversion::HeifLibrary> heif;
    try {
        heif.emplace();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "heic-to-jpg-cli: %s\n", cli::printable(error.what()).c_str());
        return 1;
    }

    cli::Console console(stdout, stderr, cli::is_terminal(stderr));
    const cli::RunEnd end = cli::run_batch(std::get<cli::Options>(parsed), console, stop.get_token());
    return cli::exit_status(end, stop_signal);
}
