#pragma once

#include <filesystem>
#include <vector>

namespace bench {

// The 12 MP photos (11 to 13 MP) of the samples' MANIFEST.tsv in `folder`;
// none where it has no manifest.
std::vector<std::filesystem::path> twelve_megapixel_samples(const std::filesystem::path& folder);

}  // namespace bench
