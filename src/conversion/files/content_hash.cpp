/*
 * Hashes the whole buffer in one XXH3 call and returns its two 64-bit halves.
 */
#include "conversion/files/content_hash.h"

#include <xxhash.h>

namespace conversion {

ContentHash content_hash(std::span<const std::uint8_t> bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    return {hash.low64, hash.high64};
}

}  // namespace conversion
