// The window's whole run, measured in one process on the offscreen platform:
//   window_run_bench batch [FOLDER]   a run of 20 photos against the sum of
//                                     their convert_file times
//   window_run_bench limit [--cores=N] [--photos=N] [--rounds=N] [FOLDER]
//                                     three runs of the samples' 12 MP photos
//                                     (or of a folder's HEICs; N photos: those
//                                     in turn), each against the least CPU
//                                     time they need, measured just before it
//                                     (every coded item decoded on one thread
//                                     and its planes encoded on one), shared by
//                                     the cores the process may use (taskset's,
//                                     or the first N of them)
//   window_run_bench responsiveness   10,000 entries, thousands of them small
//                                     HEICs: the longest stall of the UI thread
//   window_run_bench memory           resident memory after 100 and after
//                                     2,000 conversions, failures included
// Each prints one line per figure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "conversion/allocator_tuning.h"
#include "conversion/capacity/machine_resources.h"
#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/files/heic_scan.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"
#include "window/heic_to_jpg_app.h"
#include "window/log_view.h"
#include "window/paths.h"

#include "batch_limit.h"
#include "core_affinity.h"
#include "sample_photos.h"

#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long resident_kb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct RunResult {
    double seconds = 0;
    double longest_stall_ms = 0;
    double press_ms = 0;
    int log_lines = 0;
};

// Presses "Convert" on `folder` with the JPEGs going to `output` half a
// second after the window shows, and waits for the summary, watching the UI
// thread with a 5 ms timer throughout.
RunResult run_in_window(const fs::path& folder, const fs::path& output)
{
    QWidget root;
    window::Dialogs dialogs;
    bool finished = false;
    dialogs.show_info = [&finished](QWidget*, const QString&, const QString&) { finished = true; };
    dialogs.show_error = [](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        std::exit(1);
    };
    window::HeicToJpgApp app(root, dialogs);
    root.show();
    app.output_mode.set(QStringLiteral("custom"));
    app.custom_output.set(window::to_qstring(output));
    app.source_folder.set(window::to_qstring(folder));

    RunResult result;
    Clock::time_point last_tick = Clock::now();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        result.longest_stall_ms =
            std::max(result.longest_stall_ms, std::chrono::duration<double, std::milli>(now - last_tick).count());
        last_tick = now;
    });
    watch.start(5);
    // No one presses "Convert" the moment the window opens: the window gets
    // the half second a person would take at least.
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    const auto start = Clock::now();
    app.convert_button->click();  // the scan runs here, on the UI thread
    result.press_ms = seconds_since(start) * 1000;
    last_tick = Clock::now();
    while (!finished)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.seconds = seconds_since(start);
    result.log_lines = app.log->document()->blockCount() - 1;
    return result;
}

std::vector<fs::path> photos_for_batch(const std::vector<std::string>& args, const fs::path& scratch)
{
    fs::path folder = args.size() > 2 ? fs::path(args[2]) : test_images::samples_folder();
    std::vector<fs::path> sources;
    if (!folder.empty()) {
        // The 12-megapixel phone photos of the samples (4032x3024 grids).
        for (const auto& path : conversion::find_heic_files(folder)) {
            const auto name = path.filename().string();
            if (name.rfind("ph-PUG", 0) == 0 || name.rfind("nokia-pr23", 0) == 0 || name == "ph-parfait.heic" ||
                name == "ph-pug-iphone13pro.heic" || name == "exiv2-IMG_3578.heic" || name == "immich-IMG_2682.heic")
                sources.push_back(path);
        }
    }
    if (sources.empty()) {
        std::printf("note: no sample photos; using a generated 12 MP photo\n");
        test_images::write_heic(scratch / "generated.heic", {.width = 4032, .height = 3024});
        sources.push_back(scratch / "generated.heic");
    }
    fs::create_directories(scratch / "batch");
    std::vector<fs::path> batch;
    for (int i = 0; i < 20; ++i) {
        const auto& source = sources[static_cast<std::size_t>(i) % sources.size()];
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "P%03d_", i);
        auto name = fs::path(prefix);
        name += source.filename();
        batch.push_back(scratch / "batch" / name);
        fs::copy_file(source, batch.back(), fs::copy_options::overwrite_existing);
    }
    return batch;
}

