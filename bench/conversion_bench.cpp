// Times conversion::convert_file per photo against the program's own paths
// and the least a conversion can do, in one process, and checks the JPEGs'
// size and quality against today's path. Prints per-file figures and one
// SUMMARY line per figure. Run with --help for the options.
//
// The ways a photo is converted, each timed on every photo in turn:
//   (1) convert_file as the program runs it: the direct 4:2:0 path where the
//       photo fits it, else libheif to RGB through libavcodec;
//   (2) convert_file on the general path: libheif to RGB through libavcodec;
//   (3) today's path, the reference: convert_file on libheif's RGB through
//       libde265, as the program decoded before it had libavcodec;
//   (4) the floor: libheif decodes to RGB (through libavcodec), libjpeg-turbo
//       encodes it, stdio writes it; no metadata, no temporary file, no fsync.
//
// Findings of earlier runs, kept here since their experiments are gone:
// - libheif decodes grid tiles on 4 threads by default; 0 or 1 took 1.56x as
//   long on 2 cores, 2 to 8 were alike (see heif_reader.cpp).
// - libde265 with more worker threads (a plugin of libde265 with 2 or 3
//   workers) helped only streams coded with wavefront parallel processing:
//   Apple, Sony and Lightroom photos have WPP, Samsung and Xiaomi ones do not.
//   libavcodec's slice threads have the same limit.
// - glibc malloc settings: see allocator_tuning.cpp.

#include "floor_chain.h"

#include "conversion/allocator_tuning.h"
#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/heif/decode_path.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_items.h"
#include "conversion/heif/heif_reader.h"
#include "conversion/files/file_io.h"
#include "test_images.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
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
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int QUALITY = 90;
constexpr double TWELVE_MP = 12e6;
// Above this a sample is left out of the default batch (the 200 MP one).
constexpr double LARGE_MP = 100e6;
constexpr double TARGET_GRID = 0.50;
constexpr double TARGET_SINGLE = 0.60;
constexpr double TARGET_GENERAL = 0.85;
constexpr double TARGET_PEAK_MB_12MP = 110;
constexpr double TARGET_PEAK_MB_LARGE = 1200;
// A photo on the general path, against its 8-bit RGB picture.
constexpr double TARGET_GENERAL_PEAK_PER_RGB = 2.5;
constexpr double TARGET_SIZE_PERCENT = 1.0;
constexpr double TARGET_PSNR_DROP_DB = 0.1;
constexpr double TARGET_STOP_SECONDS = 2.0;
constexpr double TARGET_BOUNDARY_PERCENT = 3.0;

// ---------------------------------------------------------------- options

bool g_verbose = false;
// Empty: the decoder process, as the program runs; --in-process: this one.
conversion::OpenReader g_open_reader;

struct Options {
    std::optional<int> memory_child;  // the way, in a child measuring memory
    fs::path samples;
    std::vector<fs::path> files;
    bool large = false;
    int rounds = 0;  // 0: 3, or 1 with --large
    bool fixtures = true;
    bool quality = true;
    bool boundary = false;
    fs::path write_fixtures;  // only write the generated photos there
};

void print_help()
{
    std::puts("usage: conversion_bench [options]\n"
              "  Default batch: the sample photos (MANIFEST.tsv category photo, at\n"
              "  least 1 MP, the 200 MP one left out) and 12 MP photos generated with libheif's\n"
              "  encoder from a sample (single images with and without WPP, 10-bit, alpha);\n"
              "  (1) convert_file, (2) its general path, (3) today's path (libheif RGB through\n"
              "  libde265), (4) the floor chain.\n"
              "  --samples=DIR     samples folder (default: HEIC_TO_JPG_SAMPLES_DIR at build time)\n"
              "  --large           the largest sample (200 MP) alone, 1 round, with the time a\n"
              "                    stop request takes to end its conversion\n"
              "  --file=PATH       run this file instead of the batch (repeatable)\n"
              "  --rounds=N        timed conversions per file and way (default 3)\n"
              "  --no-fixtures     no generated photos\n"
              "  --no-quality      skip the size and PSNR comparison with today's path\n"
              "  --verbose         print every timed conversion\n"
              "  --in-process      read and decode in this process, not in the decoder process\n"
              "  --boundary        only (1), through the decoder process and in this process in\n"
              "                    turns, for the cost of the process boundary (12 MP photos)\n"
              "  --write-fixtures=DIR  only write the generated 12 MP photos into DIR (a batch\n"
              "                    of single images for the command line, say)");
}

