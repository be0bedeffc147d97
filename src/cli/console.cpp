#include "cli/console.h"

#include <cerrno>
#include <iterator>

#include "cli/printable.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

namespace {

std::error_code write_line(std::FILE* stream, const std::string& text)
{
    const std::string shown = printable(text) + '\n';
    errno = 0;
    if (std::fwrite(shown.data(), 1, shown.size(), stream) == shown.size() && std::fflush(stream) == 0)
        return {};
    // stdio keeps the write's errno; EIO should it have none.
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace

Console::Console(std::FILE* lines, std::FILE* messages, bool show_progress)
    : lines_(lines), messages_(messages), show_progress_(show_progress)
{}

std::error_code Console::line(const std::string& text)
{
    wipe_progress();
    return write_line(lines_, text);
}

void Console::message(const std::string& text)
{
    wipe_progress();
    // Where the messages cannot be written either, there is no one to tell.
    (void)write_line(messages_, text);
}

void Console::progress(std::size_t number, std::size_t total, std::uintmax_t bytes_done, std::uintmax_t bytes_total)
{
    if (!show_progress_)
        return;
    // Carriage return and "erase to the end of the line": the line is
    // rewritten where it stands.
    std::fprintf(messages_, "\r\x1b[KConverting %zu of %zu, %s of %s...", number, total,
                 readable_size(bytes_done).c_str(), readable_size(bytes_total).c_str());
    std::fflush(messages_);
    progress_shown_ = true;
}

void Console::wipe_progress()
{
    if (!progress_shown_)
        return;
    std::fputs("\r\x1b[K", messages_);
    std::fflush(messages_);
    progress_shown_ = false;
}

std::string readable_size(std::uintmax_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // 999.95 would print as 1000.0.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

bool is_terminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace cli
