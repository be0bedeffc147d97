/*
 * Computes the 128-bit XXH3 hash of bytes, in one call or through a state fed piece by piece; both
 * ways use the unseeded variant, so equal bytes give equal results.
 */
#include "conversion/files/content_hash.h"

#include <new>

#include <xxhash.h>

namespace conversion {

ContentHash content_hash(std::span<const std::uint8_t> bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    return {hash.low64, hash.high64};
}

void ContentHasher::FreeState::operator()(XXH3_state_s* state) const
{
    XXH3_freeState(state);
}

ContentHasher::ContentHasher() : state_(XXH3_createState())
{
    if (!state_)
        throw std::bad_alloc();
    // A new state must be reset before its first update.
    XXH3_128bits_reset(state_.get());
}

void ContentHasher::add(std::span<const std::uint8_t> bytes)
{
    XXH3_128bits_update(state_.get(), bytes.data(), bytes.size());
}

ContentHash ContentHasher::result() const
{
    const XXH128_hash_t hash = XXH3_128bits_digest(state_.get());
    return {hash.low64, hash.high64};
}

}  // namespace conversion
