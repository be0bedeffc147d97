// Times conversion::convert_file per photo against the least a conversion can
// do (bench/floor_chain.cpp) and, when found on PATH, heif-convert, in one
// process; prints per-file figures and one summary line per figure.
// Run with --help for the options.

#include "de265_plugin.h"
#include "floor_chain.h"

#include "conversion/allocator_tuning.h"
#include "conversion/convert_file.h"
#include "conversion/heif_library.h"
#include "test_images.h"

#include <libheif/heif.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int QUALITY = 90;
constexpr double TWELVE_MP = 12e6;
// Above this a sample is left out of the default batch (the 200 MP one).
constexpr double LARGE_MP = 100e6;
constexpr double TARGET_RATIO = 1.05;
constexpr double TARGET_PEAK_MB_12MP = 160;
constexpr double TARGET_PEAK_MB_LARGE = 1400;

// ---------------------------------------------------------------- options

bool g_verbose = false;

struct Options {
    fs::path samples;
    std::vector<fs::path> files;
    bool large = false;
    bool tune = true;
    std::optional<std::size_t> mmap_threshold;
    std::optional<std::size_t> trim_threshold;
    std::optional<int> arenas;
    std::optional<std::size_t> top_pad;
    int rounds = 0;  // 0: 3, or 1 with --large
    int fixtures = 2;
    bool external = true;
    int floor_threads = bench::LIBHEIF_DEFAULT_THREADS;
    std::vector<int> sweep;
    bool sweep_de265 = false;  // the sweep is over libde265's worker threads
    int de265_threads = 0;
    bool twelve_only = false;
    bool fixtures_only = false;
    bool main_thread = false;
};

void print_help()
{
    std::puts(
        "usage: conversion_bench [options]\n"
        "  Default batch: the photos of ../shared/samples (MANIFEST.tsv category photo,\n"
        "  width*height >= 12e6, the 200 MP one left out) and generated 4032x3024\n"
        "  HEICs; (1) convert_file, (2) the floor chain, (3) heif-convert if on PATH.\n"
        "  --samples=DIR          samples folder (default: the project's ../shared/samples)\n"
        "  --large                run the largest sample (200 MP) alone, 1 round\n"
        "  --file=PATH            run this file instead of the batch (repeatable)\n"
        "  --12mp-only            only the photos of 12 to 13 megapixels\n"
        "  --rounds=N             timed conversions per file and method (default 3)\n"
        "  --fixtures=N           generated 4032x3024 HEICs (default 2, 0 for none)\n"
        "  --fixtures-only        the generated HEICs (and --file ones), no samples\n"
        "  --no-tune              leave glibc malloc as it is (no tune_allocator)\n"
        "  --mmap-threshold=MB    tune_allocator with this M_MMAP_THRESHOLD instead\n"
        "                         (0: M_MMAP_MAX 0, no block mapped on its own)\n"
        "  --trim-threshold=MB    tune_allocator with this M_TRIM_THRESHOLD instead\n"
        "  --top-pad=MB           tune_allocator with this M_TOP_PAD instead\n"
        "  --arenas=N             tune_allocator with this M_ARENA_MAX instead (0: glibc's)\n"
        "  --no-heif-convert      do not look for heif-convert\n"
        "  --floor-threads=N      heif_context_set_max_decoding_threads for (2)\n"
        "  --sweep-threads=LIST   instead of (1)/(2): the floor chain with each libheif\n"
        "                         thread count of LIST (e.g. default,0,1,2,3,4,6,8)\n"
        "  --verbose              print every timed conversion\n"
        "  --main-thread          convert on the main thread, not on a worker thread\n"
        "  --de265-threads=N      decode HEVC through bench/de265_plugin.cpp with N\n"
        "                         libde265 worker threads (libheif's own plugin: 1)\n"
        "  --sweep-de265-threads=LIST  like --sweep-threads, over the worker threads\n"
        "                         of that plugin (e.g. 1,2,3)");
}

