/*
 * Keeps one process-wide pointer with no lock, so set it before other threads read it.
 */
#include "conversion/pixel_memory.h"

namespace conversion {

namespace {

PictureMemorySource memory_source = nullptr;

}  // namespace

void set_picture_memory_source(PictureMemorySource source)
{
    memory_source = source;
}

PictureMemorySource picture_memory_source()
{
    return memory_source;
}

}  // namespace conversion
