#pragma once

// A photo's colours turned into sRGB with Little CMS (relative colorimetric,
// with black-point compensation), where its ICC profile or its nclx colour
// description says they are something else.

#include "conversion/image_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace conversion {

class SrgbTransform {
public:
    struct Handles;
    explicit SrgbTransform(std::unique_ptr<Handles> handles);
    ~SrgbTransform();
    SrgbTransform(const SrgbTransform&) = delete;
    SrgbTransform& operator=(const SrgbTransform&) = delete;

    // Turns `rows` rows of `width` interleaved 8-bit RGB pixels at `in` into
    // sRGB at `out` (which may be `in`), rows `in_stride` and `out_stride`
    // bytes apart. Threads may convert rows of their own at once.
    void convert(const std::uint8_t* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride, int width,
                 int rows) const noexcept;

private:
    std::unique_ptr<Handles> handles_;
};

// What converting a photo's colours to sRGB takes.
struct SrgbPlan {
    // Set where its pixels are to be turned into sRGB.
    std::unique_ptr<SrgbTransform> transform;
    // Set where they are not sRGB but cannot be turned into it (a profile
    // Little CMS cannot read, HDR colours): the line's note, and why.
    std::optional<LeftOut> left_as_they_are;
};

// The plan for a photo of this metadata. Nothing to do where its colours
// are sRGB already (its profile or description gives sRGB's colours to
// within a step of 8 bits), where it says nothing of them (sRGB is what
// every reader takes them for then), or where its profile is not an RGB or
// grey one (the JPEG leaves such a profile out). A grey profile is applied
// to the grey of the RGB pixels (R = G = B).
SrgbPlan plan_srgb(const ImageMetadata& metadata);

// The ICC profile a JPEG in sRGB carries: Little CMS's own sRGB (v4, 588
// bytes with lcms 2.14), with a fixed date, so that a photo converts to the
// same bytes every time.
const std::vector<std::uint8_t>& srgb_profile();

}  // namespace conversion
