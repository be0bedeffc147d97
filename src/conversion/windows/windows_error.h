#pragma once

// Windows' own error codes (GetLastError) as std::error_code, whose message()
// is the system's text for them. MinGW's std::system_category gives C
// runtime texts for these numbers, which name other errors.

#include <system_error>

namespace conversion::windows {

const std::error_category& windows_category();

// The calling thread's last error (GetLastError), or the one given.
std::error_code last_error();
std::error_code windows_error(unsigned long code);

}  // namespace conversion::windows
