// What the check of the slice data's syntax costs beside libavcodec:
//   slice_check_bench [ROUNDS [PHOTO...]]
// walks and decodes every coded picture of each PHOTO (default: the 12 MP
// photos of the samples beside the project) ROUNDS times (default 3), one
// after the other on one thread, and prints the median thread CPU time of
// each, per photo and summed. A decode includes the check, so libavcodec's
// own share is the difference.

#include "coded_slices.h"
#include "conversion/hevc/hevc_decoder.h"
#include "conversion/hevc_check/slice_data_check.h"
#include "sample_photos.h"
#include "thread_cpu.h"
#include "test_images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<std::filesystem::path> photos(argv + std::min(argc, 2), argv + argc);
    if (photos.empty())
        photos = bench::twelve_megapixel_samples(test_images::samples_folder());
    if (photos.empty()) {
        std::fprintf(stderr, "slice_check_bench: no photos given and no samples beside the project\n");
        return 1;
    }
    double check_total = 0;
    double decode_total = 0;
    for (const auto& photo : photos) {
        const auto pictures = test_images::coded_pictures(test_images::read_bytes(photo));
        std::vector<double> checks;
        std::vector<double> decodes;
        for (int round = 0; round < rounds; ++round) {
            double check = 0;
            double decode = 0;
            conversion::HevcDecoder decoder;
            for (const auto& units : pictures) {
                const std::vector<std::span<const std::uint8_t>> spans(units.begin(), units.end());
                const double check_start = bench::thread_cpu_seconds();
                const auto verdict = conversion::hevc::check_slice_data(spans);
                check += bench::thread_cpu_seconds() - check_start;
                if (verdict.kind != conversion::hevc::SliceDataVerdict::Kind::sound)
                    std::printf("%s: a picture is not sound: %s\n", photo.filename().c_str(), verdict.words.c_str());
                const double decode_start = bench::thread_cpu_seconds();
                for (const auto& unit : units)
                    decoder.add_nal(unit);
                decoder.decode();
                decode += bench::thread_cpu_seconds() - decode_start;
            }
            checks.push_back(check);
            decodes.push_back(decode);
        }
        const double check = median(checks);
        const double decode = median(decodes);
        std::printf("%s: %zu pictures, check %.1f ms, decode with the check %.1f ms (check %.1f %% of libavcodec's)\n",
                    photo.filename().c_str(), pictures.size(), check * 1e3, decode * 1e3,
                    100 * check / (decode - check));
        check_total += check;
        decode_total += decode;
    }
    std::printf("SUMMARY %zu photos: check %.3f s, decode with the check %.3f s, libavcodec alone %.3f s: "
                "the check adds %.1f %%\n",
                photos.size(), check_total, decode_total, decode_total - check_total,
                100 * check_total / (decode_total - check_total));
    return 0;
}
