// Colours converted to sRGB: against Little CMS's own transform of libheif's
// decode, in Lab (mean CIEDE2000 within 1) on every path a photo takes; the
// JPEG's sRGB profile; photos already in sRGB, or whose colours cannot be
// converted, left as they are; and, with deletion on, the original kept.

#include "conversion/adjust/row_workers.h"
#include "conversion/adjust/srgb_transform.h"
#include "conversion/batch_step.h"
#include "conversion/convert_file.h"
#include "conversion/heif/heif_library.h"
#include "reference_pictures.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace test_images;

const HeifLibrary heif_library;

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

std::vector<std::uint8_t> saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

cmsToneCurve* srgb_curve()
{
    const double params[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

// Display P3: SMPTE EG 432-1's primaries, D65, sRGB's curve.
Profile display_p3()
{
    const cmsCIExyY d65{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    cmsToneCurve* curve = srgb_curve();
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&d65, &p3, curves));
    cmsFreeToneCurve(curve);
    return profile;
}

// A grey of linear light (gamma 1), as some cameras' monochrome profiles are.
Profile linear_grey()
{
    const double one[] = {1.0};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 1, one);
    Profile profile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return profile;
}

// Saturated colours, many outside sRGB once read as Display P3, smooth
// enough for the JPEG's 4:2:0 to keep them: each hue at every brightness.
RgbImage colourful_picture(int width, int height)
{
    RgbImage picture{width, height, std::vector<std::uint8_t>(std::size_t{3} * width * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double hue = 6.0 * x / width;
            const double brightness = 1.0 - 0.8 * y / height;
            std::uint8_t* pixel = picture.rgb.data() + std::size_t{3} * (std::size_t(y) * width + x);
            for (int c = 0; c < 3; ++c) {
                // Each channel full, fading or off around the circle of hues.
                const double at = std::fmod(hue + 2.0 * c, 6.0);
                const double level = at < 2 ? 1.0 : at < 3 ? 3.0 - at : at < 5 ? 0.0 : at - 5.0;
                pixel[c] = static_cast<std::uint8_t>(std::lround(255 * brightness * (0.1 + 0.9 * level)));
            }
        }
    return picture;
}

// Little CMS's own transform of `picture` from `source` to sRGB, as the
// conversion is asked for: relative colorimetric, black-point compensation.
RgbImage to_srgb(const RgbImage& picture, cmsHPROFILE source, bool grey = false)
{
    const Profile srgb(cmsCreate_sRGBProfile());
    const cmsUInt32Number in =
        grey ? (COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(2) | BYTES_SH(1)) : TYPE_RGB_8;
    const Transform transform(cmsCreateTransform(source, in, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_BLACKPOINTCOMPENSATION));
    RgbImage out = picture;
    cmsDoTransform(transform.get(), picture.rgb.data(), out.rgb.data(),
                   static_cast<cmsUInt32Number>(picture.width * picture.height));
    return out;
}

// The mean CIEDE2000 difference of two sRGB pictures, every `step`th pixel.
double mean_delta_e(const RgbImage& a, const RgbImage& b, int step = 1)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.rgb.size() != b.rgb.size())
        return 1e9;
    const Profile srgb(cmsCreate_sRGBProfile());
    const Profile lab(cmsCreateLab4Profile(nullptr));
    const Transform to_lab(
        cmsCreateTransform(srgb.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < a.rgb.size() / 3; i += static_cast<std::size_t>(step)) {
        cmsCIELab la, lb;
        cmsDoTransform(to_lab.get(), a.rgb.data() + 3 * i, &la, 1);
        cmsDoTransform(to_lab.get(), b.rgb.data() + 3 * i, &lb, 1);
        sum += cmsCIE2000DeltaE(&la, &lb, 1, 1, 1);
        ++count;
    }
    return sum / count;
}

enum class Colours { display_p3_icc, display_p3_nclx, linear_grey_icc };

struct SrgbCase {
    const char* label;
    int width;
    int height;
    PixelKind kind;
    heif_orientation orientation;
    Colours colours;
    int max_size = 0;
};

class SrgbTest : public ::testing::TestWithParam<SrgbCase> {};

