#pragma once

// UTF-8 and the UTF-16 of Windows' wide-character API.

#include <string>
#include <string_view>

namespace conversion::windows {

std::string utf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view utf8);

}  // namespace conversion::windows
