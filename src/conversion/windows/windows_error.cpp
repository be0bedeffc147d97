/*
 * Wraps Windows error numbers in a std::error_category of their own, so that they carry the
 * system's text as UTF-8 and can be compared with portable std::errc values. last_error() passes
 * the thread's number to windows_error(), which pairs it with the one shared category object.
 */
#include "conversion/windows/windows_error.h"

#include "conversion/windows/wide_text.h"

#include <string>
#include <windows.h>

namespace conversion::windows {

namespace {

class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override
    {
        wchar_t* text = nullptr;
        // The system allocates the text and stores its address in the pointer, hence the cast and
        // the LocalFree below. Inserts such as %1 stay as they are, since there are no arguments
        // to fill them.
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (length == 0 || !text)
            return "Windows error " + std::to_string(static_cast<unsigned long>(code));
        std::wstring wide(text, length);
        ::LocalFree(text);
        while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
            wide.pop_back();
        return utf8_from_wide(wide);
    }

    // The C runtime's errno values for the errors a caller may test for.
    std::error_condition default_error_condition(int code) const noexcept override
    {
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::errc::no_such_file_or_directory;
        case ERROR_ACCESS_DENIED:
            return std::errc::permission_denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::errc::device_or_resource_busy;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::errc::file_exists;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::errc::not_enough_memory;
        default:
            // Other codes keep their number in this category and equal no std::errc value.
            return {code, *this};
        }
    }
};

}  // namespace

const std::error_category& windows_category()
{
    // Categories are compared by address, so every code must refer to this single object.
    static const WindowsCategory category;
    return category;
}

std::error_code last_error()
{
    return windows_error(::GetLastError());
}

std::error_code windows_error(unsigned long code)
{
    // Codes above the range of int turn negative here; message() casts them back, so 0x80070005 is
    // looked up unchanged.
    return {static_cast<int>(code), windows_category()};
}

}  // namespace conversion::windows
