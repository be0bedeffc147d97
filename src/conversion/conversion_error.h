#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace conversion
