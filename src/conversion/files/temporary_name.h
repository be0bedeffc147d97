#pragma once

#include <string>
#include <string_view>

namespace conversion {

// ".hj", 8 random hex digits and `ending` (".tmp"): a name no other file in
// the folder has, of a fixed short length whatever the file it stands for is
// called, so that it fits wherever that file's name fits. The leading dot
// hides it, and the ending keeps it out of any photo viewer.
std::string temporary_name(std::string_view ending);

}  // namespace conversion
