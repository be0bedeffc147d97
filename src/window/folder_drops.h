#pragma once

#include <functional>

#include <QString>

class QMimeData;
class QWidget;

namespace window {

// The folder that a drag from a file manager carries, as a local path (never
// a file:// URL): the first local URL that names a folder gives that folder,
// one that names a file gives the file's folder. Empty when the drag carries
// neither (only text, a remote URL, or a path that is not there).
QString dropped_folder(const QMimeData& mime);

// Makes `target` take such drags: the pointer shows that a drop is welcome,
// and a drop hands the folder to `on_folder`. A drag of URLs that gives no
// folder is refused; plain text, such as a path dragged from an editor, is
// left to the control's own handling.
void accept_folder_drops(QWidget& target, std::function<void(const QString& folder)> on_folder);

}  // namespace window
