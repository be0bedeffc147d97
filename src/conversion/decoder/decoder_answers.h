#pragma once

// What the program makes of a decoder's answers about one photo: an
// ImageReader whose metadata, sizes, pictures and rows are the decoder's,
// each checked against what the program asked, what the decoder declared
// and the program's own limits before anything is derived from it. A
// decoder that a photo took over may send any bytes: they fail that photo,
// and only that photo.

#include "conversion/decoder/decoder_conversation.h"
#include "conversion/image_reader.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

namespace conversion::decoder {

// Hands `bytes` to the decoder at the other end of `conversation` and reads
// its answers. Throws as the readers do, and as `conversation` does.
std::unique_ptr<ImageReader> read_through_decoder(std::unique_ptr<DecoderConversation> conversation,
                                                  std::vector<std::uint8_t> bytes, const std::stop_token& stop);

}  // namespace conversion::decoder
