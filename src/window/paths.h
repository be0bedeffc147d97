#pragma once

#include <filesystem>
#include <string>

#include <QString>

namespace window {

// Between the window's texts and the file system's paths, without losing any
// character: the platform's own file-name encoding on POSIX, UTF-16 on Windows.
std::filesystem::path to_path(const QString& text);
QString to_qstring(const std::filesystem::path& path);

// The text as conversion::path_from_text takes it: the file-name encoding's
// bytes on POSIX, UTF-8 on Windows.
std::string to_path_text(const QString& text);

}  // namespace window
