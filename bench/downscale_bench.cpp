// libswscale's two filters for --max-size, side by side:
//   downscale_bench [LONG_EDGE [ROUNDS [PHOTO...]]]
// decodes each PHOTO (default: the 12 MP photos of the samples beside the
// project) as the direct path does, into its 4:2:0 picture, and scales it to
// LONG_EDGE (default 2048) with area averaging and with Lanczos, ROUNDS times
// each (default 3). It prints, per photo and for the whole set, the median
// thread CPU time of each scale, how close each comes in RGB to exact area
// averaging and to exact Lanczos-3 resampling of the whole picture (PSNR,
// computed in floating point), and the size of the JPEG at quality 90.

#include "conversion/adjust/downscale.h"
#include "conversion/adjust/shown_rows.h"
#include "conversion/heif/heif_library.h"
#include "conversion/heif/heif_reader.h"
#include "conversion/jpeg/jpeg_writer.h"
#include "reference_pictures.h"
#include "sample_photos.h"
#include "test_images.h"
#include "thread_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace conversion;

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with an
// even count the upper middle value is returned, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Weight of a sample at distance x from the centre, in units of the kernel's own scale. The lobes
// between 1 and 2 are negative: x = 1.5 gives 3 * -1 * 1 / 22.2, about -0.135.
double lanczos3(double x)
{
    x = std::abs(x);
    // At zero the formula below is 0/0; its limit is 1.
    if (x < 1e-9)
        return 1;
    if (x >= 3)
        return 0;
    const double pi_x = std::numbers::pi * x;
    return 3 * std::sin(pi_x) * std::sin(pi_x / 3) / (pi_x * pi_x);
}

// One pass of exact Lanczos-3 resampling, `count` samples of `in` (each
// `step` apart) into `out_count`, the kernel widened by the scale.
void lanczos_line(const double* in, int count, int step, double* out, int out_count)
{
    // Input samples per output sample, which is also the factor that stretches the kernel so that
    // it averages over the detail the smaller picture cannot hold.
    const double scale = double(count) / out_count;
    for (int u = 0; u < out_count; ++u) {
        // Sample centres lie at half positions, hence the two halves. Going from 4 samples to 2,
        // scale is 2 and output 0 is centred at 0.5, between inputs 0 and 1; its window runs from
        // -6 to 7.
        const double centre = (u + 0.5) * scale - 0.5;
        const int first = static_cast<int>(std::floor(centre - 3 * scale));
        const int last = static_cast<int>(std::ceil(centre + 3 * scale));
        double sum = 0;
        double total = 0;
        for (int x = first; x <= last; ++x) {
            const double w = lanczos3((x - centre) / scale);
            // Positions beyond either end repeat the edge sample, so the window may overrun a
            // short line.
            sum += w * in[std::clamp(x, 0, count - 1) * step];
            total += w;
        }
        // The sampled weights do not add up to exactly 1; dividing by their sum keeps a flat area
        // at its own value.
        out[u] = sum / total;
    }
}

// Resamples in two passes, first each row to the new width, then each column of that result to the
// new height. The intermediate stays in double, so rounding to 8 bits happens once, at the end.
test_images::RgbImage lanczos_downscale(const test_images::RgbImage& in, int width, int height)
{
    std::vector<double> rows(std::size_t(in.height) * width * 3);
    std::vector<double> line(std::size_t(in.width));
    // Both passes write here, so it has to hold the longer of an output row and an output column.
    std::vector<double> out_line(std::size_t(std::max(width, height)));
    for (int y = 0; y < in.height; ++y)
        for (int c = 0; c < 3; ++c) {
            for (int x = 0; x < in.width; ++x)
                line[std::size_t(x)] = in.at(x, y)[c];
            lanczos_line(line.data(), in.width, 1, out_line.data(), width);
            for (int u = 0; u < width; ++u)
                rows[(std::size_t(y) * width + u) * 3 + c] = out_line[std::size_t(u)];
        }
    test_images::RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    for (int u = 0; u < width; ++u)
        for (int c = 0; c < 3; ++c) {
            // The start selects column u and channel c; a step of width * 3 then moves down one
            // row at a time through the interleaved samples.
            lanczos_line(rows.data() + std::size_t(u) * 3 + c, in.height, width * 3, out_line.data(), height);
            // The kernel's negative lobes can overshoot at sharp edges, so values are clamped to
            // 0..255 before they are narrowed.
            for (int v = 0; v < height; ++v)
                out.rgb[(std::size_t(v) * width + u) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(out_line[std::size_t(v)]), 0L, 255L));
        }
    return out;
}

