#pragma once

#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quillby::test {

// A harsh loopback HTTP/1.1 server on raw sockets (cpp-httplib cannot drop a connection under a
// request). In `closeAllButFirst` it answers only the first request on each connection, with the
// status and body `answer` gives for its path (without the query), and keeps the connection open; a later request on
// the same connection is read whole and the connection closed without a word. In
// `resetEveryConnection` it accepts each connection and resets it at once.
class KeepAliveRefusingServer {
public:
    enum class Mode { closeAllButFirst, resetEveryConnection };
    using Answer = std::function<std::pair<int, std::string>(const std::string &path, const std::string &body)>;

    explicit KeepAliveRefusingServer(Mode mode, Answer answer = {});
    ~KeepAliveRefusingServer();
    KeepAliveRefusingServer(const KeepAliveRefusingServer &) = delete;
    KeepAliveRefusingServer &operator=(const KeepAliveRefusingServer &) = delete;

    std::string origin() const;   // "http://127.0.0.1:<port>"
    QUrl url(const std::string &path) const { return QUrl(QString::fromStdString(origin() + path)); }
    int connections() const { return connections_; }
    // Requests read whole for `path`, and how many of them were answered.
    int received(const std::string &path) const;
    int answered(const std::string &path) const;

private:
    void serve();

    Mode mode_;
    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> connections_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, int> received_;
    std::map<std::string, int> answered_;
};

} // namespace quillby::test
