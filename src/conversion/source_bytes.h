#pragma once

#include "file_times.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace conversion {

// The whole content of the file at `path`, read in one pass. The file is
// closed again before this returns, on every path, so the caller may delete it
// as soon as it is done with the bytes. Throws ConversionError with the
// system's message when the file cannot be opened or read. `times`, when
// given, gets the file's dates as they were when it was opened (nothing when
// the system does not tell them).
std::vector<std::uint8_t> read_source_bytes(const std::filesystem::path& path,
                                            std::optional<FileTimes>* times = nullptr);

}  // namespace conversion