int batch(const std::vector<std::string>& args)
{
    test_images::TempFolder scratch;
    const auto files = photos_for_batch(args, scratch.path());
    fs::create_directories(scratch / "direct");
    // Both ways twice, alternating, so that drift of the machine hits both.
    double direct_total = 0;
    double window_total = 0;
    for (int round = 0; round < 2; ++round) {
        const auto start = Clock::now();
        for (const auto& file : files)
            conversion::convert_file(file, scratch / "direct", 90);
        direct_total += seconds_since(start);
        window_total += run_in_window(scratch / "batch", scratch / ("window" + std::to_string(round))).seconds;
    }
    std::printf("window run of %zu photos: %.3f s; sum of their convert_file times: %.3f s\n", files.size(),
                window_total / 2, direct_total / 2);
    std::printf("window run / sum of convert_file: %.3f\n", window_total / direct_total);
    return 0;
}

// The options of `limit`: [--cores=N] [--photos=N] [--rounds=N] [FOLDER].
struct LimitOptions {
    unsigned cores = 0;      // 0: every core the process may use
    std::size_t photos = 0;  // 0: each of the folder's photos once
    int rounds = 3;
    fs::path folder;
};

LimitOptions limit_options(const std::vector<std::string>& args)
{
    LimitOptions options;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--cores=", 0) == 0)
            options.cores = static_cast<unsigned>(std::stoul(arg.substr(8)));
        else if (arg.rfind("--photos=", 0) == 0)
            options.photos = std::stoul(arg.substr(9));
        else if (arg.rfind("--rounds=", 0) == 0)
            options.rounds = std::max(1, std::stoi(arg.substr(9)));
        else
            options.folder = arg;
    }
    if (options.folder.empty())
        options.folder = test_images::samples_folder();
    return options;
}

// The batch's photos: the samples' 12 MP ones (a folder with a MANIFEST.tsv),
// or every HEIC of another folder (the single images `conversion_bench
// --write-fixtures=DIR` writes, say).
std::vector<fs::path> limit_photos(const fs::path& folder)
{
    if (folder.empty())
        return {};
    if (fs::exists(folder / "MANIFEST.tsv"))
        return bench::twelve_megapixel_samples(folder);
    return conversion::find_heic_files(folder);
}

int limit(const std::vector<std::string>& args)
{
    const LimitOptions options = limit_options(args);
    const auto photos = limit_photos(options.folder);
    if (photos.empty()) {
        std::printf("no 12 MP photos (no samples folder with a MANIFEST.tsv, nor HEIC files in the folder given)\n");
        return 1;
    }
    // The batch: the photos in turn, each under a name of its own.
    const std::size_t count = options.photos > 0 ? options.photos : photos.size();
    test_images::TempFolder scratch;
    fs::create_directories(scratch / "batch");
    std::vector<std::size_t> copies(photos.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& photo = photos[i % photos.size()];
        ++copies[i % photos.size()];
        auto name = photo.filename();
        if (count != photos.size()) {
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "P%03zu_", i);
            name = fs::path(prefix);
            name += photo.filename();
        }
        fs::copy_file(photo, scratch / "batch" / name);
    }
    // Those the process may use, taskset's or --cores' (not the machine's).
    const unsigned cores = conversion::usable_cores();
    // The limit is measured again before each run, so that a machine whose
    // speed drifts (a shared host) compares each run with its own limit.
    std::vector<double> ratios;
    for (int round = 0; round < options.rounds; ++round) {
        int left_out = 0;
        double cpu_floor = 0;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            int this_left_out = 0;
            cpu_floor += static_cast<double>(copies[i]) * bench::batch_cpu_floor({photos[i]}, this_left_out);
            left_out += this_left_out * static_cast<int>(copies[i]);
        }
        const double limit_seconds = cpu_floor / cores;
        if (round == 0)
            std::printf("%zu photos of 12 MP, %zu different (%d not on the direct path, left out of the limit)\n",
                        count, photos.size(), left_out);
        std::printf("limit: %.3f s of CPU (decode of every coded item and encode of the planes, one thread each) "
                    "/ %u cores = %.3f s\n",
                    cpu_floor, cores, limit_seconds);
        const double seconds = run_in_window(scratch / "batch", scratch / ("window" + std::to_string(round))).seconds;
        ratios.push_back(seconds / limit_seconds);
        std::printf("window run %d: %.3f s, %.3f times the limit\n", round + 1, seconds, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median: %.3f times the limit\n", ratios[ratios.size() / 2]);
    return 0;
}

