#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace conversion {

// Remembers which source file each JPEG name of one run was written from, so
// that a second source mapping to the same name (a.heic and a.HEIF; a.heic
// and A.heic on a case-insensitive file system) is not converted over the
// first one's JPEG.
class OutputClaims {
public:
    explicit OutputClaims(std::filesystem::path output_folder);

    // The name of the earlier source whose JPEG `src_path` would overwrite,
    // or nothing when the JPEG name is free in this run. Asks the file system
    // only when two names differ in letter case alone.
    std::optional<std::string> earlier_source_for(const std::filesystem::path& src_path) const;

    // Records that the JPEG of `src_path` now stands in the output folder.
    void claim(const std::filesystem::path& src_path);

private:
    std::filesystem::path output_folder_;
    // ASCII-folded JPEG name -> (JPEG name, source name)
    std::multimap<std::string, std::pair<std::filesystem::path, std::string>> claims_;
};

}  // namespace conversion
