#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

namespace cli {

// What the command line prints: the run's lines on one stream (stdout), its
// messages and its progress on another (stderr). The progress line is
// redrawn in place, so it is shown only where the second stream is a
// terminal; a line or message first wipes it. Every line and message is
// printed as printable() shows it: whatever names it holds, it stays one
// line.
class Console {
public:
    Console(std::FILE* lines, std::FILE* messages, bool show_progress);

    // One line of the run's output (a file's line, a line of the summary),
    // flushed. Returns the system's error when it could not be written: a
    // script that reads the lines has gone, or the disk is full, and the run
    // must not go on without its report.
    [[nodiscard]] std::error_code line(const std::string& text);
    // One message for the user, flushed.
    void message(const std::string& text);
    // "Converting {number} of {total}, {bytes_done} of {bytes_total}..." in
    // place of the previous progress; the bytes are those of the photos
    // finished before this one.
    void progress(std::size_t number, std::size_t total, std::uintmax_t bytes_done, std::uintmax_t bytes_total);

private:
    void wipe_progress();

    std::FILE* lines_;
    std::FILE* messages_;
    bool show_progress_;
    bool progress_shown_ = false;
};

// A size as people read it: "512 B", "3.4 MB", "1.2 GB" (powers of 1000).
std::string readable_size(std::uintmax_t bytes);

// True when `stream` is a terminal.
bool is_terminal(std::FILE* stream);

}  // namespace cli
