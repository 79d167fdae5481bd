/*
 * Serves from one background thread that polls the listening socket and every open connection in
 * 20 ms rounds. Bytes from each connection pile up in its buffer until completeRequest finds a
 * whole request. The counters received_ and answered_ are written by that thread under mutex_ and
 * read under it by received and answered. The destructor sets stopping_ and joins the thread
 * before closing the listener.
 */
#include "fakes/KeepAliveRefusingServer.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillby::test {

namespace {

// fd becomes -1 once closed, and such entries are dropped at the end of the round. requests counts
// whole requests read on this connection.
struct Connection {
    int fd = -1;
    std::string buffer;
    int requests = 0;
};

// The length of the first complete request in `buffer` (header and declared body), or 0.
std::size_t completeRequest(const std::string &buffer, std::string &path, std::string &body)
{
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        return 0;
    }
    // Header lines are scanned from after the request line; without Content-Length the body is
    // taken as empty.
    std::size_t length = 0;
    for (std::size_t line = buffer.find("\r\n") + 2; line < end;) {
        const std::size_t next = buffer.find("\r\n", line);
        const std::string header = buffer.substr(line, next - line);
        if (strncasecmp(header.c_str(), "Content-Length:", 15) == 0) {
            length = std::strtoul(header.c_str() + 15, nullptr, 10);
        }
        line = next + 2;
    }
    // Example: with headers ending at offset 60 (end + 4 = 64) and Content-Length: 10, the request
    // needs 74 bytes. With fewer it returns 0 and waits for more.
    if (buffer.size() < end + 4 + length) {
        return 0;
    }
    const std::size_t pathStart = buffer.find(' ') + 1;
    path = buffer.substr(pathStart, buffer.find(' ', pathStart) - pathStart);
    // The query is cut off, so "GET /v1/x?a=1 HTTP/1.1" gives "/v1/x".
    path = path.substr(0, path.find('?'));
    body = buffer.substr(end + 4, length);
    return end + 4 + length;
}

void sendAll(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. On an
        // error or a zero-byte send the rest is dropped.
        const ssize_t size = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (size <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(size);
    }
}

} // namespace

KeepAliveRefusingServer::KeepAliveRefusingServer(Mode mode, Answer answer) : mode_(mode), answer_(std::move(answer))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr *>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        throw std::runtime_error("fake server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once listener_ and port_ are set, since serve reads them from the other
    // thread.
    thread_ = std::thread([this] { serve(); });
}

KeepAliveRefusingServer::~KeepAliveRefusingServer()
{
    // serve tests stopping_ at least once per 20 ms poll, so join returns after about one round.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string KeepAliveRefusingServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

int KeepAliveRefusingServer::received(const std::string &path) const
{
    std::lock_guard lock(mutex_);
    const auto found = received_.find(path);
    return found == received_.end() ? 0 : found->second;
}

int KeepAliveRefusingServer::answered(const std::string &path) const
{
    std::lock_guard lock(mutex_);
    const auto found = answered_.find(path);
    return found == answered_.end() ? 0 : found->second;
}

void KeepAliveRefusingServer::serve()
{
    std::vector<Connection> open;
    while (!stopping_) {
        std::vector<pollfd> ready{{listener_, POLLIN, 0}};
        for (const Connection &connection : open) {
            ready.push_back({connection.fd, POLLIN, 0});
        }
        // Slot 0 is the listener and slot i is open[i - 1]. A connection accepted this round is
        // appended after ready was built, so it is first polled next round. Erasing only at the
        // end keeps the slots aligned.
        if (::poll(ready.data(), ready.size(), 20) <= 0) {
            continue;
        }
        if (ready[0].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ++connections_;
                if (mode_ == Mode::resetEveryConnection) {
                    // Linger on with a zero time-out makes close send a reset instead of an
                    // orderly shutdown. connections_ counts accepted connections in both modes.
                    const linger reset{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    ::close(fd);
                } else {
                    open.push_back({fd, {}, 0});
                }
            }
        }
        for (std::size_t i = 1; i < ready.size(); ++i) {
            // POLLHUP and POLLERR are handled too, so recv returns 0 or an error and the
            // connection is closed.
            if (!(ready[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            Connection &connection = open[i - 1];
            char chunk[16384];
            const ssize_t size = ::recv(connection.fd, chunk, sizeof chunk, 0);
            if (size <= 0) {
                ::close(connection.fd);
                connection.fd = -1;
                continue;
            }
            connection.buffer.append(chunk, static_cast<std::size_t>(size));
            std::string path;
            std::string body;
            while (connection.fd >= 0) {
                const std::size_t length = completeRequest(connection.buffer, path, body);
                if (length == 0) {
                    break;
                }
                connection.buffer.erase(0, length);
                std::lock_guard lock(mutex_);
                ++received_[path];
                // The first request is counted and answered. Any later one is only counted, then
                // the connection closes with the rest of its buffer unread. Two requests for /a on
                // one connection thus give received 2 and answered 1.
                if (connection.requests++ > 0) {
                    ::close(connection.fd);
                    connection.fd = -1;
                    break;
                }
                ++answered_[path];
                const auto [status, content] = answer_ ? answer_(path, body) : std::pair<int, std::string>{404, ""};
                // There is no "Connection: close" header, so the client keeps the connection for
                // its next request. Without an answer function the reply is 404 with an empty
                // body.
                sendAll(connection.fd, "HTTP/1.1 " + std::to_string(status) +
                                           " Reply\r\nContent-Type: application/json\r\nContent-Length: " +
                                           std::to_string(content.size()) + "\r\n\r\n" + content);
            }
        }
        // Closed connections leave the list only here, after every slot of this round was handled.
        std::erase_if(open, [](const Connection &connection) { return connection.fd < 0; });
    }
    for (const Connection &connection : open) {
        ::close(connection.fd);
    }
}

} // namespace quillby::test
