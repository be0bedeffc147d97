#pragma once

#include <string>

namespace bench {

// An HEVC decoder plugin for libheif that runs libde265 with `worker_threads`
// background threads; libheif 1.15's own plugin always starts exactly one and
// offers no setting for it. Registered with a higher priority than the built-in
// one, it serves every later decode in the process. Returns false with a note
// in `why` when libheif refuses it.
// With 2 workers it gave the same RGB pixels as libheif's own plugin on every
// sample of ../shared/samples that decodes.
bool register_de265_plugin(int worker_threads, std::string& why);
// Changes the count for the decoders started from now on.
void set_de265_worker_threads(int worker_threads);

// What the HEVC streams decoded so far declared in their picture parameter
// sets: the only places where libde265 can split a picture's decoding between
// threads are tiles and wavefront (WPP) rows, besides the in-loop filters.
struct StreamTraits {
    int pictures = 0;
    int with_tiles = 0;
    int with_wpp = 0;
    int slices = 0;
};
StreamTraits de265_stream_traits();
void reset_de265_stream_traits();

}  // namespace bench