int responsiveness()
{
    constexpr int entries = 10000;
    constexpr int photos = 3000;
    test_images::TempFolder scratch;
    const auto folder = scratch / "many";
    fs::create_directories(folder);
    test_images::write_heic(scratch / "small.heic",
                            {.width = 160, .height = 120, .exif = test_images::make_exif_tiff(6)});
    for (int i = 0; i < entries; ++i) {
        char name[32];
        if (i < photos) {
            std::snprintf(name, sizeof name, "IMG_%05d.HEIC", i);
            fs::create_hard_link(scratch / "small.heic", folder / name);
        } else {
            std::snprintf(name, sizeof name, "other_%05d.%s", i, i % 2 ? "txt" : "jpg");
            std::ofstream(folder / name) << "x";
        }
    }
    const auto result = run_in_window(folder, scratch / "out");
    std::printf("entries: %d, of them HEIC: %d\n", entries, photos);
    std::printf("press of Convert (check and scan on the UI thread): %.1f ms\n", result.press_ms);
    std::printf("run: %.2f s, %d log lines\n", result.seconds, result.log_lines);
    std::printf("longest UI-thread stall during the run: %.1f ms\n", result.longest_stall_ms);
    return 0;
}

int memory()
{
    test_images::TempFolder scratch;
    test_images::write_heic(scratch / "photo.heic", {.width = 640,
                                                     .height = 480,
                                                     .exif = test_images::make_exif_tiff(6),
                                                     .icc_profile = test_images::make_icc_profile()});
    test_images::write_bytes(scratch / "broken.heic", {'n', 'o', 'p', 'e'});
    fs::create_directories(scratch / "out");
    long after_100 = 0;
    int failures = 0;
    for (int i = 1; i <= 2000; ++i) {
        try {
            // One failure in ten, of two kinds: unreadable content and a missing file.
            const auto source = i % 10 == 0   ? scratch / "broken.heic"
                                : i % 10 == 5 ? scratch / "gone.heic"
                                              : scratch / "photo.heic";
            conversion::convert_file(source, scratch / "out", 90);
        } catch (const conversion::ConversionError&) {
            ++failures;
        }
        if (i == 100)
            after_100 = resident_kb();
    }
    const long after_2000 = resident_kb();
    std::printf("resident after 100 conversions: %.1f MB; after 2000: %.1f MB (%d failed); growth %.1f MB\n",
                after_100 / 1024.0, after_2000 / 1024.0, failures, (after_2000 - after_100) / 1024.0);

    // The window's run of 2,000 files, log lines included.
    const auto folder = scratch / "run";
    fs::create_directories(folder);
    for (int i = 0; i < 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.heic", i);
        fs::create_hard_link(scratch / "photo.heic", folder / name);
    }
    const long before_run = resident_kb();
    run_in_window(folder, scratch / "run_out");
    const long after_run = resident_kb();
    run_in_window(folder, scratch / "run_out");
    const long after_second_run = resident_kb();
    std::printf("resident before a 2000-file window run: %.1f MB; after it: %.1f MB; after a second: %.1f MB\n",
                before_run / 1024.0, after_run / 1024.0, after_second_run / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv, argv + argc);
    const std::string mode = args.size() > 1 ? args[1] : "";
    // Before any thread starts, so that every one of them and the decoders
    // run on those cores alone.
    if (const auto options = limit_options(args);
        mode == "limit" && options.cores > 0 && !bench::use_cores(options.cores)) {
        std::fprintf(stderr, "cannot run on %u cores\n", options.cores);
        return 1;
    }
    conversion::tune_allocator();
    const conversion::HeifLibrary heif;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    if (mode == "batch")
        return batch(args);
    if (mode == "limit")
        return limit(args);
    if (mode == "responsiveness")
        return responsiveness();
    if (mode == "memory")
        return memory();
    std::fprintf(stderr,
                 "usage: window_run_bench batch [FOLDER] | limit [--cores=N] [--photos=N] [--rounds=N] [FOLDER] | "
                 "responsiveness | memory\n");
    return 2;
}