bool starts_with(const std::string& s, const std::string& prefix, std::string& rest)
{
    if (s.rfind(prefix, 0) != 0)
        return false;
    rest = s.substr(prefix.size());
    return true;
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
        } else if (arg == "--in-process") {
            g_open_reader = conversion::open_reader_here;
        } else if (arg == "--boundary") {
            options.boundary = true;
        } else if (starts_with(arg, "--write-fixtures=", v)) {
            options.write_fixtures = v;
        } else if (arg == "--large") {
            options.large = true;
        } else if (starts_with(arg, "--rounds=", v)) {
            options.rounds = std::max(1, std::stoi(v));
        } else if (arg == "--no-fixtures") {
            options.fixtures = false;
        } else if (arg == "--no-quality") {
            options.quality = false;
        } else if (starts_with(arg, "--memory-child=", v)) {
            options.memory_child = std::stoi(v);
        } else if (options.memory_child) {
            options.files.emplace_back(arg);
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
};

Cpu self_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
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

std::string fixed(double value, int decimals)
{
    if (std::isnan(value))
        return "n/a";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string spread(const std::vector<double>& values)
{
    if (values.empty())
        return "";
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return " (per file " + fixed(*lo, 3) + " to " + fixed(*hi, 3) + ", " + std::to_string(values.size()) + " files)";
}

// ---------------------------------------------------------------- the photos

struct Photo {
    fs::path path;
    std::string label;  // the file name
    std::string kind;   // "grid", "single", "single-wpp", "single-no-wpp", "10-bit", "alpha"
    int width = 0;
    int height = 0;
    // Filled by the first, untimed conversion.
    bool direct = false;
    bool hevc = false;  // coded in HEVC, which libavcodec decodes
    std::string why_not;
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

// The batch of real photos of at least 1 MP, and the largest one apart.
std::pair<std::vector<Photo>, std::optional<Photo>> sample_photos(const fs::path& folder)
{
    std::vector<Photo> batch;
    std::optional<Photo> largest;
    for (const auto& row : read_manifest(folder / "MANIFEST.tsv")) {
        if (!row.count("category") || row.at("category") != "photo" || row.at("width").empty())
            continue;
        Photo photo = photo_from_row(folder, row);
        const double pixels = static_cast<double>(photo.width) * photo.height;
        if (pixels >= LARGE_MP) {
            if (!largest || pixels > static_cast<double>(largest->width) * largest->height)
                largest = photo;
        } else if (pixels >= 1e6) {
            batch.push_back(std::move(photo));
        }
    }
    return {batch, largest};
}

// A photo named on the command line, as libheif sees it.
Photo photo_from_file(const fs::path& path)
{
    Photo photo;
    photo.path = path;
    photo.label = path.filename().string();
    photo.kind = "file";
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

// x265 takes its time and its memory over a 12 MP picture: the fixtures are
// made in a child process, so neither its memory nor its heap shape reach
// the figures of this one.
struct FixturePlan {
    std::string name;
    std::string kind;
    test_images::HeicFixture fixture;
};

// The first 12 MP grid photo, which gives the fixtures their content.
std::optional<Photo> fixture_source(const std::vector<Photo>& photos)
{
    for (const auto& photo : photos)
        if (photo.kind == "grid" && photo.twelve_mp())
            return photo;
    return std::nullopt;
}

std::vector<Photo> generated_photos(const fs::path& folder, const std::optional<Photo>& source)
{
    std::vector<FixturePlan> plans;
    const auto add = [&](std::string name, std::string kind, test_images::PixelKind pixels, bool wavefront,
                         heif_orientation orientation) {
        test_images::HeicFixture fixture;
        fixture.width = 4032;
        fixture.height = 3024;
        fixture.kind = pixels;
        fixture.wavefront = wavefront;
        fixture.orientation = orientation;
        // Like a phone photo: Exif and an ICC profile, a phone's quality.
        fixture.exif = test_images::make_exif_tiff(orientation == heif_orientation_normal ? 1 : 6);
        fixture.icc_profile = test_images::make_icc_profile();
        fixture.quality = 80;
        plans.push_back({std::move(name), std::move(kind), fixture});
    };
    add("generated-wpp.heic", "single-wpp", test_images::PixelKind::rgb8, true, heif_orientation_normal);
    add("generated-wpp-turned.heic", "single-wpp", test_images::PixelKind::rgb8, true, heif_orientation_rotate_90_cw);
    add("generated-no-wpp.heic", "single-no-wpp", test_images::PixelKind::rgb8, false, heif_orientation_normal);
    add("generated-no-wpp-turned.heic", "single-no-wpp", test_images::PixelKind::rgb8, false,
        heif_orientation_rotate_90_cw);
    add("generated-10-bit.heic", "10-bit", test_images::PixelKind::rgb10, true, heif_orientation_normal);
    add("generated-alpha.heic", "alpha", test_images::PixelKind::rgba8, true, heif_orientation_normal);

    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        try {
            // A real photo's content, so that the files code like photos.
            test_images::RgbImage picture;
            if (source)
                picture = test_images::decode_heif_reference(source->path);
            for (auto& plan : plans) {
                if (source)
                    plan.fixture.picture = &picture;
                test_images::write_heic(folder / plan.name, plan.fixture);
            }
            _exit(0);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "conversion_bench: fixture: %s\n", error.what());
            _exit(1);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("note: could not generate the fixtures; left out\n");
        return {};
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("generated %zu photos with x265 from %s in %.1f s\n", plans.size(),
                source ? source->label.c_str() : "a test pattern", s);
    std::vector<Photo> photos;
    for (const auto& plan : plans) {
        Photo photo = photo_from_file(folder / plan.name);
        photo.kind = plan.kind;
        photos.push_back(photo);
    }
    return photos;
}

// ---------------------------------------------------------------- the ways

enum Way { PROGRAM, GENERAL, TODAY, FLOOR, WAYS };
const char* const WAY_NAMES[WAYS] = {"(1) convert_file", "(2) general path", "(3) today's path", "(4) floor"};

void convert(Way way, const Photo& photo, const fs::path& out, const std::stop_token& stop = {})
{
    if (way == FLOOR) {
        conversion::set_decode_path(conversion::DecodePath::fastest);
        bench::floor_convert(photo.path, out / "floor.jpg", QUALITY);
        fs::remove(out / "floor.jpg");
        return;
    }
    conversion::set_decode_path(way == PROGRAM   ? conversion::DecodePath::fastest
                                : way == GENERAL ? conversion::DecodePath::general
                                                 : conversion::DecodePath::libde265);
    const auto jpeg = conversion::convert_file(photo.path, out, QUALITY, stop, true, g_open_reader).jpeg;
    fs::remove(jpeg);
}

struct Run {
    double ms = 0;
    double user = 0;
    double sys = 0;
    long peak_kb = -1;  // this run's own peak resident set
};

Run timed(Way way, const Photo& photo, const fs::path& out, bool own_peak)
{
    if (own_peak)
        reset_peak_rss();
    const Cpu before = self_cpu();
    const auto start = std::chrono::steady_clock::now();
    convert(way, photo, out);
    const auto end = std::chrono::steady_clock::now();
    const Cpu after = self_cpu();
    Run run;
    run.ms = std::chrono::duration<double, std::milli>(end - start).count();
    run.user = after.user - before.user;
    run.sys = after.sys - before.sys;
    run.peak_kb = own_peak ? status_kb("VmHWM:") : process_max_rss_kb();
    if (g_verbose)
        std::printf("  %-18s %-44s %8.1f ms  user %.3f s  sys %.3f s  peak %.1f MB\n", WAY_NAMES[way],
                    photo.label.c_str(), run.ms, run.user, run.sys, mb(run.peak_kb));
    return run;
}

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
    double cpu() const
    {
        double total = 0;
        for (const auto& r : runs)
            total += r.user + r.sys;
        return runs.empty() ? NAN : total / static_cast<double>(runs.size());
    }
};

// A fresh process's peaks while it converts photos: its own resident set,
// and the memory of the process and its decoder together, shared memory (the
// decoded picture) counted once.
struct Peaks {
    long own_kb = -1;
    long with_decoder_kb = -1;
};

// The peaks of a fresh process that converts `photos` one after another the
// way `way` does, as the program would: this program run again with
// --memory-child, so that nothing this process holds counts. -1 when it
// failed.
Peaks fresh_process_peaks(Way way, const std::vector<const Photo*>& photos)
{
    // popen's shell would read /proc/self/exe as itself: the path is resolved here.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    std::string command = "'" + self.string() + "' --memory-child=" + std::to_string(way);
    if (g_open_reader)
        command += " --in-process";
    for (const Photo* photo : photos)
        command += " '" + photo->path.string() + "'";
    std::FILE* child = popen(command.c_str(), "r");
    if (!child)
        return {};
    Peaks peaks;
    if (std::fscanf(child, "%ld %ld", &peaks.own_kb, &peaks.with_decoder_kb) != 2)
        peaks = {};
    return pclose(child) == 0 ? peaks : Peaks{};
}

long batch_peak_kb(Way way, const std::vector<const Photo*>& photos)
{
    return fresh_process_peaks(way, photos).own_kb;
}

// A process's proportional set size: its resident memory, with the pages
// it shares divided among the processes sharing them. -1 once it has gone.
long pss_kb(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    return -1;
}

// This process and every process it started, however deep (the decoder
// under bubblewrap).
std::vector<pid_t> self_and_descendants()
{
    std::vector<pid_t> pids{getpid()};
    for (std::size_t i = 0; i < pids.size(); ++i) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pids[i]) + "/task", error)) {
            std::ifstream children(task.path() / "children");
            pid_t child = 0;
            while (children >> child)
                pids.push_back(child);
        }
    }
    return pids;
}

