#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace conversion {

// The whole content of the file at `path`, read in one pass. The file is
// closed again before this returns, on every path, so the caller may delete it
// as soon as it is done with the bytes. Throws ConversionError with the
// system's message when the file cannot be opened or read.
std::vector<std::uint8_t> read_source_bytes(const std::filesystem::path& path);

}  // namespace conversion
