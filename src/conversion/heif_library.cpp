/*
 * Ties libheif's start and stop to the lifetime of one object.
 */
#include "heif_library.h"

#include "avcodec_plugin.h"
#include "heif_handles.h"

namespace conversion {

HeifLibrary::HeifLibrary()
{
    heif::check(heif_init(nullptr));
    try {
        register_avcodec_decoder();
    } catch (...) {
        // A constructor that throws gets no destructor call, so libheif is stopped here.
        heif_deinit();
        throw;
    }
}

HeifLibrary::~HeifLibrary()
{
    heif_deinit();
}

}  // namespace conversion
