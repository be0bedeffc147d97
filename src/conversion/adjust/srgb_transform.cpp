#include "conversion/adjust/srgb_transform.h"

#include "conversion/conversion_error.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>

namespace conversion {

namespace {

// The first error Little CMS reports in a context of ours, in its words.
struct LcmsErrors {
    std::string first;
};

extern "C" void on_lcms_error(cmsContext context, cmsUInt32Number, const char* text)
{
    auto* errors = static_cast<LcmsErrors*>(cmsGetContextUserData(context));
    if (errors && errors->first.empty() && text)
        errors->first = text;
}

// A Little CMS context of the conversion's own: two photos side by side
// never see each other's errors.
struct LcmsContext {
    LcmsErrors errors;
    cmsContext context = nullptr;

    LcmsContext() : context(cmsCreateContext(nullptr, &errors))
    {
        if (!context)
            throw ConversionError("Little CMS could not start");
        cmsSetLogErrorHandlerTHR(context, on_lcms_error);
    }
    ~LcmsContext() { cmsDeleteContext(context); }
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;

    std::string error_or(const char* otherwise) const { return errors.first.empty() ? otherwise : errors.first; }
};

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFreer {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFreer>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// The grey of RGB pixels: their first channel, the other two passed over.
constexpr cmsUInt32Number GREY_OF_RGB_8 = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(2) | BYTES_SH(1);
constexpr cmsUInt32Number GREY_OF_RGB_16 = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(2) | BYTES_SH(2);
constexpr cmsUInt32Number INTENT = INTENT_RELATIVE_COLORIMETRIC;
constexpr cmsUInt32Number FLAGS = cmsFLAGS_BLACKPOINTCOMPENSATION;

// H.273's colour primaries, with their white point.
struct Primaries {
    cmsCIExyYTRIPLE rgb;
    cmsCIExyY white;
};

std::optional<Primaries> primaries_of(int code)
{
    const cmsCIExyY d65{0.3127, 0.3290, 1};
    const cmsCIExyY c{0.310, 0.316, 1};
    const auto make = [](double rx, double ry, double gx, double gy, double bx, double by, cmsCIExyY white) {
        return Primaries{{{rx, ry, 1}, {gx, gy, 1}, {bx, by, 1}}, white};
    };
    switch (code) {
    case 0:  // reserved, 2 unspecified, 3 reserved: what every reader takes
    case 1:  // BT.709, sRGB's
    case 2:
    case 3:
        return make(0.640, 0.330, 0.300, 0.600, 0.150, 0.060, d65);
    case 4:  // BT.470 System M
        return make(0.67, 0.33, 0.21, 0.71, 0.14, 0.08, c);
    case 5:  // BT.470 System B, G
        return make(0.64, 0.33, 0.29, 0.60, 0.15, 0.06, d65);
    case 6:  // BT.601 525, SMPTE 240M
    case 7:
        return make(0.630, 0.340, 0.310, 0.595, 0.155, 0.070, d65);
    case 8:  // generic film
        return make(0.681, 0.319, 0.243, 0.692, 0.145, 0.049, c);
    case 9:  // BT.2020, BT.2100
        return make(0.708, 0.292, 0.170, 0.797, 0.131, 0.046, d65);
    case 11:  // DCI-P3
        return make(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, {0.314, 0.351, 1});
    case 12:  // Display P3 (P3 D65)
        return make(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, d65);
    case 22:  // EBU Tech. 3213
        return make(0.630, 0.340, 0.295, 0.605, 0.155, 0.077, d65);
    default:
        return std::nullopt;
    }
}

// The curve from an nclx transfer characteristic's values to linear light,
// as Little CMS's parametric type 4 ((a x + b)^g above d, c x below) or a
// plain gamma; nothing for those without one, with the note's words.
Curve curve_of(cmsContext context, int code, std::string& why_not)
{
    const auto type4 = [&](double g, double a, double b, double c, double d) {
        const double params[] = {g, a, b, c, d};
        return Curve(cmsBuildParametricToneCurve(context, 4, params));
    };
    const auto gamma = [&](double g) {
        const double params[] = {g};
        return Curve(cmsBuildParametricToneCurve(context, 1, params));
    };
    switch (code) {
    case 0:  // reserved, unspecified: sRGB's, as every reader takes them
    case 2:
    case 3:
    case 13:  // sRGB
        return type4(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045);
    case 1:  // BT.709, BT.601, BT.2020 (10 and 12 bits)
    case 6:
    case 14:
    case 15:
        return type4(1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081);
    case 7:  // SMPTE 240M
        return type4(1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0913);
    case 4:
        return gamma(2.2);
    case 5:
        return gamma(2.8);
    case 8:
        return gamma(1.0);
    case 16:
        why_not = "sRGB has no form for its HDR colours (PQ)";
        return nullptr;
    case 18:
        why_not = "sRGB has no form for its HDR colours (HLG)";
        return nullptr;
    default:
        why_not = "its transfer characteristics (" + std::to_string(code) + ") are not ones the program converts";
        return nullptr;
    }
}

Profile profile_of_nclx(cmsContext context, const NclxColours& nclx, std::string& why_not)
{
    const auto primaries = primaries_of(nclx.primaries);
    if (!primaries) {
        why_not = "its colour primaries (" + std::to_string(nclx.primaries) + ") are not ones the program converts";
        return nullptr;
    }
    Curve curve = curve_of(context, nclx.transfer, why_not);
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfileTHR(context, &primaries->white, &primaries->rgb, curves));
}

// Whether `source` to sRGB gives every colour of a grid back to within a
// step of 8 bits: then the photo is in sRGB already.
bool gives_srgb(cmsContext context, cmsHPROFILE source, cmsHPROFILE srgb, bool grey)
{
    const Transform exact(cmsCreateTransformTHR(context, source, grey ? GREY_OF_RGB_16 : TYPE_RGB_16, srgb, TYPE_RGB_16,
                                                INTENT, FLAGS | cmsFLAGS_NOOPTIMIZE));
    if (!exact)
        return false;
    constexpr int STEPS = 9;
    constexpr int ONE_STEP_OF_8_BITS = 257;
    std::vector<std::uint16_t> colours;
    for (int r = 0; r < STEPS; ++r)
        for (int g = 0; g < STEPS; ++g)
            for (int b = 0; b < STEPS; ++b)
                for (int level : {r, grey ? r : g, grey ? r : b})
                    colours.push_back(static_cast<std::uint16_t>(level * 65535 / (STEPS - 1)));
    std::vector<std::uint16_t> out(colours.size());
    const auto count = static_cast<cmsUInt32Number>(colours.size() / 3);
    cmsDoTransform(exact.get(), colours.data(), out.data(), count);
    for (std::size_t i = 0; i < colours.size(); ++i)
        if (std::abs(int{colours[i]} - int{out[i]}) > ONE_STEP_OF_8_BITS)
            return false;
    return true;
}

LeftOut not_converted(std::string why)
{
    return {"colours not converted to sRGB", std::move(why)};
}

}  // namespace

struct SrgbTransform::Handles {
    std::unique_ptr<LcmsContext> lcms;
    Transform transform;
};

SrgbTransform::SrgbTransform(std::unique_ptr<Handles> handles) : handles_(std::move(handles))
{}
SrgbTransform::~SrgbTransform() = default;

void SrgbTransform::convert(const std::uint8_t* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride,
                            int width, int rows) const noexcept
{
    cmsDoTransformLineStride(handles_->transform.get(), in, out, static_cast<cmsUInt32Number>(width),
                             static_cast<cmsUInt32Number>(rows), static_cast<cmsUInt32Number>(in_stride),
                             static_cast<cmsUInt32Number>(out_stride), 0, 0);
}

SrgbPlan plan_srgb(const ImageMetadata& metadata)
{
    auto lcms = std::make_unique<LcmsContext>();
    cmsContext context = lcms->context;
    Profile source;
    if (!metadata.icc_profile.empty()) {
        source.reset(cmsOpenProfileFromMemTHR(context, metadata.icc_profile.data(),
                                              static_cast<cmsUInt32Number>(metadata.icc_profile.size())));
        if (!source)
            return {nullptr, not_converted(lcms->error_or("Little CMS cannot read its colour profile"))};
    } else if (metadata.nclx) {
        std::string why_not;
        source = profile_of_nclx(context, *metadata.nclx, why_not);
        if (!source)
            return {nullptr, not_converted(why_not.empty() ? lcms->error_or("Little CMS cannot describe its colours")
                                                           : why_not)};
    } else {
        return {};
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    if (space != cmsSigRgbData && space != cmsSigGrayData)
        return {};
    const bool grey = space == cmsSigGrayData;
    const Profile srgb(cmsCreate_sRGBProfileTHR(context));
    if (!srgb)
        return {nullptr, not_converted(lcms->error_or("Little CMS cannot make its sRGB profile"))};
    if (gives_srgb(context, source.get(), srgb.get(), grey))
        return {};
    // Without Little CMS's cache of the last pixel, threads may share it.
    Transform transform(cmsCreateTransformTHR(context, source.get(), grey ? GREY_OF_RGB_8 : TYPE_RGB_8, srgb.get(),
                                              TYPE_RGB_8, INTENT, FLAGS | cmsFLAGS_NOCACHE));
    if (!transform)
        return {nullptr, not_converted(lcms->error_or("Little CMS cannot convert its colours to sRGB"))};
    auto handles = std::make_unique<SrgbTransform::Handles>();
    handles->lcms = std::move(lcms);
    handles->transform = std::move(transform);
    return {std::make_unique<SrgbTransform>(std::move(handles)), std::nullopt};
}

const std::vector<std::uint8_t>& srgb_profile()
{
    static const std::vector<std::uint8_t> profile = [] {
        const LcmsContext lcms;
        const Profile srgb(cmsCreate_sRGBProfileTHR(lcms.context));
        cmsUInt32Number size = 0;
        if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &size))
            throw ConversionError(lcms.error_or("Little CMS cannot make its sRGB profile"));
        std::vector<std::uint8_t> bytes(size);
        if (!cmsSaveProfileToMem(srgb.get(), bytes.data(), &size) || bytes.size() < 100)
            throw ConversionError(lcms.error_or("Little CMS cannot make its sRGB profile"));
        // The header's creation date (bytes 24 to 35: year, month, day,
        // hours, minutes, seconds) is the time the profile was made; a fixed
        // one instead, and no profile ID (bytes 84 to 99), which would cover it.
        constexpr std::array<std::uint8_t, 12> DATE = {0x07, 0xe8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        std::copy(DATE.begin(), DATE.end(), bytes.begin() + 24);
        std::fill(bytes.begin() + 84, bytes.begin() + 100, std::uint8_t{0});
        return bytes;
    }();
    return profile;
}

}  // namespace conversion
