#pragma once

// Where an expat parser stands in its input. expat 2.9 gives it in 64 bits and
// deprecates the older calls, which are all that 2.5 has.

#include <expat.h>

#include <cstdint>

namespace conversion {

inline std::int64_t byte_index(XML_Parser parser)
{
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 9)
    return XML_GetCurrentByteIndex64(parser);
#else
    return XML_GetCurrentByteIndex(parser);
#endif
}

inline std::int64_t byte_count(XML_Parser parser)
{
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 9)
    return XML_GetCurrentByteCount64(parser);
#else
    return XML_GetCurrentByteCount(parser);
#endif
}

}  // namespace conversion
