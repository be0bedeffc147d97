#pragma once

#include <filesystem>
#include <vector>

namespace bench {

// The least CPU time a batch needs: for each photo on the direct path, every
// coded item decoded by libavcodec on one thread, and its 4:2:0 planes
// encoded by libjpeg-turbo on one thread. Seconds, summed over `photos`;
// photos the direct path does not take are left out and counted in
// `left_out`. Throws std::runtime_error.
double batch_cpu_floor(const std::vector<std::filesystem::path>& photos, int& left_out);

}  // namespace bench
