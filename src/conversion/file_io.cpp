/*
 * Words file-system failures and opens files by path. The int form of system_message wraps its
 * number in an error_code and passes it to the other form, which takes the path's text from
 * utf8_path.
 */
#include "file_io.h"

namespace conversion {

std::string system_message(std::string_view action, const std::filesystem::path& path, const std::error_code& error)
{
    std::string message(action);
    message += " '";
    message += utf8_path(path);
    message += "': ";
    // An error_code of 0 holds no cause, so it must not print a text that reads like success.
    message += error ? error.message() : "unknown error";
    return message;
}

std::string system_message(std::string_view action, const std::filesystem::path& path, int error_number)
{
    return system_message(action, path, std::error_code(error_number, std::generic_category()));
}

std::string utf8_path(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace conversion
