/*
 * Pairs libheif's start and stop with one object's lifetime and turns its error results into
 * exceptions.
 */
#include "conversion/heif/heif_library.h"

#include "conversion/hevc/avcodec_plugin.h"
#include "conversion/conversion_error.h"

namespace conversion {

HeifLibrary::HeifLibrary()
{
    heif::check(heif_init(nullptr));
    try {
        register_avcodec_decoder();
    } catch (...) {
        // The destructor does not run when the constructor throws, so heif_init is balanced here.
        heif_deinit();
        throw;
    }
}

HeifLibrary::~HeifLibrary()
{
    heif_deinit();
}

}  // namespace conversion

namespace conversion::heif {

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw ConversionError(error.message ? error.message : "unknown libheif error");
}

}  // namespace conversion::heif