// The largest sum of the PSS of this process and its descendants, sampled
// every few milliseconds until `stop`: the decoder's picture lies in memory
// both map, which PSS counts once.
long sampled_peak_with_decoder_kb(const std::stop_token& stop)
{
    long peak = -1;
    while (!stop.stop_requested()) {
        long sum = 0;
        for (const pid_t pid : self_and_descendants())
            sum += std::max(0L, pss_kb(pid));
        peak = std::max(peak, sum);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return peak;
}

// The child's side: converts the files on a worker thread, as the program
// does, skipping those that fail as the program would, and prints its peaks.
int memory_child(Way way, const std::vector<fs::path>& files)
{
    conversion::tune_allocator();
    conversion::HeifLibrary heif;
    test_images::TempFolder out;
    long with_decoder = -1;
    std::jthread sampler([&](std::stop_token stop) { with_decoder = sampled_peak_with_decoder_kb(stop); });
    std::jthread([&] {
        for (const auto& file : files) {
            Photo photo;
            photo.path = file;
            try {
                convert(way, photo, out.path());
            } catch (const conversion::ConversionError&) {
            }
        }
    }).join();
    sampler.request_stop();
    sampler.join();
    std::printf("%ld %ld\n", status_kb("VmHWM:"), with_decoder);
    return 0;
}

// ---------------------------------------------------------------- path and quality

// Which path the program takes for the photo, learnt from its reader.
void find_path(Photo& photo)
{
    conversion::set_decode_path(conversion::DecodePath::fastest);
    try {
        const auto bytes = conversion::read_source_file(photo.path).bytes;
        const auto items = conversion::HeifItems::read(bytes);
        const conversion::HeifItem* primary = items.find(items.primary_id());
        if (primary && !primary->derived_from.empty())
            primary = items.find(primary->derived_from.front());
        photo.hevc = primary && primary->type == conversion::fourcc("hvc1");
        const conversion::HeifReader reader(bytes);
        photo.direct = reader.decode_yuv420({}, photo.why_not).has_value();
    } catch (const std::exception& error) {
        photo.why_not = error.what();
    }
}

struct Quality {
    double size_percent = NAN;  // (1)'s JPEG against (3)'s, in per cent
    double psnr_program = NAN;  // against libheif's RGB decode through libde265
    double psnr_today = NAN;
};

Quality compare_quality(const Photo& photo, const fs::path& out)
{
    Quality quality;
    const auto jpeg_of = [&](conversion::DecodePath path, const char* name) {
        conversion::set_decode_path(path);
        fs::create_directories(out / name);
        return conversion::convert_file(photo.path, out / name, QUALITY).jpeg;
    };
    const auto program = jpeg_of(conversion::DecodePath::fastest, "program");
    const auto today = jpeg_of(conversion::DecodePath::libde265, "today");
    const auto reference = test_images::decode_heif_reference(photo.path, "libde265");
    quality.size_percent =
        (static_cast<double>(fs::file_size(program)) / static_cast<double>(fs::file_size(today)) - 1.0) * 100.0;
    quality.psnr_program = test_images::psnr(test_images::read_jpeg(program).image, reference);
    quality.psnr_today = test_images::psnr(test_images::read_jpeg(today).image, reference);
    fs::remove(program);
    fs::remove(today);
    return quality;
}

// ---------------------------------------------------------------- comparison

int compare(std::vector<Photo>& photos, const Options& options, const fs::path& out, bool own_peak)
{
    // A photo the program refuses has no times to compare.
    std::erase_if(photos, [&](const Photo& photo) {
        try {
            convert(PROGRAM, photo, out);
            return false;
        } catch (const conversion::ConversionError& error) {
            std::printf("note: %s left out: %s\n", photo.label.c_str(), error.what());
            return true;
        }
    });
    if (photos.empty())
        return 0;

    std::vector<Quality> quality(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        find_path(photos[i]);
        if (options.quality)
            quality[i] = compare_quality(photos[i], out);
    }
    // Memory is measured in fresh processes: the 12 MP photos on the direct
    // path (the common photo), and all of them (10-bit and alpha ones too).
    std::vector<const Photo*> twelve_mp, twelve_mp_direct;
    for (const auto& photo : photos)
        if (photo.twelve_mp()) {
            twelve_mp.push_back(&photo);
            if (photo.direct)
                twelve_mp_direct.push_back(&photo);
        }
    const long direct_peak_program = batch_peak_kb(PROGRAM, twelve_mp_direct);
    const long direct_peak_today = batch_peak_kb(TODAY, twelve_mp_direct);
    const long batch_peak_program = batch_peak_kb(PROGRAM, twelve_mp);
    const long batch_peak_today = batch_peak_kb(TODAY, twelve_mp);
    // The photos the direct path does not take, each in a fresh process: the
    // process and its decoder together, against the photo's 8-bit RGB picture.
    struct GeneralPeak {
        const Photo* photo;
        Peaks peaks;
    };
    std::vector<GeneralPeak> general_peaks;
    for (const auto& photo : photos)
        if (!photo.direct && photo.megapixels() >= TWELVE_MP / 1e6)
            general_peaks.push_back({&photo, fresh_process_peaks(PROGRAM, {&photo})});
    // Untimed: libheif's plugins, libjpeg's tables and the heap settle.
    for (int way = 0; way < WAYS; ++way)
        convert(static_cast<Way>(way), photos.front(), out);

    std::vector<std::array<Figures, WAYS>> figures(photos.size());
    // main() put the 12 MP photos first. They run all their rounds before
    // the others, so the 12 MP figures are those of a batch of 12 MP photos.
    const auto first_other = static_cast<std::size_t>(
        std::find_if(photos.begin(), photos.end(), [](const Photo& p) { return !p.twelve_mp(); }) - photos.begin());
    const std::pair<std::size_t, std::size_t> groups[] = {{0, first_other}, {first_other, photos.size()}};
    for (const auto& [begin, end] : groups)
        for (int round = 0; round < options.rounds && begin < end; ++round) {
            for (std::size_t i = begin; i < end; ++i)
                for (int k = 0; k < WAYS; ++k) {
                    // Rotate the order, so that no way always meets a warm cache.
                    const auto way = static_cast<Way>((k + static_cast<int>(i) + round) % WAYS);
                    figures[i][way].runs.push_back(timed(way, photos[i], out, own_peak));
                }
            std::printf("%s: round %d of %d done\n", begin == 0 ? "12 MP photos" : "other photos", round + 1,
                        options.rounds);
            std::fflush(stdout);
        }

    std::printf("\n%-40s %-13s %9s %5s %8s %8s %8s %8s %6s %7s %7s %7s %7s  %s\n", "file", "kind", "size", "MP",
                "(1) ms", "(2) ms", "(3) ms", "(4) ms", "(1)/(3)", "(2)/(3)", "(1) MB", "size %", "dB", "path");
    std::map<std::string, std::vector<double>> program_vs_today;  // by group
    std::vector<double> general_vs_today, program_vs_floor, ms_program_12, ms_today_12, size_percent, psnr_drop;
    long peak_program_12 = -1, peak_today_12 = -1, peak_program = -1, peak_today = -1;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const auto& photo = photos[i];
        const auto& f = figures[i];
        const double ratio = f[PROGRAM].median_ms() / f[TODAY].median_ms();
        const double general_ratio = f[GENERAL].median_ms() / f[TODAY].median_ms();
        if (photo.direct && photo.twelve_mp())
            program_vs_today[photo.kind == "grid" ? "12 MP grid photos" : "12 MP single images (" + photo.kind + ")"]
                .push_back(ratio);
        if (photo.direct && photo.twelve_mp() && photo.kind != "grid")
            program_vs_today["12 MP single images"].push_back(ratio);
        if (!photo.direct && photo.hevc)
            general_vs_today.push_back(general_ratio);
        program_vs_floor.push_back(f[PROGRAM].median_ms() / f[FLOOR].median_ms());
        if (photo.twelve_mp()) {
            ms_program_12.push_back(f[PROGRAM].median_ms());
            ms_today_12.push_back(f[TODAY].median_ms());
            peak_program_12 = std::max(peak_program_12, f[PROGRAM].peak_kb());
            peak_today_12 = std::max(peak_today_12, f[TODAY].peak_kb());
        }
        peak_program = std::max(peak_program, f[PROGRAM].peak_kb());
        peak_today = std::max(peak_today, f[TODAY].peak_kb());
        const auto& q = quality[i];
        if (!std::isnan(q.size_percent)) {
            size_percent.push_back(q.size_percent);
            psnr_drop.push_back(q.psnr_today - q.psnr_program);
        }
        std::printf("%-40s %-13s %4dx%-4d %5.1f %8.1f %8.1f %8.1f %8.1f %6.3f %7.3f %7.1f %7s %7s  %s\n",
                    photo.label.c_str(), photo.kind.c_str(), photo.width, photo.height, photo.megapixels(),
                    f[PROGRAM].median_ms(), f[GENERAL].median_ms(), f[TODAY].median_ms(), f[FLOOR].median_ms(), ratio,
                    general_ratio, mb(f[PROGRAM].peak_kb()), fixed(q.size_percent, 2).c_str(),
                    fixed(q.psnr_program - q.psnr_today, 3).c_str(),
                    photo.direct ? "direct" : ("general: " + photo.why_not).c_str());
    }

    const std::string peak_kind = own_peak ? "own peak of each conversion" : "process peak (VmHWM reset unavailable)";
    std::printf("\nSUMMARY ways: (1) convert_file, (2) its general path (libheif RGB through libavcodec), (3) today's "
                "path (libheif RGB through libde265), (4) the floor; %zu photos x %d rounds, quality %d\n",
                photos.size(), options.rounds, QUALITY);
    if (!ms_program_12.empty())
        std::printf("SUMMARY 12 MP photos, median per photo: (1) %s ms, (3) today's path %s ms\n",
                    fixed(median(ms_program_12), 1).c_str(), fixed(median(ms_today_12), 1).c_str());
    for (const auto& [group, ratios] : program_vs_today) {
        const bool single = group.rfind("12 MP single", 0) == 0;
        std::printf("SUMMARY (1)/(3) %s, direct path: median %s%s, target <= %.2f\n", group.c_str(),
                    fixed(median(ratios), 3).c_str(), spread(ratios).c_str(), single ? TARGET_SINGLE : TARGET_GRID);
    }
    std::printf("SUMMARY (2)/(3) HEVC photos the direct path does not take: median %s%s, target <= %.2f\n",
                fixed(median(general_vs_today), 3).c_str(), spread(general_vs_today).c_str(), TARGET_GENERAL);
    std::printf("SUMMARY (1)/(4) against the floor: median %s%s\n", fixed(median(program_vs_floor), 3).c_str(),
                spread(program_vs_floor).c_str());
    if (!twelve_mp_direct.empty())
        std::printf("SUMMARY peak RSS of a process converting the %zu photos of 12 MP on the direct path once each: "
                    "(1) %.1f MB, (3) %.1f MB, target <= %.0f MB\n",
                    twelve_mp_direct.size(), mb(direct_peak_program), mb(direct_peak_today), TARGET_PEAK_MB_12MP);
    if (!twelve_mp.empty())
        std::printf("SUMMARY peak RSS of a process converting all %zu photos of 12 MP (10-bit and alpha too) once "
                    "each: (1) %.1f MB, (3) %.1f MB\n",
                    twelve_mp.size(), mb(batch_peak_program), mb(batch_peak_today));
    for (const auto& [photo, peaks] : general_peaks) {
        const double rgb_mb = static_cast<double>(photo->width) * photo->height * 3 / (1024.0 * 1024.0);
        std::printf("SUMMARY peak memory converting %s (general path, %.0f MB as 8-bit RGB) in a fresh process: "
                    "%.1f MB with its decoder (PSS, the shared picture counted once; %.2f x the RGB picture), "
                    "%.1f MB the process alone; target <= %.1f x\n",
                    photo->label.c_str(), rgb_mb, mb(peaks.with_decoder_kb), mb(peaks.with_decoder_kb) / rgb_mb,
                    mb(peaks.own_kb), TARGET_GENERAL_PEAK_PER_RGB);
    }
    std::printf("SUMMARY peak RSS of one conversion within the mixed batch: 12 MP (1) %.1f MB, (3) %.1f MB; all "
                "photos (1) %.1f MB, (3) %.1f MB (%s)\n",
                mb(peak_program_12), mb(peak_today_12), mb(peak_program), mb(peak_today), peak_kind.c_str());
    if (!size_percent.empty()) {
        const auto [smallest, largest] = std::minmax_element(size_percent.begin(), size_percent.end());
        std::printf("SUMMARY JPEG size of (1) against (3): %s%% to %s%% per photo, target within %.0f%%\n",
                    fixed(*smallest, 2).c_str(), fixed(*largest, 2).c_str(), TARGET_SIZE_PERCENT);
        std::printf("SUMMARY PSNR against libheif's RGB decode, (3) minus (1): at most %s dB per photo (median %s), "
                    "target <= %.1f dB\n",
                    fixed(*std::max_element(psnr_drop.begin(), psnr_drop.end()), 3).c_str(),
                    fixed(median(psnr_drop), 3).c_str(), TARGET_PSNR_DROP_DB);
    }
    std::printf("SUMMARY CPU per photo, median over the photos:");
    for (int way = 0; way < WAYS; ++way) {
        std::vector<double> cpu;
        for (const auto& f : figures)
            cpu.push_back(f[way].cpu());
        std::printf(" %s %s s%s", WAY_NAMES[way], fixed(median(cpu), 3).c_str(), way + 1 < WAYS ? "," : "\n");
    }
    return 0;
}

