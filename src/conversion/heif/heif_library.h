#pragma once

// libheif for this program: starting it once per process, owning wrappers for
// its C handles, and the translation of its errors.

#include <libheif/heif.h>

#include <memory>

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

namespace conversion::heif {

struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct DecodingOptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<const heif_image_handle, HandleDeleter>;
using DecodedImage = std::unique_ptr<const heif_image, ImageDeleter>;
using DecodingOptions = std::unique_ptr<heif_decoding_options, DecodingOptionsDeleter>;
using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxDeleter>;

// Throws ConversionError with libheif's own message when `error` is not heif_error_Ok.
// The message is copied at once: libheif keeps it in a buffer owned by the context.
void check(const heif_error& error);

}  // namespace conversion::heif
