#pragma once

#include <chrono>
#include <functional>

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "window/handover_endpoint.h"

namespace window {

// Makes the starts of one selection one window. Some file managers start
// the program once per selected file (Windows' Explorer does for a verb of
// its context menu); the first of those starts becomes the window and
// gathers paths, and each later one, within a short quiet time, hands its
// paths to it and ends. Every hand-over is answered: a start whose paths
// were not taken, because the gathering had just ended, makes its own
// window, so that no path is lost. UI thread only.
class PathHandover {
public:
    enum class Outcome {
        // A window took the paths: this start ends here.
        handed_over,
        // This start is the window, and takes others' paths until
        // `quiet` passes without one.
        gathering,
        // No window took them and none could be set up to gather (the lock
        // or the server could not be had): this start is a window alone.
        alone,
    };

    struct Events {
        // Paths handed over by a later start, as it gave them (absolute).
        std::function<void(const QStringList& paths)> paths_arrived;
        // The gathering is over: no more paths come.
        std::function<void()> gathering_ended;
    };

    explicit PathHandover(Events events, std::chrono::milliseconds quiet = std::chrono::milliseconds(1000));
    PathHandover(const PathHandover&) = delete;
    PathHandover& operator=(const PathHandover&) = delete;

    // Hands `paths` to the window gathering at `endpoint`, or becomes it.
    // The quiet time starts once the event loop runs, so that a slow start
    // of the window itself turns no one away.
    Outcome start(const HandoverEndpoint& endpoint, const QStringList& paths);

    // Stops gathering now (as the quiet time's end does).
    void end_gathering();

private:
    void take_connection();

    Events events_;
    std::chrono::milliseconds quiet_;
    QLocalServer server_;
    QTimer quiet_timer_;
    bool gathering_ = false;
};

// `paths` as absolute paths of this process's working folder: a window that
// takes them has a folder of its own.
QStringList absolute_paths(const QStringList& paths);

}  // namespace window
