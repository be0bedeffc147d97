#pragma once

#include <cstddef>

namespace conversion {

// The threads one photo's tiles decode on: the direct path's tile decoders
// and libheif's for a grid. Each holds a libavcodec decoder of its own (about
// 2 MB for a 512x512 tile), so a run with many photos in flight shares the
// cores out among them rather than giving each photo a thread a core.
// In the decoder process the program says it with each photo.

// The run's photos in flight, `photos`, on `cores`: the cores shared out two
// threads a core, at least four a photo (so that no core waits while a thread
// copies its tile into place, and other busy processes do not starve the
// conversion), at most one a core.
int tile_threads_for(unsigned cores, std::size_t photos);

// The threads now: those set, or one per core the process may use, at least
// four.
int tile_threads();

// What a run sets (0: the default above). Not for the threads of a photo
// being decoded.
void set_tile_threads(int threads);

// What was set, 0 where nothing was: what the program hands the decoder.
int tile_threads_set();

}  // namespace conversion
