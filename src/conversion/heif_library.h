#pragma once

namespace conversion {

// Registers the HEIF reader: starts libheif once for the whole process, with
// libavcodec as its HEVC decoder (see avcodec_plugin.h).
// Construct one in main before any scan or conversion; its destructor stops
// libheif again. Throws ConversionError with libheif's message when libheif
// cannot start.
class HeifLibrary {
public:
    HeifLibrary();
    ~HeifLibrary();
    HeifLibrary(const HeifLibrary&) = delete;
    HeifLibrary& operator=(const HeifLibrary&) = delete;
};

}  // namespace conversion
