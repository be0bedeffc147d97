/*
 * Converts between QString and the file system's types, with one branch per platform: wide strings
 * on Windows, QFile's encodeName and decodeName elsewhere, so that both directions agree on the
 * encoding.
 */
#include "window/paths.h"

#include <QFile>

namespace window {

std::filesystem::path to_path(const QString& text)
{
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString to_qstring(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

std::string to_path_text(const QString& text)
{
#ifdef _WIN32
    return text.toStdString();
#else
    return QFile::encodeName(text).toStdString();
#endif
}

}  // namespace window
