#pragma once

#include <QString>
#include <QStringList>

namespace window {

// What the window shows for a run's list of photos and folders, in the
// source folder's place: "3 photos in /home/me/Pictures", "5 photos from 2
// folders", "The photos of 2 folders", "3 photos and the photos of 1 folder".
QString describe_run_list(const QStringList& paths);

}  // namespace window
