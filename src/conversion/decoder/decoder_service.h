#pragma once

// The decoder process's side: reads a photo's structure and decodes its
// picture with the program's own readers, on the bytes it was handed, and
// hands the result back through shared memory.

#include <cstdint>
#include <span>

namespace conversion::decoder {

// Called with the source's bytes before they are read; for tests, which
// make the decoder fail in ways no real photo does on demand.
using BeforeOpen = void (*)(std::span<const std::uint8_t> bytes);

// Serves one photo on `socket` (see decoder_messages.h): opens it, then
// answers decode requests until the other end closes the socket. Returns the
// process's exit status. Throws std::bad_alloc where memory runs out.
int serve_decoder(int socket, BeforeOpen before_open = nullptr);

}  // namespace conversion::decoder
