#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace quillby::user_lock_name {

// The user's launch lock in the abstract socket namespace: a name that every launch of the user
// reaches, held by binding and listening on it. Anyone on the machine may bind or connect to an
// abstract name, so who holds it is asked of the kernel (SO_PEERCRED).

struct Address {
    sockaddr_un address {};
    socklen_t length = 0;
};

Address addressOf(const QByteArray &name);

// The user of the process at the other end of a connected Unix socket, as the kernel tells it:
// for the connecting side the listener's, for the listening side the one that connected.
std::optional<uid_t> peerUser(int fd);

struct Connection {
    int fd = -1;     // connected to the name's listener
    int error = 0;   // otherwise errno: ECONNREFUSED when nobody listens, EAGAIN when its queue is full
};

// A connection to the listener on the name, close-on-exec and non-blocking.
Connection connectTo(const Address &name);

enum class Holder {
    nobody,        // the name is free, or bound without listening
    thisUser,
    anotherUser,
    unknown,       // its queue is full, or the kernel did not say
};

struct Attempt {
    int fd = -1;                     // listening on the name: this launch holds it
    Holder holder = Holder::nobody;  // otherwise, who holds it
    int error = 0;                   // errno when the name could not be tried at all
};

// Binds and listens on the name once; when it is taken, says who listens on it.
Attempt takeOnce(const Address &name);

// Binds and listens on the name, or finds out who does. A name bound without a listener (its
// holder between the two calls, or gone meanwhile) or whose queue is full is tried again for
// at most `settle`; after that the holder is unknown. Nobody can keep a launch waiting longer.
Attempt take(const QByteArray &name, std::chrono::milliseconds settle);

} // namespace quillby::user_lock_name
