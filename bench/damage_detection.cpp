// How many damaged photos the program tells apart from sound ones:
//   damage_detection [COPIES [FOLDER | PHOTO...]]
// makes COPIES (default 20) damaged copies of each 12 MP photo of the
// samples (FOLDER, default the samples beside the project), or of each PHOTO
// given, as bit rot and
// broken copies leave them: 1 to 10 bytes flipped, each by a random pattern,
// in 1 to 5 coded slices, from a fixed seed. Each copy is converted as a run
// converts it, and counted as failed (with the decoder's words or another
// reason), converted to exactly the undamaged picture, or converted to other
// pixels, which is the fault being measured.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "coded_slices.h"
#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "sample_photos.h"
#include "test_images.h"

namespace fs = std::filesystem;

namespace {

// Once a copy has been classified, copies equals the sum of the four outcome counts, both for one
// photo and for the run's total.
struct Counts {
    int copies = 0;
    int failed_as_damaged = 0;
    int failed_otherwise = 0;
    int undamaged_pixels = 0;
    int other_pixels = 0;

    void add(const Counts& other)
    {
        copies += other.copies;
        failed_as_damaged += other.failed_as_damaged;
        failed_otherwise += other.failed_otherwise;
        undamaged_pixels += other.undamaged_pixels;
        other_pixels += other.other_pixels;
    }
};

// Flips 1 to 10 bytes in 1 to 5 of `slices`.
void damage(std::vector<std::uint8_t>& file, const std::vector<test_images::CodedSlice>& slices, std::mt19937& random)
{
    // Shuffling the indices and keeping the front picks distinct slices; a file with fewer slices
    // than the number drawn uses all it has. `slices` must not be empty, since the loop below
    // divides by the number chosen.
    std::vector<std::size_t> chosen(slices.size());
    std::iota(chosen.begin(), chosen.end(), std::size_t{0});
    std::shuffle(chosen.begin(), chosen.end(), random);
    chosen.resize(std::min<std::size_t>(chosen.size(), std::uniform_int_distribution<std::size_t>(1, 5)(random)));
    // The lower bound is the number of chosen slices, so each of them gets at least one flip. The
    // loop deals the flips out in turn: 7 bytes over 3 slices go 3, 2 and 2.
    const int bytes = std::uniform_int_distribution<int>(std::max<int>(1, static_cast<int>(chosen.size())), 10)(random);
    for (int i = 0; i < bytes; ++i) {
        const test_images::CodedSlice& slice = slices[chosen[static_cast<std::size_t>(i) % chosen.size()]];
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, slice.length - 1)(random);
        // The pattern starts at 1 because XOR with 0 would leave the byte as it was.
        file[slice.offset + at] ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(random));
    }
}

