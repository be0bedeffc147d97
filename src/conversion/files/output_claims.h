#pragma once

#include "conversion/files/file_identity.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace conversion {

// The JPEGs one run has written, by the identity of the files themselves, so
// that a second source whose JPEG name lands on one of them is not converted
// over it. Names are no guide: a.heic and a.HEIF give one name, and where the
// file system ignores case or Unicode normalisation (exFAT and FAT sticks,
// Windows and macOS disks) "Été.jpg", "été.jpg" and their NFD spellings may
// all be one file, by rules that differ from one file system to the next.
// So the question goes to the file system: what stands under this name now,
// and is it one of ours?
class OutputClaims {
public:
    // The source name the file now standing at `jpeg` was written from in
    // this run, or nothing when no file stands there or it is not one this
    // run wrote.
    std::optional<std::string> earlier_source_for(const std::filesystem::path& jpeg) const;

    // Records that `jpeg` was just written from the source named `source_name`.
    // Call it once the JPEG is in place and nothing more will change it.
    // Throws ConversionError with the system's message when the file cannot
    // be looked at: unrecorded, it could be converted over, so its source
    // must then be kept.
    void claim(const std::filesystem::path& jpeg, const std::string& source_name);

private:
    struct Claim {
        std::filesystem::path jpeg;
        FileIdentity identity;
        std::string source_name;
    };
    // By size: the one property that every file system reports alike for
    // every spelling of a name, so that each lookup compares with few claims.
    std::multimap<std::uint64_t, Claim> claims_;
};

}  // namespace conversion
