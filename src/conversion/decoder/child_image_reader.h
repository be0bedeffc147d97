#pragma once

// The ImageReader the program uses: the reading and decoding happen in a
// decoder process (decoder_service.h), and the picture comes back in shared
// memory. Whatever the decoder does (crash, run out of memory, hang), this
// process goes on: the file fails with a message that says what happened.

#include "conversion/decoder/decoder_process.h"
#include "conversion/image_reader.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

namespace conversion::decoder {

// The messages of a decoder's end, each a file's failure.
std::string crashed_message(int signal);
std::string out_of_memory_message(std::size_t memory_bytes);
std::string too_slow_message(std::chrono::milliseconds limit);

// Opens `bytes` in a new decoder process. Throws as the readers do, with
// the messages above where the decoder ends, and ConversionStopped once
// `stop` is requested (the decoder is then killed at once).
std::unique_ptr<ImageReader> open_reader_in_child(std::vector<std::uint8_t> bytes, const std::stop_token& stop,
                                                  const DecoderSettings& settings);

// The same with the program's decoder and limits.
std::unique_ptr<ImageReader> open_reader_in_decoder(std::vector<std::uint8_t> bytes, const std::stop_token& stop);

}  // namespace conversion::decoder