// ---------------------------------------------------------------- the largest photo

// How long the conversion takes to end once a stop is requested `after` its start.
double stop_latency(Way way, const Photo& photo, const fs::path& out, std::chrono::milliseconds after)
{
    std::stop_source stop;
    std::chrono::steady_clock::time_point ended;
    bool stopped = false;
    std::jthread worker([&] {
        try {
            convert(way, photo, out, stop.get_token());
        } catch (const conversion::ConversionStopped&) {
            stopped = true;
        }
        ended = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(after);
    const auto requested = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    if (!stopped)
        return NAN;
    return std::chrono::duration<double>(ended - requested).count();
}

// (1) through the decoder process against (1) in this process, in turns,
// so that both meet the same caches and the same load.
int boundary(const std::vector<Photo>& photos, const Options& options, const fs::path& out, bool own_peak)
{
    std::vector<const Photo*> twelve_mp;
    for (const auto& photo : photos)
        if (photo.twelve_mp())
            twelve_mp.push_back(&photo);
    if (twelve_mp.empty()) {
        std::printf("conversion_bench: no 12 MP photos for --boundary; skipped\n");
        return 0;
    }
    const conversion::OpenReader ways[2] = {{}, conversion::open_reader_here};
    const char* const names[2] = {"decoder process", "in-process"};
    // Untimed: both sides' libraries, tables and heaps settle.
    for (const auto& open_reader : ways) {
        g_open_reader = open_reader;
        convert(PROGRAM, *twelve_mp.front(), out);
    }
    std::vector<std::array<Figures, 2>> figures(twelve_mp.size());
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t i = 0; i < twelve_mp.size(); ++i)
            for (int k = 0; k < 2; ++k) {
                const int side = (k + static_cast<int>(i) + round) % 2;
                g_open_reader = ways[side];
                if (g_verbose)
                    std::printf("  %s:", names[side]);
                figures[i][side].runs.push_back(timed(PROGRAM, *twelve_mp[i], out, own_peak));
            }
        std::printf("round %d of %d done\n", round + 1, options.rounds);
        std::fflush(stdout);
    }
    std::vector<double> child_ms, here_ms;
    double child_total = 0, here_total = 0;
    for (std::size_t i = 0; i < twelve_mp.size(); ++i) {
        const double child = figures[i][0].median_ms();
        const double here = figures[i][1].median_ms();
        std::printf("%-44s %8.1f ms %8.1f ms %+6.1f %%\n", twelve_mp[i]->label.c_str(), child, here,
                    (child / here - 1) * 100);
        child_ms.push_back(child);
        here_ms.push_back(here);
        child_total += child;
        here_total += here;
    }
    std::printf("SUMMARY process boundary, %zu photos of 12 MP x %d rounds: median per photo %.1f ms through the "
                "decoder process, %.1f ms in-process; the batch (sum of medians) %.2f s against %.2f s: %+.1f %%, "
                "target <= +%.0f %%\n",
                twelve_mp.size(), options.rounds, median(child_ms), median(here_ms), child_total / 1000,
                here_total / 1000, (child_total / here_total - 1) * 100, TARGET_BOUNDARY_PERCENT);
    return 0;
}

