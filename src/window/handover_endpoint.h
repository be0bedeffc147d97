#pragma once

#include <QString>

namespace window {

// Where the starts of one kind (`channel`: "open" or "convert") meet: the
// local server's name, which only this user can reach, and the lock file
// that lets one start at a time decide whether to serve or to hand over.
struct HandoverEndpoint {
    QString server_name;
    QString lock_path;
};

// This user's endpoint for `channel`, on this platform.
HandoverEndpoint handover_endpoint(const QString& channel);

}  // namespace window
