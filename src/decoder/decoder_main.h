#pragma once

// The decoder process's start, shared by the program's decoder and the
// tests' one, which adds faults before it opens a photo.

#include "conversion/decoder/decoder_service.h"

namespace decoder {

// Reads the arguments ("--parent PID --memory BYTES", or "--check"), sets
// the process's limits, starts libheif and serves one photo on descriptor 3.
int decoder_main(int argc, char** argv, conversion::decoder::BeforeOpen before_open = nullptr);

}  // namespace decoder