// Converts the sound photo first as the reference, then damages, converts and classifies one copy
// at a time. Only ConversionError counts as an outcome; another exception leaves the function, and
// main then drops this photo's counts.
Counts measure(const fs::path& photo, int copies, std::mt19937& random, const fs::path& scratch)
{
    Counts counts;
    const auto original = test_images::read_bytes(photo);
    const auto slices = test_images::coded_slices(original);
    if (slices.empty()) {
        std::printf("%s: no coded slices found, left out\n", photo.filename().c_str());
        return counts;
    }
    test_images::write_bytes(scratch / "clean.heic", original);
    // The reference goes through the same converter at the same quality 90 as the copies, so JPEG
    // loss is in both and a difference in pixels comes from the damage.
    conversion::convert_file(scratch / "clean.heic", scratch, 90);
    const auto clean = test_images::read_jpeg(scratch / "clean.jpg").image;

    double worst_psnr = 1000;
    for (int i = 0; i < copies; ++i) {
        // Each round starts from the sound bytes, so damage doesn't build up from copy to copy.
        auto copy = original;
        damage(copy, slices, random);
        test_images::write_bytes(scratch / "damaged.heic", copy);
        // The output name is the same in every round. Removing the former result keeps it from
        // being read as this copy's picture; removing a file that isn't there is no error.
        fs::remove(scratch / "damaged.jpg");
        ++counts.copies;
        try {
            conversion::convert_file(scratch / "damaged.heic", scratch, 90);
        } catch (const conversion::ConversionError& error) {
            const std::string what = error.what();
            // Only the start of the message is compared, so text after the decoder's words doesn't
            // change the class.
            if (what.starts_with(conversion::DAMAGED_IMAGE_DATA))
                ++counts.failed_as_damaged;
            else
                ++counts.failed_otherwise;
            continue;
        }
        const auto converted = test_images::read_jpeg(scratch / "damaged.jpg").image;
        if (converted.rgb == clean.rgb) {
            ++counts.undamaged_pixels;
        } else {
            ++counts.other_pixels;
            // A picture of another size still counts as other pixels but stays out of the lowest
            // PSNR, which needs two pictures of equal size.
            if (converted.width == clean.width && converted.height == clean.height)
                worst_psnr = std::min(worst_psnr, test_images::psnr(converted, clean));
        }
    }
    std::printf("%s: %d copies, %d failed as damaged, %d failed otherwise, %d converted to the undamaged "
                "picture, %d to other pixels",
                photo.filename().c_str(), counts.copies, counts.failed_as_damaged, counts.failed_otherwise,
                counts.undamaged_pixels, counts.other_pixels);
    if (counts.other_pixels > 0)
        std::printf(" (lowest %.1f dB against the undamaged picture)", worst_psnr);
    std::printf("\n");
    return counts;
}

}  // namespace

int main(int argc, char* argv[])
{
    // atoi gives 0 for text that is not a number, and the check on copies below then ends in the
    // usage message.
    const int copies = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<fs::path> photos;
    // The first path decides how the rest is read: if it is a file, all remaining arguments are
    // photos, otherwise it alone is taken as the folder.
    if (argc > 2 && fs::is_regular_file(argv[2])) {
        photos.assign(argv + 2, argv + argc);
    } else {
        const fs::path folder = argc > 2 ? fs::path(argv[2]) : test_images::samples_folder();
        if (!folder.empty())
            photos = bench::twelve_megapixel_samples(folder);
    }
    if (copies < 1 || photos.empty()) {
        std::fprintf(stderr, "usage: damage_detection [COPIES [FOLDER | PHOTO...]]: no photos (no 12 MP photos "
                             "in a samples folder with a MANIFEST.tsv)\n");
        return 2;
    }
    // One generator serves all photos in turn, so the damage to a photo also depends on those
    // measured before it and on COPIES. Figures can be compared only between runs with the same
    // arguments.
    std::mt19937 random(20261216);
    test_images::TempFolder scratch;
    Counts total;
    for (const auto& photo : photos) {
        // A photo that can't be measured is reported and the run goes on with the next one.
        try {
            total.add(measure(photo, copies, random, scratch.path()));
        } catch (const std::exception& error) {
            std::printf("%s: left out: %s\n", photo.filename().c_str(), error.what());
        }
    }
    const int failed = total.failed_as_damaged + total.failed_otherwise;
    // Copies that still gave the undamaged picture are left out of the rate. With 90 failed, 5
    // undamaged and 5 with other pixels it is 90 of 95, or 94.7 %.
    const int changed = failed + total.other_pixels;
    std::printf("all: %d damaged copies of %zu photos: %d failed (%d as damaged), %d converted to the undamaged "
                "picture, %d converted to other pixels\n",
                total.copies, photos.size(), failed, total.failed_as_damaged, total.undamaged_pixels,
                total.other_pixels);
    if (changed > 0)
        std::printf("failed: %.1f %% of the copies not converted to the undamaged picture\n", 100.0 * failed / changed);
    return 0;
}
