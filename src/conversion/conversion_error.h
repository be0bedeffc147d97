#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace conversion {

// Every failure of the conversion core is one of these. what() carries the
// failing library's or system's own message, so the caller can show it as is.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A conversion abandoned because its caller asked it to stop; nothing of it
// is left behind.
class ConversionStopped : public ConversionError {
public:
    ConversionStopped() : ConversionError("conversion stopped") {}
};

// What every message about damaged image data starts with.
inline constexpr std::string_view DAMAGED_IMAGE_DATA = "the photo's image data is damaged: ";

// The photo's coded image data is damaged: the decoder found errors in it.
// This is final: no other way of decoding gives back the picture as it was
// taken, so nothing tries one.
class DamagedImageData : public ConversionError {
public:
    // `decoder_words`: what the decoder said of the damage.
    explicit DamagedImageData(std::string_view decoder_words)
        : ConversionError(std::string(DAMAGED_IMAGE_DATA).append(decoder_words))
    {}
};

// Throws DamagedImageData where `message` carries one's message, as it comes
// back through libheif from the decoder plugin with libheif's words in front.
inline void throw_if_damaged(std::string_view message)
{
    const auto at = message.find(DAMAGED_IMAGE_DATA);
    if (at != std::string_view::npos)
        throw DamagedImageData(message.substr(at + DAMAGED_IMAGE_DATA.size()));
}

}  // namespace conversion
