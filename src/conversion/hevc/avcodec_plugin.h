#pragma once

namespace conversion {

// The name libheif knows the libavcodec decoder by (heif_decoding_options'
// decoder_id); libde265 stays available as "libde265".
inline constexpr const char* AVCODEC_DECODER_ID = "avcodec";

// Registers a libheif decoder plugin that decodes HEVC through libavcodec,
// ranked above libde265, so that every HEVC image libheif decodes goes
// through it. It decodes a picture on one thread and fails at once, with
// "conversion stopped", once the scope's stop was requested. Call once, after
// heif_init. Throws ConversionError with libheif's message.
void register_avcodec_decoder();

}  // namespace conversion
