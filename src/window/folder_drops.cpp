#include "window/folder_drops.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace window {

namespace {

// Watches one control's drag events; a child of it, so it goes with it.
class FolderDropFilter : public QObject {
public:
    FolderDropFilter(QWidget& target, std::function<void(const QString&)> on_folder)
        : QObject(&target), on_folder_(std::move(on_folder))
    {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            break;
        default:
            return false;
        }
        auto* drag = static_cast<QDropEvent*>(event);
        const QString folder = dropped_folder(*drag->mimeData());
        if (folder.isEmpty()) {
            // URLs that give no local folder (a web page, a remote share) are
            // refused rather than typed into an entry; plain text is left to
            // the control.
            if (drag->mimeData()->hasUrls()) {
                drag->ignore();
                return true;
            }
            return false;
        }
        // Copy: the file manager must not move or delete what was dragged.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        if (event->type() == QEvent::Drop) {
            on_folder_(folder);
        }
        return true;
    }

private:
    std::function<void(const QString&)> on_folder_;
};

}  // namespace

QString dropped_folder(const QMimeData& mime)
{
    for (const QUrl& url : mime.urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.isDir()) {
            return path;
        }
        if (info.exists()) {
            return info.absolutePath();
        }
    }
    return {};
}

void accept_folder_drops(QWidget& target, std::function<void(const QString&)> on_folder)
{
    target.setAcceptDrops(true);
    target.installEventFilter(new FolderDropFilter(target, std::move(on_folder)));
}

}  // namespace window
