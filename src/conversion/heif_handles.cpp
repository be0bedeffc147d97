/*
 * Turns libheif's error codes into exceptions, with a stock text for a null message.
 */
#include "heif_handles.h"

#include "conversion_error.h"

namespace conversion::heif {

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw ConversionError(error.message ? error.message : "unknown libheif error");
}

}  // namespace conversion::heif