bool starts_with(const std::string& s, const std::string& prefix, std::string& rest)
{
    if (s.rfind(prefix, 0) != 0)
        return false;
    rest = s.substr(prefix.size());
    return true;
}

std::vector<int> parse_thread_list(const std::string& list)
{
    std::vector<int> values;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        values.push_back(item == "default" ? bench::LIBHEIF_DEFAULT_THREADS : std::stoi(item));
    return values;
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        if (arg == "--help" || arg == "-h") {
            print_help();
            std::exit(0);
        } else if (starts_with(arg, "--samples=", v)) {
            options.samples = v;
        } else if (starts_with(arg, "--file=", v)) {
            options.files.emplace_back(v);
        } else if (arg == "--verbose") {
            g_verbose = true;
        } else if (arg == "--large") {
            options.large = true;
        } else if (arg == "--main-thread") {
            options.main_thread = true;
        } else if (arg == "--fixtures-only") {
            options.fixtures_only = true;
        } else if (arg == "--12mp-only") {
            options.twelve_only = true;
        } else if (starts_with(arg, "--rounds=", v)) {
            options.rounds = std::max(1, std::stoi(v));
        } else if (starts_with(arg, "--fixtures=", v)) {
            options.fixtures = std::max(0, std::stoi(v));
        } else if (arg == "--no-tune") {
            options.tune = false;
        } else if (starts_with(arg, "--mmap-threshold=", v)) {
            options.mmap_threshold = static_cast<std::size_t>(std::stod(v) * 1024 * 1024);
        } else if (starts_with(arg, "--top-pad=", v)) {
            options.top_pad = static_cast<std::size_t>(std::stod(v) * 1024 * 1024);
        } else if (starts_with(arg, "--arenas=", v)) {
            options.arenas = std::stoi(v);
        } else if (starts_with(arg, "--trim-threshold=", v)) {
            options.trim_threshold = static_cast<std::size_t>(std::stod(v) * 1024 * 1024);
        } else if (arg == "--no-heif-convert") {
            options.external = false;
        } else if (starts_with(arg, "--floor-threads=", v)) {
            options.floor_threads = v == "default" ? bench::LIBHEIF_DEFAULT_THREADS : std::stoi(v);
        } else if (starts_with(arg, "--sweep-threads=", v)) {
            options.sweep = parse_thread_list(v);
        } else if (arg == "--sweep-threads") {
            options.sweep = parse_thread_list("default,0,1,2,3,4,6,8");
        } else if (starts_with(arg, "--sweep-de265-threads=", v)) {
            options.sweep = parse_thread_list(v);
            options.sweep_de265 = true;
            options.de265_threads = std::max(1, options.sweep.front());
        } else if (starts_with(arg, "--de265-threads=", v)) {
            options.de265_threads = std::max(1, std::stoi(v));
        } else {
            std::fprintf(stderr, "conversion_bench: unknown option %s (see --help)\n", arg.c_str());
            std::exit(2);
        }
    }
    if (options.rounds == 0)
        options.rounds = options.large ? 1 : 3;
    return options;
}

// ---------------------------------------------------------------- memory and time

// Linux lets a process reset its resident-set high-water mark, so each
// conversion's own peak can be read; elsewhere the process peak stands in.
bool reset_peak_rss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

long process_max_rss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Cpu {
    double user = 0;
    double sys = 0;
    long faults = 0;  // minor page faults: fresh memory the kernel had to hand out
};

Cpu self_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_minflt};
}

