/*
 * Takes the user's abstract socket name as a launch lock, or learns who holds it. takeOnce binds
 * and listens on the address from addressOf; when the name is taken, it connects through connectTo
 * and asks peerUser (SO_PEERCRED) for the listener's user. take repeats takeOnce every 20 ms until
 * it holds the name, gets an error or learns the holder, or until `settle` runs out. Each call
 * opens and closes its own sockets, and nothing is shared between calls.
 */
#include "platform/UserLockName.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace quillby::user_lock_name {

namespace {
// How many launches may wait at once to learn who holds the name.
constexpr int kQueryBacklog = 16;
// While the name's holder is between binding and listening, or its queue is full.
constexpr std::chrono::milliseconds kRetry{20};
} // namespace

Address addressOf(const QByteArray &name)
{
    Address result;
    result.address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: a name in the abstract namespace, no file, gone with its last descriptor.
    const std::size_t size = std::min(static_cast<std::size_t>(name.size()), sizeof result.address.sun_path - 1);
    std::memcpy(result.address.sun_path + 1, name.constData(), size);
    // The length counts only the name's bytes, with no trailing zeros; for a 3-byte name it is 2 +
    // 1 + 3 = 6 on Linux. Names longer than sun_path less one byte are cut.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return result;
}

std::optional<uid_t> peerUser(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    // A short answer is treated like a failure, so an unfilled uid is never returned.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

Connection connectTo(const Address &name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return {-1, errno};
    }
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&name.address), name.length);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        return {-1, error};
    }
    return {fd, 0};
}

namespace {

// Who listens on the name, as the kernel tells the connecting side.
Holder holderOf(const Address &name)
{
    const Connection connection = connectTo(name);
    if (connection.fd < 0) {
        // ECONNREFUSED means the name is bound with no listener, or was freed meanwhile. Any other
        // error, such as a full queue, leaves the holder unknown.
        return connection.error == ECONNREFUSED ? Holder::nobody : Holder::unknown;
    }
    Holder holder = Holder::unknown;
    if (const std::optional<uid_t> user = peerUser(connection.fd)) {
        // Compared with the effective user id, the same one the kernel reports for the listener.
        holder = *user == ::geteuid() ? Holder::thisUser : Holder::anotherUser;
    }
    ::close(connection.fd);
    return holder;
}

} // namespace

Attempt takeOnce(const Address &name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return {-1, Holder::unknown, errno};
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&name.address), name.length) == 0) {
        if (::listen(fd, kQueryBacklog) == 0) {
            return {fd, Holder::nobody, 0};
        }
        const int error = errno;
        ::close(fd);
        return {-1, Holder::unknown, error};
    }
    const int error = errno;
    ::close(fd);
    // Only EADDRINUSE means someone holds the name; any other bind error is returned to the caller
    // as it is.
    if (error != EADDRINUSE) {
        return {-1, Holder::unknown, error};
    }
    return {-1, holderOf(name), 0};
}

Attempt take(const QByteArray &name, std::chrono::milliseconds settle)
{
    const Address address = addressOf(name);
    const auto deadline = std::chrono::steady_clock::now() + settle;
    for (;;) {
        const Attempt attempt = takeOnce(address);
        // Nobody and unknown may change within moments, so they are tried again.
        if (attempt.fd >= 0 || attempt.error != 0 || attempt.holder == Holder::thisUser ||
            attempt.holder == Holder::anotherUser) {
            return attempt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Past the deadline, the holder is unknown and there is no error.
            return {-1, Holder::unknown, 0};
        }
        std::this_thread::sleep_for(kRetry);
    }
}

} // namespace quillby::user_lock_name
