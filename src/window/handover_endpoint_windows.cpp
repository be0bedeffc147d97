// On Windows the server is a named pipe, whose names all sessions share: the
// name carries the user's name and session, and the pipe admits this user
// alone (QLocalServer::UserAccessOption). The lock lies in the user's own
// temporary folder.

#include <windows.h>

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

#include "window/handover_endpoint.h"

namespace window {

HandoverEndpoint handover_endpoint(const QString& channel)
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    // The temporary folder's path tells users apart, whatever their names hold.
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString user =
        QString::fromLatin1(QCryptographicHash::hash(temp.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString name = QStringLiteral("heic-to-jpg-%1-%2-%3").arg(channel, user).arg(session);
    return {name, QDir(temp).filePath(name + QStringLiteral(".lock"))};
}

}  // namespace window
