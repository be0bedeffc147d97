/*
 * Holds the process-wide decode path in one atomic, so threads may set and read it without a lock.
 */
#include "conversion/heif/decode_path.h"

#include <atomic>

namespace conversion {

namespace {

std::atomic<DecodePath> chosen_path{DecodePath::fastest};

}  // namespace

void set_decode_path(DecodePath path)
{
    chosen_path.store(path);
}

DecodePath decode_path()
{
    return chosen_path.load();
}

}  // namespace conversion
