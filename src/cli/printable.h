#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` as it can go into one line of a terminal or a log that scripts read
// line by line: a file name may hold any byte but '/' and NUL, and a line
// break or an escape sequence in it must not start a line of its own or
// drive the terminal. Shown escaped, so that each form reads back to one
// text:
// - a backslash as \\ (on POSIX; on Windows, where no name holds one, it
//   separates a path's parts and stays as it is);
// - line feed, carriage return and tab as \n, \r, \t; the other C0 controls
//   and DEL as \x1b and the like;
// - the C1 controls (U+0080..U+009F) and Unicode's own line and paragraph
//   separators (U+2028, U+2029) as \u0085 and the like;
// - a byte that is no part of valid UTF-8 as \xff and the like (never below
//   \x80, so unlike an escaped control).
// Everything else, valid UTF-8 included, stays as it is.
std::string printable(std::string_view text);

}  // namespace cli
