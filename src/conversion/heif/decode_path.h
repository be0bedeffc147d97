#pragma once

namespace conversion {

// Which way HEIF photos are decoded, for the whole process. The program
// always takes `fastest`; benchmarks and tests set the others to compare.
enum class DecodePath {
    // The direct 4:2:0 path where the photo fits it, else libheif to RGB
    // through libavcodec.
    fastest,
    // libheif to RGB through libavcodec, for every photo.
    general,
    // libheif to RGB through libde265, as the program decoded before it
    // had libavcodec (libheif's choice where it has no libde265).
    libde265,
};

void set_decode_path(DecodePath path);
DecodePath decode_path();

}  // namespace conversion
