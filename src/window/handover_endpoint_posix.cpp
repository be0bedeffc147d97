// On POSIX systems the socket and its lock lie in the user's runtime folder
// ($XDG_RUNTIME_DIR, or the private folder Qt makes in its place), which no
// other user may enter: no one else can take the name first, listen in, or
// hand this user's window paths.

#include <QDir>
#include <QStandardPaths>

#include "window/handover_endpoint.h"

namespace window {

HandoverEndpoint handover_endpoint(const QString& channel)
{
    const QDir runtime(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    const QString base = runtime.filePath(QStringLiteral("heic-to-jpg-") + channel);
    return {base + QStringLiteral(".socket"), base + QStringLiteral(".lock")};
}

}  // namespace window