int large(Photo& photo, const Options& options, const fs::path& out, bool own_peak)
{
    find_path(photo);
    std::printf("%s: %dx%d, %s\n", photo.label.c_str(), photo.width, photo.height,
                photo.direct ? "direct path" : ("general path: " + photo.why_not).c_str());
    const long peak_program = batch_peak_kb(PROGRAM, {&photo});
    const long peak_today = batch_peak_kb(TODAY, {&photo});
    std::array<Figures, WAYS> figures;
    for (int round = 0; round < options.rounds; ++round)
        for (Way way : {PROGRAM, TODAY})
            figures[way].runs.push_back(timed(way, photo, out, own_peak));
    const double ratio = figures[PROGRAM].median_ms() / figures[TODAY].median_ms();
    std::printf("SUMMARY %s: (1) convert_file %s ms, (3) today's path %s ms, (1)/(3) %s\n", photo.label.c_str(),
                fixed(figures[PROGRAM].median_ms(), 1).c_str(), fixed(figures[TODAY].median_ms(), 1).c_str(),
                fixed(ratio, 3).c_str());
    std::printf("SUMMARY peak RSS of a process converting %s: (1) %.1f MB, (3) %.1f MB, target <= %.0f MB\n",
                photo.label.c_str(), mb(peak_program), mb(peak_today), TARGET_PEAK_MB_LARGE);
    // A stop requested midway through the decode, a third of the way in.
    const auto after = std::chrono::milliseconds(static_cast<long>(figures[PROGRAM].median_ms() / 3));
    const double program_stop = stop_latency(PROGRAM, photo, out, after);
    // The general path, which the program takes for photos the direct path
    // does not, stops between tiles too; today's path (libde265) cannot.
    const auto general_after = std::chrono::milliseconds(static_cast<long>(figures[TODAY].median_ms() / 3));
    const double general_stop = stop_latency(GENERAL, photo, out, general_after);
    const double today_stop = stop_latency(TODAY, photo, out, general_after);
    std::printf("SUMMARY stop request during the decode, %s: (1) %ld ms in, ended %s s later; (2) %ld ms in, %s s "
                "later; (3) %ld ms in, %s s later; target <= %.1f s\n",
                photo.label.c_str(), static_cast<long>(after.count()), fixed(program_stop, 3).c_str(),
                static_cast<long>(general_after.count()), fixed(general_stop, 3).c_str(),
                static_cast<long>(general_after.count()), fixed(today_stop, 3).c_str(), TARGET_STOP_SECONDS);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse_options(argc, argv);
    if (options.memory_child)
        return memory_child(static_cast<Way>(*options.memory_child), options.files);
    try {
        conversion::HeifLibrary heif;
        const fs::path samples = options.samples.empty() ? test_images::samples_folder() : options.samples;
        const bool have_samples = !samples.empty() && fs::is_regular_file(samples / "MANIFEST.tsv");

        std::vector<Photo> photos;
        std::optional<Photo> largest;
        if (!options.files.empty()) {
            for (const auto& file : options.files)
                photos.push_back(photo_from_file(file));
        } else if (have_samples) {
            auto [batch, biggest] = sample_photos(samples);
            photos = std::move(batch);
            largest = std::move(biggest);
        }
        if (options.large) {
            if (!largest) {
                std::printf("conversion_bench: no sample above %.0f MP; skipped\n", LARGE_MP / 1e6);
                return 0;
            }
            photos = {*largest};
        }

        if (!options.write_fixtures.empty()) {
            fs::create_directories(options.write_fixtures);
            return generated_photos(options.write_fixtures, fixture_source(photos)).empty() ? 1 : 0;
        }

        test_images::TempFolder work;
        if (options.files.empty() && !options.large && options.fixtures) {
            auto generated = generated_photos(work.path(), fixture_source(photos));
            photos.insert(photos.end(), generated.begin(), generated.end());
        }
        std::stable_partition(photos.begin(), photos.end(), [](const Photo& p) { return p.twelve_mp(); });
        if (photos.empty()) {
            std::printf("conversion_bench: no photos to run (no samples folder with a MANIFEST.tsv, "
                        "no fixtures); skipped\n");
            return 0;
        }

        const fs::path out = work.path() / "out";
        fs::create_directories(out);
        // Before any decoding thread starts, as the program does.
        conversion::tune_allocator();
        const bool own_peak = reset_peak_rss() && status_kb("VmHWM:") > 0;
        std::printf("photos: %zu, rounds: %d, quality %d, %u hardware threads\n", photos.size(), options.rounds,
                    QUALITY, std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
        std::fflush(stdout);

        // The program converts on one worker thread, one file after another.
        int result = 1;
        std::exception_ptr failure;
        std::jthread([&] {
            try {
                result = options.large      ? large(photos.front(), options, out, own_peak)
                         : options.boundary ? boundary(photos, options, out, own_peak)
                                            : compare(photos, options, out, own_peak);
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure)
            std::rethrow_exception(failure);
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "conversion_bench: %s\n", error.what());
        return 1;
    }
}