TEST_P(SrgbTest, GivesLittleCmsOwnTransformOfLibheifsDecode)
{
    const SrgbCase& given = GetParam();
    TempFolder temp;
    const RgbImage picture = colourful_picture(given.width, given.height);
    HeicFixture fixture{.width = given.width,
                        .height = given.height,
                        .kind = given.kind,
                        .orientation = given.orientation,
                        .picture = &picture};
    const Profile source = given.colours == Colours::linear_grey_icc ? linear_grey() : display_p3();
    if (given.colours == Colours::display_p3_nclx) {
        fixture.matrix_coefficients = 6;
        fixture.colour_primaries = 12;
        fixture.transfer_characteristics = 13;
    } else {
        fixture.icc_profile = saved(source.get());
    }
    const fs::path photo = temp / "photo.heic";
    write_heic(photo, fixture);

    fs::create_directory(temp / "out");
    BatchStep step(temp / "out", RunSettings{100, true, true, {.max_size = given.max_size, .srgb = true}});
    const StepOutcome outcome = step.convert_one(photo);

    EXPECT_EQ(outcome.line, std::string("OK  photo.heic (") + (given.max_size ? "resized to 200 pixels; " : "") +
                                "converted to sRGB; original kept)");
    EXPECT_TRUE(fs::exists(photo));
    const JpegFile jpeg = read_jpeg(temp / "out" / "photo.jpg");
    EXPECT_EQ(jpeg.icc_profile, srgb_profile());
    RgbImage decoded = decode_heif_reference(photo);
    if (given.max_size)
        decoded = area_downscale(decoded, jpeg.image.width, jpeg.image.height);
    const double delta_e = mean_delta_e(jpeg.image, to_srgb(decoded, source.get(), given.kind == PixelKind::grey8));
    EXPECT_LE(delta_e, 1.0);
    // Without the conversion, the same pixels read as sRGB are far off.
    EXPECT_GT(mean_delta_e(jpeg.image, decoded), 1.5);
}

// 8-bit upright photos are encoded from 4:2:0 bands as they decode, turned
// ones shown through a mapping band by band, odd sides as a one-tile grid
// (libheif 1.23: cropped back); 10-bit, alpha and grey ones come as RGB.
INSTANTIATE_TEST_SUITE_P(
    Paths, SrgbTest,
    ::testing::Values(
        SrgbCase{"upright", 256, 160, PixelKind::rgb8, heif_orientation_normal, Colours::display_p3_icc},
        SrgbCase{"rotate90", 256, 160, PixelKind::rgb8, heif_orientation_rotate_90_cw, Colours::display_p3_icc},
        SrgbCase{"grid_rotate270", 250, 158, PixelKind::rgb8, heif_orientation_rotate_270_cw, Colours::display_p3_icc},
        SrgbCase{"ten_bit", 256, 160, PixelKind::rgb10, heif_orientation_rotate_90_cw, Colours::display_p3_icc},
        SrgbCase{"alpha", 256, 160, PixelKind::rgba8, heif_orientation_normal, Colours::display_p3_icc},
        SrgbCase{"nclx", 256, 160, PixelKind::rgb8, heif_orientation_rotate_180, Colours::display_p3_nclx},
        SrgbCase{"grey", 256, 160, PixelKind::grey8, heif_orientation_normal, Colours::linear_grey_icc},
        SrgbCase{"resized", 256, 160, PixelKind::rgb8, heif_orientation_rotate_90_cw, Colours::display_p3_icc, 200}),
    [](const auto& info) { return std::string(info.param.label); });

struct LeftCase {
    const char* label;
    HeicFixture fixture;
    // The line's note where the colours could not be converted; empty
    // where they need no conversion and the original goes.
    std::string note;
};

class SrgbLeftTest : public ::testing::TestWithParam<LeftCase> {};

TEST_P(SrgbLeftTest, LeavesTheJpegAsItIsWithoutTheOption)
{
    const LeftCase& given = GetParam();
    TempFolder temp;
    const fs::path photo = temp / "photo.heic";
    write_heic(photo, given.fixture);
    fs::create_directory(temp / "default");
    const auto as_default = read_bytes(convert_file(photo, temp / "default", 90).jpeg);

    fs::create_directory(temp / "out");
    BatchStep step(temp / "out", RunSettings{90, true, true, {.srgb = true}});
    const StepOutcome outcome = step.convert_one(photo);

    EXPECT_EQ(read_bytes(temp / "out" / "photo.jpg"), as_default);
    EXPECT_EQ(outcome.line.substr(0, ("OK  photo.heic" + given.note).size()), "OK  photo.heic" + given.note);
    EXPECT_EQ(fs::exists(photo), !given.note.empty());
}

const Profile lcms_srgb(cmsCreate_sRGBProfile());

