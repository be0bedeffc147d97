#pragma once

#include <string>
#include <vector>

namespace cli {

// The program's arguments as the paths' own text: on POSIX the bytes main
// was given; on Windows the command line's UTF-16 as UTF-8, since main's
// narrow argv holds only what the ANSI code page can.
std::vector<std::string> utf8_arguments(int argc, char* argv[]);

}  // namespace cli
