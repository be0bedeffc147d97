/*
 * Picks benchmark photos by filtering the tab-separated rows of a manifest on kind and pixel
 * count, keeping the manifest's order.
 */
#include "sample_photos.h"

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

namespace fs = std::filesystem;

std::vector<fs::path> twelve_megapixel_samples(const fs::path& folder)
{
    std::vector<fs::path> photos;
    std::ifstream manifest(folder / "MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);  // the header: file, sha256, bytes, width, height, ...
    while (std::getline(manifest, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        // The kind sits in the fifteenth column, so shorter rows are skipped before indexing.
        // Empty dimensions are skipped too, since std::stod throws on them.
        if (cells.size() < 15 || cells[14] != "photo" || cells[3].empty() || cells[4].empty())
            continue;
        const double pixels = std::stod(cells[3]) * std::stod(cells[4]);
        if (pixels >= 11e6 && pixels <= 13e6)
            photos.push_back(folder / cells[0]);
    }
    return photos;
}

}  // namespace bench