INSTANTIATE_TEST_SUITE_P(
    Colours, SrgbLeftTest,
    ::testing::Values(
        LeftCase{"no_description", {}, ""}, LeftCase{"srgb_profile", {.icc_profile = saved(lcms_srgb.get())}, ""},
        LeftCase{"srgb_nclx", {.matrix_coefficients = 6, .colour_primaries = 1, .transfer_characteristics = 13}, ""},
        LeftCase{"pq_nclx",
                 {.matrix_coefficients = 9, .colour_primaries = 9, .transfer_characteristics = 16},
                 " (colours not converted to sRGB; original kept): sRGB has no form for its HDR colours (PQ)"},
        LeftCase{"damaged_profile",
                 {.icc_profile = make_icc_profile()},
                 " (colours not converted to sRGB; original kept): "}),
    [](const auto& info) { return std::string(info.param.label); });

// The nclx code points, against Apple's own Display P3 profile: the same
// colours to within a step of 8 bits.
TEST(SrgbSamples, NclxDisplayP3IsApplesProfile)
{
    const fs::path photo = samples_folder() / "exiv2-IMG_3578.heic";
    if (samples_folder().empty() || !fs::exists(photo))
        GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    ImageMetadata by_profile;
    by_profile.icc_profile = read_heif_metadata(photo).icc_profile;
    ImageMetadata by_nclx;
    by_nclx.nclx = NclxColours{12, 13, 6, true};
    const SrgbPlan profile_plan = plan_srgb(by_profile);
    const SrgbPlan nclx_plan = plan_srgb(by_nclx);
    ASSERT_TRUE(profile_plan.transform && nclx_plan.transform);
    std::vector<std::uint8_t> colours;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                colours.insert(colours.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    const int count = static_cast<int>(colours.size() / 3);
    std::vector<std::uint8_t> a(colours.size()), b(colours.size());
    profile_plan.transform->convert(colours.data(), colours.size(), a.data(), a.size(), count, 1);
    nclx_plan.transform->convert(colours.data(), colours.size(), b.data(), b.size(), count, 1);
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
    EXPECT_LE(largest, 1);
}

// Real iPhone photos, a grid upright and one turned: the colours Little CMS
// gives libheif's decode with the photo's own profile.
TEST(SrgbSamples, DisplayP3PhotosGiveLittleCmsOwnColours)
{
    if (samples_folder().empty())
        GTEST_SKIP() << "the sample photos (../shared/samples beside the project) are not present";
    for (const char* name : {"exiv2-IMG_3578.heic", "libvips-heic-orientation-6.heic"}) {
        SCOPED_TRACE(name);
        const fs::path photo = samples_folder() / name;
        if (!fs::exists(photo))
            continue;
        TempFolder temp;
        const auto jpeg = read_jpeg(convert_file(photo, temp.path(), 90, {}, true, {}, {.srgb = true}).jpeg);
        const auto profile = read_heif_metadata(photo).icc_profile;
        const Profile source(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
        ASSERT_TRUE(source);
        EXPECT_EQ(jpeg.icc_profile, srgb_profile());
        EXPECT_LE(mean_delta_e(jpeg.image, to_srgb(decode_heif_reference(photo), source.get()), 7), 1.0);
    }
}

TEST(SrgbProfile, IsLittleCmsSrgbWithAFixedDate)
{
    const std::vector<std::uint8_t>& profile = srgb_profile();
    const Profile opened(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    ASSERT_TRUE(opened);
    EXPECT_EQ(cmsGetColorSpace(opened.get()), cmsSigRgbData);
    ImageMetadata srgb;
    srgb.icc_profile = profile;
    EXPECT_FALSE(plan_srgb(srgb).transform) << "lcms takes it for sRGB";
    // Made again, it is the same bytes, whatever the time.
    EXPECT_EQ(std::vector<std::uint8_t>(profile.begin() + 24, profile.begin() + 36),
              (std::vector<std::uint8_t>{0x07, 0xe8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
}

}  // namespace

namespace {

// The threads that share a band's rows: each row done once, by one thread,
// whether the rows are more or fewer than the threads, run after run.
TEST(RowWorkers, EveryRowOnceWhateverTheirNumber)
{
    conversion::RowWorkers workers(4);
    for (int rows = 0; rows <= 17; ++rows) {
        std::vector<int> done(static_cast<std::size_t>(rows));
        std::mutex mutex;
        auto work = [&](int first, int count) {
            const std::lock_guard lock(mutex);
            for (int row = first; row < first + count; ++row)
                ++done.at(static_cast<std::size_t>(row));
        };
        workers.run(rows, work);
        EXPECT_EQ(done, std::vector<int>(static_cast<std::size_t>(rows), 1)) << rows << " rows";
    }
}

}  // namespace
