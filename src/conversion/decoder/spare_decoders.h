#pragma once

// Decoder processes started ahead of the photos that will need them, so that
// a run's first photos do not wait while a decoder starts (its sandbox and
// the dynamic linking of libheif and FFmpeg take about 0.1 s).

#include "conversion/decoder/decoder_process.h"

#include <cstddef>
#include <memory>

namespace conversion::decoder {

// Starts decoders with `settings` in the background until `count` of them
// wait for a photo; spares of other settings end. They are started from a
// thread that lives as long as the process, and end with it. Where one cannot
// start, none is waiting, and the photo that needed it starts its own (and
// fails with the reason).
void start_spare_decoders(const DecoderSettings& settings, std::size_t count);

// The same with the program's decoder and limits.
void start_spare_decoders(std::size_t count);

// A waiting decoder started with `settings` that still runs, or null. It may
// not have said yet that it is ready.
std::unique_ptr<DecoderProcess> take_spare_decoder(const DecoderSettings& settings);

// How many decoders wait, for the tests.
std::size_t spare_decoders_waiting();

}  // namespace conversion::decoder
