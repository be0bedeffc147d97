#include "file_io.h"


namespace conversion {

std::string system_message(std::string_view action, const std::filesystem::path& path, const std::error_code& error)
{
    std::string message(action);
    message += " '";
    const auto name = path.u8string();
    message.append(reinterpret_cast<const char*>(name.data()), name.size());
    message += "': ";
    message += error ? error.message() : "unknown error";
    return message;
}

std::string system_message(std::string_view action, const std::filesystem::path& path, int error_number)
{
    return system_message(action, path, std::error_code(error_number, std::generic_category()));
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
