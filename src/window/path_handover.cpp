#include "window/path_handover.h"

#include <filesystem>
#include <system_error>

#include <QDataStream>
#include <QLocalSocket>
#include <QLockFile>

#include "window/paths.h"

namespace window {

namespace {

// Every hand-over starts with this, so that a stray client of the same name
// is told apart; the paths follow as a QStringList.
constexpr quint32 handover_magic = 0x48544A31;  // "HTJ1"
constexpr char taken = 'Y';
constexpr char refused = 'N';
// A hand-over holds file paths: far less than this.
constexpr qint64 largest_handover = 64 * 1024 * 1024;
constexpr int connect_timeout_ms = 2000;
// The window answers from its event loop, which may still be busy starting.
constexpr int answer_timeout_ms = 15000;
constexpr int lock_timeout_ms = 10000;

// Sends `paths` to a server at `name`; true once it has said it took them.
bool send_paths(const QString& name, const QStringList& paths)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connect_timeout_ms))
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << handover_magic << paths;
    socket.write(message);
    if (!socket.waitForBytesWritten(answer_timeout_ms))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(answer_timeout_ms))
            return false;
    }
    char answer = refused;
    socket.getChar(&answer);
    return answer == taken;
}

}  // namespace

PathHandover::PathHandover(Events events, std::chrono::milliseconds quiet) : events_(std::move(events)), quiet_(quiet)
{
    quiet_timer_.setSingleShot(true);
    QObject::connect(&quiet_timer_, &QTimer::timeout, &server_, [this] { end_gathering(); });
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { take_connection(); });
}

PathHandover::Outcome PathHandover::start(const HandoverEndpoint& endpoint, const QStringList& paths)
{
    // One start at a time decides: without the lock, two starts could both
    // find no window and both set one up.
    QLockFile lock(endpoint.lock_path);
    if (!lock.tryLock(lock_timeout_ms))
        return Outcome::alone;
    // Tried twice: a window whose gathering ended between the connection
    // and the answer has gone from the name by the second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (send_paths(endpoint.server_name, paths))
            return Outcome::handed_over;
    }
    // A socket file left by a start that died would keep the name taken.
    QLocalServer::removeServer(endpoint.server_name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(endpoint.server_name))
        return Outcome::alone;
    gathering_ = true;
    QTimer::singleShot(0, &server_, [this] {
        if (gathering_)
            quiet_timer_.start(quiet_);
    });
    return Outcome::gathering;
}

void PathHandover::end_gathering()
{
    if (!gathering_)
        return;
    gathering_ = false;
    quiet_timer_.stop();
    // Frees the name: a start from now on makes its own window. Connections
    // already taken are still answered, with a refusal.
    server_.close();
    if (events_.gathering_ended)
        events_.gathering_ended();
}

void PathHandover::take_connection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (socket->bytesAvailable() > largest_handover) {
                socket->abort();
                return;
            }
            QDataStream in(socket);
            in.startTransaction();
            quint32 magic = 0;
            QStringList paths;
            in >> magic >> paths;
            if (!in.commitTransaction())
                return;  // the rest is on its way
            const bool take = gathering_ && magic == handover_magic;
            socket->putChar(take ? taken : refused);
            socket->flush();
            socket->disconnectFromServer();
            if (!take)
                return;
            quiet_timer_.start(quiet_);
            if (events_.paths_arrived)
                events_.paths_arrived(paths);
        });
    }
}

QStringList absolute_paths(const QStringList& paths)
{
    QStringList absolute;
    absolute.reserve(paths.size());
    for (const QString& path : paths) {
        std::error_code error;
        const std::filesystem::path made = std::filesystem::absolute(to_path(path), error);
        // Without a working folder the path goes as given, and its window
        // says it cannot find it.
        absolute << (error ? path : to_qstring(made));
    }
    return absolute;
}

}  // namespace window
