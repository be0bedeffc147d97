#include "heif_library.h"

#include "heif_handles.h"

namespace conversion {

HeifLibrary::HeifLibrary()
{
    heif::check(heif_init(nullptr));
}

HeifLibrary::~HeifLibrary()
{
    heif_deinit();
}

}  // namespace conversion