std::size_t jpeg_size(const DecodedPicture& picture, const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    write_jpeg(file, path, picture, 90, {}, {});
    // Closing flushes stdio's buffer; the size read before that could miss the last bytes.
    std::fclose(file);
    return std::filesystem::file_size(path);
}

// Results of one filter on one photo: a time from each round, while the PSNRs (in dB) and the JPEG
// size come from the first round alone.
struct Figures {
    std::vector<double> seconds;
    double psnr_area = 0;
    double psnr_lanczos = 0;
    std::size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const int long_edge = argc > 1 ? std::atoi(argv[1]) : 2048;
    // At least one round, since median() needs a value; text that is no number becomes 0 and so 1.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // With fewer than three arguments both ends of the range are argv + argc, which leaves the
    // list empty and selects the samples.
    std::vector<std::filesystem::path> photos(argv + std::min(argc, 3), argv + argc);
    if (photos.empty())
        photos = bench::twelve_megapixel_samples(test_images::samples_folder());
    if (photos.empty()) {
        std::fprintf(stderr, "downscale_bench: no photos given and no samples beside the project\n");
        return 1;
    }
    const HeifLibrary heif_library;
    const test_images::TempFolder temp;
    // The index f ties these filters to their names and to the totals below; in total_psnr the
    // second index is 0 for the area reference and 1 for the Lanczos one.
    const ScaleFilter filters[] = {ScaleFilter::area, ScaleFilter::lanczos};
    const char* names[] = {"area", "lanczos"};
    double total_seconds[2] = {};
    double total_psnr[2][2] = {};
    std::size_t total_bytes[2] = {};
    std::printf("%-40s %-8s %8s %10s %13s %9s\n", "photo", "filter", "cpu_ms", "psnr_area", "psnr_lanczos",
                "jpeg_kB");
    for (const auto& photo : photos) {
        const HeifReader reader(test_images::read_bytes(photo));
        const DecodedPicture picture = reader.decode({});
        if (!std::holds_alternative<Yuv420Image>(picture)) {
            std::printf("%s: not on the direct path; left out\n", photo.filename().c_str());
            continue;
        }
        const Yuv420Image& planes = std::get<Yuv420Image>(picture);
        const PictureSize size = fitted_size({planes.width(), planes.height()}, long_edge);
        // Both references come from the full-size RGB picture and are computed once per photo,
        // outside the timed part; each filter is then compared with both.
        const test_images::RgbImage whole = test_images::rgb_of(planes);
        const test_images::RgbImage by_area = test_images::area_downscale(whole, size.width, size.height);
        const test_images::RgbImage by_lanczos = lanczos_downscale(whole, size.width, size.height);
        for (int f = 0; f < 2; ++f) {
            Figures figures;
            for (int round = 0; round < rounds; ++round) {
                // Made anew for each round and before the clock is read, so its construction is
                // not part of the measured time.
                ShownRows rows(picture);
                const double start = bench::thread_cpu_seconds();
                const DecodedPicture small = downscale(rows, size, {}, filters[f]);
                // Only this thread's CPU time is counted, so waiting and work done on other
                // threads do not show up.
                figures.seconds.push_back(bench::thread_cpu_seconds() - start);
                // The RGB conversion, comparisons and JPEG encoding run after the clock has
                // stopped, and once is enough for the figures they yield.
                if (round == 0) {
                    const auto rgb = test_images::rgb_of(std::get<Yuv420Image>(small));
                    figures.psnr_area = test_images::psnr(rgb, by_area);
                    figures.psnr_lanczos = test_images::psnr(rgb, by_lanczos);
                    figures.bytes = jpeg_size(small, temp / "small.jpg");
                }
            }
            const double seconds = median(figures.seconds);
            std::printf("%-40s %-8s %8.1f %10.2f %13.2f %9.1f\n", photo.filename().c_str(), names[f], seconds * 1000,
                        figures.psnr_area, figures.psnr_lanczos, double(figures.bytes) / 1024);
            // The summary's CPU time is thus the sum of the per-photo medians, not a median over
            // the set.
            total_seconds[f] += seconds;
            total_psnr[f][0] += figures.psnr_area;
            total_psnr[f][1] += figures.psnr_lanczos;
            total_bytes[f] += figures.bytes;
        }
    }
    for (int f = 0; f < 2; ++f)
        std::printf("SUMMARY %-8s %zu photos to %d: %.1f ms CPU, mean PSNR %.2f dB against area, %.2f dB against "
                    "Lanczos-3, JPEGs %.1f kB\n",
                    names[f], photos.size(), long_edge, total_seconds[f] * 1000, total_psnr[f][0] / photos.size(),
                    total_psnr[f][1] / photos.size(), double(total_bytes[f]) / 1024);
    return 0;
}
