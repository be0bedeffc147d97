/*
 * Sums up a run's paths in one phrase: it counts the folders, gathers the distinct parent folders
 * of everything else, and picks the wording from those two results.
 */
#include "window/run_list.h"

#include <QDir>
#include <QFileInfo>

namespace window {

namespace {

QString count_of(qsizetype count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

}  // namespace

QString describe_run_list(const QStringList& paths)
{
    qsizetype folders = 0;
    QStringList photo_folders;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A path that does not exist is no folder either, so it counts as a photo.
        if (info.isDir()) {
            ++folders;
        } else if (!photo_folders.contains(info.absolutePath())) {
            photo_folders << info.absolutePath();
        }
    }
    const qsizetype photos = paths.size() - folders;
    if (folders == 0) {
        // An empty list has no parent folder and reads "0 photos from 0 folders".
        if (photo_folders.size() == 1)
            return count_of(photos, "photo", "photos") + QStringLiteral(" in ") +
                   QDir::toNativeSeparators(photo_folders.front());
        return count_of(photos, "photo", "photos") + QStringLiteral(" from ") +
               count_of(photo_folders.size(), "folder", "folders");
    }
    const QString of_folders = QStringLiteral("the photos of ") + count_of(folders, "folder", "folders");
    // With no photos before it the phrase opens the text, so its first letter is raised.
    if (photos == 0)
        return of_folders.front().toUpper() + of_folders.mid(1);
    return count_of(photos, "photo", "photos") + QStringLiteral(" and ") + of_folders;
}

}  // namespace window