double mb(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---------------------------------------------------------------- the photos

struct Photo {
    fs::path path;
    std::string label;  // the file name
    std::string kind;   // "grid", "single" or "generated"
    int width = 0;
    int height = 0;
    double megapixels() const { return static_cast<double>(width) * height / 1e6; }
    bool twelve_mp() const { return megapixels() >= TWELVE_MP / 1e6 && megapixels() < 13; }
};

std::vector<std::map<std::string, std::string>> read_manifest(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    auto split = [](const std::string& s) {
        std::vector<std::string> cells;
        std::stringstream stream(s);
        std::string cell;
        while (std::getline(stream, cell, '\t'))
            cells.push_back(cell);
        return cells;
    };
    if (std::getline(in, line))
        header = split(line);
    while (std::getline(in, line)) {
        const auto cells = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

Photo photo_from_row(const fs::path& folder, const std::map<std::string, std::string>& row)
{
    Photo photo;
    photo.path = folder / row.at("file");
    photo.label = row.at("file");
    photo.kind = row.at("grid").rfind("yes", 0) == 0 ? "grid" : "single";
    photo.width = std::atoi(row.at("width").c_str());
    photo.height = std::atoi(row.at("height").c_str());
    return photo;
}

// The batch of real photos, and the largest one apart.
std::pair<std::vector<Photo>, std::optional<Photo>> sample_photos(const fs::path& folder)
{
    std::vector<Photo> batch;
    std::optional<Photo> largest;
    for (const auto& row : read_manifest(folder / "MANIFEST.tsv")) {
        if (!row.count("category") || row.at("category") != "photo")
            continue;
        Photo photo = photo_from_row(folder, row);
        const double pixels = static_cast<double>(photo.width) * photo.height;
        if (pixels >= LARGE_MP) {
            if (!largest || pixels > static_cast<double>(largest->width) * largest->height)
                largest = photo;
        } else if (pixels >= TWELVE_MP) {
            batch.push_back(std::move(photo));
        }
    }
    return {batch, largest};
}

// A photo named on the command line: the manifest's entry when the samples
// folder lists it, else what libheif says of it.
Photo photo_from_file(const fs::path& path, const fs::path& samples)
{
    if (!samples.empty())
        for (const auto& row : read_manifest(samples / "MANIFEST.tsv"))
            if (row.count("file") && row.count("grid") && row.at("file") == path.filename().string()) {
                Photo photo = photo_from_row(samples, row);
                photo.path = path;
                return photo;
            }

    Photo photo;
    photo.path = path;
    photo.label = path.filename().string();
    photo.kind = "?";
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        photo.width = heif_image_handle_get_width(handle);
        photo.height = heif_image_handle_get_height(handle);
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return photo;
}

// x265 takes its time and its memory over a 12 MP picture: each fixture is
// made in a child process, so neither its memory nor its heap shape reach the
// figures of this one.
bool generate_fixture(const fs::path& path, const test_images::HeicFixture& fixture)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        try {
            test_images::write_heic(path, fixture);
            _exit(0);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "conversion_bench: fixture %s: %s\n", path.c_str(), error.what());
            _exit(1);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<Photo> generated_photos(const fs::path& folder, int count)
{
    std::vector<Photo> photos;
    for (int i = 0; i < count; ++i) {
        test_images::HeicFixture fixture;
        fixture.width = 4032;
        fixture.height = 3024;
        // Like a phone photo: Exif, an ICC profile, and every other one turned.
        fixture.exif = test_images::make_exif_tiff(i % 2 ? 6 : 1);
        fixture.icc_profile = test_images::make_icc_profile();
        fixture.orientation = i % 2 ? heif_orientation_rotate_90_cw : heif_orientation_normal;
        const auto path = folder / ("generated-" + std::to_string(i + 1) + ".heic");
        const auto start = std::chrono::steady_clock::now();
        if (!generate_fixture(path, fixture)) {
            std::printf("note: could not generate %s; left out\n", path.filename().c_str());
            continue;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("generated %s (4032x3024, x265) in %.1f s\n", path.filename().c_str(), s);
        Photo photo;
        photo.path = path;
        photo.label = path.filename().string();
        photo.kind = "generated";
        photo.width = i % 2 ? 3024 : 4032;
        photo.height = i % 2 ? 4032 : 3024;
        photos.push_back(photo);
    }
    return photos;
}

// ---------------------------------------------------------------- the methods

struct Run {
    double ms = 0;
    double user = 0;
    double sys = 0;
    long faults = 0;
    long peak_kb = -1;  // this run's own peak resident set
};

using Method = std::function<void(const Photo&, const fs::path& out_folder)>;

Run timed(const Method& method, const Photo& photo, const fs::path& out_folder, bool own_peak)
{
    if (own_peak)
        reset_peak_rss();
    const Cpu cpu_before = self_cpu();
    const auto start = std::chrono::steady_clock::now();
    method(photo, out_folder);
    const auto end = std::chrono::steady_clock::now();
    const Cpu cpu_after = self_cpu();
    Run run;
    run.ms = std::chrono::duration<double, std::milli>(end - start).count();
    run.user = cpu_after.user - cpu_before.user;
    run.sys = cpu_after.sys - cpu_before.sys;
    run.faults = cpu_after.faults - cpu_before.faults;
    run.peak_kb = own_peak ? status_kb("VmHWM:") : process_max_rss_kb();
    if (g_verbose)
        std::printf("  %-44s %8.1f ms  user %.3f s  sys %.3f s  faults %6ld  peak %.1f MB  resident after %.1f MB\n",
                    photo.label.c_str(), run.ms, run.user, run.sys, run.faults, mb(run.peak_kb),
                    mb(status_kb("VmRSS:")));
    return run;
}

std::optional<fs::path> find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

long child_peak_kb(pid_t child)
{
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// heif-convert runs as a child: its time is the wall clock around it, its CPU
// time comes from wait4. Its peak memory is read from /proc while it runs:
// wait4's ru_maxrss would count this process's own resident memory, which
// Linux carries into a child up to its exec.
Run run_external(const fs::path& program, const Photo& photo, const fs::path& out_folder)
{
    const auto destination = out_folder / "external.jpg";
    const std::string quality = std::to_string(QUALITY);
    std::vector<std::string> args = {program.string(), "-q", quality, photo.path.string(), destination.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program.string());
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child || done < 0)
            break;
        run.peak_kb = std::max(run.peak_kb, child_peak_kb(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program.string() + " failed on " + photo.label);
    run.ms = std::chrono::duration<double, std::milli>(end - start).count();
    run.user = seconds(usage.ru_utime);
    run.sys = seconds(usage.ru_stime);
    run.faults = usage.ru_minflt;
    fs::remove(destination);
    return run;
}

// ---------------------------------------------------------------- reports

struct Figures {
    std::vector<Run> runs;
    double median_ms() const
    {
        std::vector<double> ms;
        for (const auto& r : runs)
            ms.push_back(r.ms);
        return median(ms);
    }
    long peak_kb() const
    {
        long peak = -1;
        for (const auto& r : runs)
            peak = std::max(peak, r.peak_kb);
        return peak;
    }
};

struct Totals {
    double user = 0;
    double sys = 0;
    double faults = 0;
    void add(const std::vector<Run>& runs)
    {
        for (const auto& r : runs)
            user += r.user, sys += r.sys, faults += static_cast<double>(r.faults);
    }
    std::string per(double runs) const
    {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "user %.3f s sys %.3f s faults %.0f", user / runs, sys / runs,
                      faults / runs);
        return buffer;
    }
};

std::string fixed(double value, int decimals)
{
    if (std::isnan(value))
        return "n/a";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string ratio_range(const std::vector<double>& ratios)
{
    if (ratios.empty())
        return "";
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    return " (per file " + fixed(*lo, 3) + " to " + fixed(*hi, 3) + ", " + std::to_string(ratios.size()) + " files)";
}

// ---------------------------------------------------------------- comparison

int compare(const std::vector<Photo>& photos, const Options& options, const fs::path& out_folder, bool own_peak)
{
    const Method convert = [](const Photo& photo, const fs::path& out) {
        const auto jpeg = conversion::convert_file(photo.path, out, QUALITY);
        fs::remove(jpeg);
    };
    const Method floor = [&options](const Photo& photo, const fs::path& out) {
        const auto jpeg = out / "floor.jpg";
        bench::floor_convert(photo.path, jpeg, QUALITY, options.floor_threads);
        fs::remove(jpeg);
    };
    std::optional<fs::path> external;
    if (options.external)
        external = find_on_path("heif-convert");
    if (!external)
        std::printf("note: %s; (3) skipped\n",
                    options.external ? "heif-convert not found on PATH" : "--no-heif-convert given");

    // Untimed: libheif's plugins, libjpeg's tables and the heap settle.
    convert(photos.front(), out_folder);
    floor(photos.front(), out_folder);

    std::vector<Figures> first(photos.size()), second(photos.size()), third(photos.size());
    // main() put the 12 MP photos first. They run all their rounds before the
    // larger ones, so the 12 MP figures are those of a batch of 12 MP photos,
    // free of memory a larger photo left in the heap.
    const auto first_large = static_cast<std::size_t>(
        std::find_if(photos.begin(), photos.end(), [](const Photo& p) { return !p.twelve_mp(); }) - photos.begin());
    const std::pair<std::size_t, std::size_t> groups[] = {{0, first_large}, {first_large, photos.size()}};
    for (const auto& [begin, end] : groups)
    for (int round = 0; round < options.rounds && begin < end; ++round) {
        for (std::size_t i = begin; i < end; ++i) {
            // Alternate who goes first, so neither always meets a warm cache.
            const bool forward = (round + i) % 2 == 0;
            auto run_first = [&] { first[i].runs.push_back(timed(convert, photos[i], out_folder, own_peak)); };
            auto run_second = [&] { second[i].runs.push_back(timed(floor, photos[i], out_folder, own_peak)); };
            auto run_third = [&] {
                if (external)
                    third[i].runs.push_back(run_external(*external, photos[i], out_folder));
            };
            if (forward)
                run_first(), run_second(), run_third();
            else
                run_third(), run_second(), run_first();
        }
        std::printf("%s: round %d of %d done\n", begin == 0 ? "12 MP photos" : "larger photos", round + 1,
                    options.rounds);
        std::fflush(stdout);
    }

    std::printf("\n%-46s %-9s %9s %5s %10s %10s %7s %9s %9s", "file", "kind", "size", "MP", "(1) ms", "(2) ms",
                "(1)/(2)", "(1) MB", "(2) MB");
    if (external)
        std::printf(" %10s %7s %9s", "(3) ms", "(1)/(3)", "(3) MB");
    std::printf("\n");

    std::vector<double> ms1, ms2, ms3, ratios, ratios_12, ratios_ext;
    std::map<std::string, std::vector<double>> ratios_by_kind;
    long peak1 = -1, peak2 = -1, peak3 = -1, peak1_12 = -1, peak2_12 = -1, peak1_large = -1, peak2_large = -1;
    Totals cpu1, cpu2, cpu3;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const auto& photo = photos[i];
        const double m1 = first[i].median_ms();
        const double m2 = second[i].median_ms();
        const double ratio = m1 / m2;
        ms1.push_back(m1), ms2.push_back(m2), ratios.push_back(ratio);
        ratios_by_kind[photo.kind].push_back(ratio);
        peak1 = std::max(peak1, first[i].peak_kb());
        peak2 = std::max(peak2, second[i].peak_kb());
        if (photo.twelve_mp()) {
            ratios_12.push_back(ratio);
            peak1_12 = std::max(peak1_12, first[i].peak_kb());
            peak2_12 = std::max(peak2_12, second[i].peak_kb());
        }
        if (photo.megapixels() >= LARGE_MP / 1e6) {
            peak1_large = std::max(peak1_large, first[i].peak_kb());
            peak2_large = std::max(peak2_large, second[i].peak_kb());
        }
        cpu1.add(first[i].runs), cpu2.add(second[i].runs);
        std::printf("%-46s %-9s %4dx%-4d %5.1f %10.1f %10.1f %7.3f %9.1f %9.1f", photo.label.c_str(),
                    photo.kind.c_str(), photo.width, photo.height, photo.megapixels(), m1, m2, ratio,
                    mb(first[i].peak_kb()), mb(second[i].peak_kb()));
        if (external) {
            const double m3 = third[i].median_ms();
            ms3.push_back(m3), ratios_ext.push_back(m1 / m3);
            peak3 = std::max(peak3, third[i].peak_kb());
            cpu3.add(third[i].runs);
            std::printf(" %10.1f %7.3f %9.1f", m3, m1 / m3, mb(third[i].peak_kb()));
        }
        std::printf("\n");
    }

    const std::string peak_kind = own_peak ? "own peak of each conversion" : "process peak (VmHWM reset unavailable)";
    std::printf("\n");
    std::printf("SUMMARY (1) convert_file median per photo: %s ms over %zu photos x %d rounds\n",
                fixed(median(ms1), 1).c_str(), photos.size(), options.rounds);
    std::printf("SUMMARY (2) floor median per photo: %s ms\n", fixed(median(ms2), 1).c_str());
    std::printf("SUMMARY (1)/(2) median ratio: %s%s, target <= %.2f\n", fixed(median(ratios), 3).c_str(),
                ratio_range(ratios).c_str(), TARGET_RATIO);
    if (!ratios_12.empty())
        std::printf("SUMMARY (1)/(2) median ratio, 12 MP photos: %s%s, target <= %.2f\n",
                    fixed(median(ratios_12), 3).c_str(), ratio_range(ratios_12).c_str(), TARGET_RATIO);
    for (const auto& [kind, values] : ratios_by_kind)
        std::printf("SUMMARY (1)/(2) median ratio, %s: %s%s\n", kind.c_str(), fixed(median(values), 3).c_str(),
                    ratio_range(values).c_str());
    if (external) {
        std::printf("SUMMARY (3) heif-convert median per photo: %s ms\n", fixed(median(ms3), 1).c_str());
        std::printf("SUMMARY (1)/(3) median ratio: %s%s\n", fixed(median(ratios_ext), 3).c_str(),
                    ratio_range(ratios_ext).c_str());
        std::printf("SUMMARY (3) heif-convert peak RSS: %.1f MB (largest child, sampled every 2 ms)\n", mb(peak3));
    } else {
        std::printf("SUMMARY (3) heif-convert: skipped (%s)\n",
                    options.external ? "not found on PATH" : "--no-heif-convert");
    }
    if (peak1_12 >= 0)
        std::printf("SUMMARY peak RSS, 12 MP photos: (1) %.1f MB, (2) %.1f MB (%s), target <= %.0f MB\n",
                    mb(peak1_12), mb(peak2_12), peak_kind.c_str(), TARGET_PEAK_MB_12MP);
    if (peak1_large >= 0)
        std::printf("SUMMARY peak RSS, photos of %.0f MP and more: (1) %.1f MB, (2) %.1f MB (%s), target <= %.0f MB\n",
                    LARGE_MP / 1e6, mb(peak1_large), mb(peak2_large), peak_kind.c_str(), TARGET_PEAK_MB_LARGE);
    std::printf("SUMMARY peak RSS, whole batch: (1) %.1f MB, (2) %.1f MB (%s)\n", mb(peak1), mb(peak2),
                peak_kind.c_str());
    const double runs = static_cast<double>(photos.size()) * options.rounds;
    std::printf("SUMMARY CPU per photo: (1) %s, (2) %s", cpu1.per(runs).c_str(), cpu2.per(runs).c_str());
    if (external)
        std::printf(", (3) %s", cpu3.per(runs).c_str());
    std::printf("\n");
    return 0;
}

// ---------------------------------------------------------------- thread sweep

std::string thread_label(int threads)
{
    return threads == bench::LIBHEIF_DEFAULT_THREADS ? "default" : std::to_string(threads);
}

// The floor chain once with each value of the sweep, file by file, in one
// process: runs of different values alternate, so load on the machine falls on
// all of them alike.
int sweep(const std::vector<Photo>& photos, const Options& options, const fs::path& out_folder, bool own_peak)
{
    const auto& values = options.sweep;
    const std::string name = options.sweep_de265 ? "de265" : "threads";
    auto floor_with = [&options](int value) {
        return Method([&options, value](const Photo& photo, const fs::path& out) {
            int libheif_threads = value;
            if (options.sweep_de265) {
#ifdef HEIC_TO_JPG_BENCH_DE265
                bench::set_de265_worker_threads(value);
#endif
                libheif_threads = options.floor_threads;
            }
            const auto jpeg = out / "floor.jpg";
            bench::floor_convert(photo.path, jpeg, QUALITY, libheif_threads);
            fs::remove(jpeg);
        });
    };
    floor_with(values.front())(photos.front(), out_folder);

    // figures[v][i]: value v, photo i.
    std::vector<std::vector<Figures>> figures(values.size(), std::vector<Figures>(photos.size()));
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t i = 0; i < photos.size(); ++i)
            for (std::size_t k = 0; k < values.size(); ++k) {
                // Rotate the order of the values from file to file and round to round.
                const std::size_t v = (k + i + static_cast<std::size_t>(round)) % values.size();
                figures[v][i].runs.push_back(timed(floor_with(values[v]), photos[i], out_folder, own_peak));
            }
        std::printf("round %d of %d done\n", round + 1, options.rounds);
        std::fflush(stdout);
    }

    std::printf("\n%-46s %-9s", "file", "kind");
    for (int v : values)
        std::printf(" %9s", (name + "=" + thread_label(v)).c_str());
    std::printf("   (median ms of the floor chain)\n");
    for (std::size_t i = 0; i < photos.size(); ++i) {
        std::printf("%-46s %-9s", photos[i].label.c_str(), photos[i].kind.c_str());
        for (std::size_t v = 0; v < values.size(); ++v)
            std::printf(" %9.1f", figures[v][i].median_ms());
        std::printf("\n");
    }
    std::printf("\n");
    for (std::size_t v = 0; v < values.size(); ++v) {
        std::map<std::string, std::vector<double>> ms_by_kind;
        std::vector<double> all, speedups;
        long peak = -1;
        Totals cpu;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const double ms = figures[v][i].median_ms();
            all.push_back(ms);
            ms_by_kind[photos[i].kind].push_back(ms);
            // Against the first value of the list, file by file.
            speedups.push_back(figures[0][i].median_ms() / ms);
            peak = std::max(peak, figures[v][i].peak_kb());
            cpu.add(figures[v][i].runs);
        }
        std::string kinds;
        for (const auto& [kind, ms] : ms_by_kind)
            kinds += ", " + kind + " " + fixed(median(ms), 1) + " ms";
        const double runs = static_cast<double>(photos.size()) * options.rounds;
        std::printf("SUMMARY %s=%-7s median %s ms%s, speed vs %s=%s %s x, peak RSS %.1f MB, CPU per photo %s\n",
                    name.c_str(), thread_label(values[v]).c_str(), fixed(median(all), 1).c_str(), kinds.c_str(),
                    name.c_str(), thread_label(values[0]).c_str(), fixed(median(speedups), 3).c_str(), mb(peak),
                    cpu.per(runs).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse_options(argc, argv);
    try {
        conversion::HeifLibrary heif;

        std::vector<Photo> photos;
        if (!options.files.empty()) {
            const fs::path samples = options.samples.empty() ? test_images::samples_folder() : options.samples;
            for (const auto& file : options.files)
                photos.push_back(photo_from_file(file, samples));
        } else if (!options.fixtures_only) {
            const fs::path samples = options.samples.empty() ? test_images::samples_folder() : options.samples;
            if (samples.empty() || !fs::is_regular_file(samples / "MANIFEST.tsv")) {
                std::printf("conversion_bench: no samples folder with a MANIFEST.tsv (%s); skipped\n",
                            samples.empty() ? "../shared/samples not found" : samples.c_str());
                return 0;
            }
            auto [batch, largest] = sample_photos(samples);
            if (options.large) {
                if (!largest) {
                    std::printf("conversion_bench: no sample above %.0f MP in %s; skipped\n", LARGE_MP / 1e6,
                                samples.c_str());
                    return 0;
                }
                photos.push_back(*largest);
            } else {
                photos = std::move(batch);
            }
        }

        test_images::TempFolder work;
        if ((options.files.empty() || options.fixtures_only) && !options.large && options.fixtures > 0) {
            auto generated = generated_photos(work.path(), options.fixtures);
            photos.insert(photos.end(), generated.begin(), generated.end());
        }
        if (options.twelve_only)
            std::erase_if(photos, [](const Photo& p) { return !p.twelve_mp(); });
        std::stable_partition(photos.begin(), photos.end(), [](const Photo& p) { return p.twelve_mp(); });
        if (photos.empty()) {
            std::printf("conversion_bench: no photos to run; skipped\n");
            return 0;
        }

        const fs::path out_folder = work.path() / "out";
        fs::create_directories(out_folder);

        // Before any decoding thread starts, as the program does.
        if (options.tune) {
            conversion::AllocatorTuning tuning = conversion::DEFAULT_ALLOCATOR_TUNING;
            if (options.mmap_threshold)
                tuning.mmap_threshold = *options.mmap_threshold;
            if (options.trim_threshold)
                tuning.trim_threshold = *options.trim_threshold;
            if (options.top_pad)
                tuning.top_pad = *options.top_pad;
            if (options.arenas)
                tuning.arenas = *options.arenas;
            const bool applied = conversion::tune_allocator(tuning);
            std::printf("allocator: tune_allocator(mmap_threshold %.1f MB, trim_threshold %.1f MB, top_pad %.1f MB, "
                        "arenas %d)%s\n",
                        static_cast<double>(tuning.mmap_threshold) / (1024 * 1024),
                        static_cast<double>(tuning.trim_threshold) / (1024 * 1024),
                        static_cast<double>(tuning.top_pad) / (1024 * 1024), tuning.arenas,
                        applied ? "" : ": not all applied (refused, or not glibc)");
        } else {
            std::printf("allocator: left as it is (--no-tune)\n");
        }
        if (options.de265_threads > 0) {
#ifndef HEIC_TO_JPG_BENCH_DE265
            std::fprintf(stderr, "conversion_bench: built without libde265's headers: no --de265-threads\n");
            return 2;
#else
            std::string why;
            if (!bench::register_de265_plugin(options.de265_threads, why)) {
                std::fprintf(stderr, "conversion_bench: de265 plugin refused: %s\n", why.c_str());
                return 1;
            }
            std::printf("decoder: bench de265 plugin with %d worker threads\n", options.de265_threads);
#endif
        }
        std::printf("floor decoding threads: %s\n", thread_label(options.floor_threads).c_str());

        const bool own_peak = reset_peak_rss() && status_kb("VmHWM:") > 0;
        std::printf("photos: %zu, rounds: %d, quality %d, %u hardware threads\n", photos.size(), options.rounds,
                    QUALITY, std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
        std::fflush(stdout);

        // The program converts on one worker thread, one file after another;
        // glibc gives that thread an arena of its own, which keeps and returns
        // memory differently from the main thread's heap.
        int result = 1;
        std::exception_ptr failure;
        auto body = [&] {
            try {
                result = options.sweep.empty() ? compare(photos, options, out_folder, own_peak)
                                               : sweep(photos, options, out_folder, own_peak);
            } catch (...) {
                failure = std::current_exception();
            }
        };
        if (options.main_thread)
            body();
        else
            std::jthread(body).join();
        if (failure)
            std::rethrow_exception(failure);
#ifdef HEIC_TO_JPG_BENCH_DE265
        if (options.de265_threads > 0) {
            const auto traits = bench::de265_stream_traits();
            std::printf("SUMMARY HEVC streams decoded: %d pictures, %d slices, PPS with tiles %d, with WPP %d\n",
                        traits.pictures, traits.slices, traits.with_tiles, traits.with_wpp);
        }
#endif
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "conversion_bench: %s\n", error.what());
        return 1;
    }
}
