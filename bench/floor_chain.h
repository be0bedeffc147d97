#pragma once

#include <filesystem>

namespace bench {

// libheif's default for heif_context_set_max_decoding_threads: leave it unset.
inline constexpr int LIBHEIF_DEFAULT_THREADS = -1;

// The least a conversion can do: libheif decodes the primary image to 8-bit
// interleaved RGB, libjpeg-turbo encodes it at `quality`, and the stream goes
// to `destination` through stdio. No metadata, no temporary file, no fsync.
// Throws std::runtime_error.
void floor_convert(const std::filesystem::path& source, const std::filesystem::path& destination, int quality,
                   int decoding_threads = LIBHEIF_DEFAULT_THREADS);

}  // namespace bench
