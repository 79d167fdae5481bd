#include "providers/HttpExchange.h"
#include "providers/NetworkError.h"

#include "fakes/KeepAliveRefusingServer.h"
#include "fakes/RecordingHttpServer.h"
#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillby;
using namespace quillby::test;

namespace {

class ScriptOnlyServer final : public RecordingHttpServer {
public:
    ScriptOnlyServer() { start(); }
    ~ScriptOnlyServer() override { stop(); }

protected:
    ScriptedReply respond(const RecordedRequest &) override { return ScriptedReply::text(404, "Not Found"); }
};

class HttpExchangeTest : public ::testing::Test {
protected:
    // Every request has a path and a connection of its own: Qt may quietly resend a request
    // whose connection closed early, and the resend must not take another row's reply.
    QCoro::Task<HttpReply> get(const std::string &path, qint64 maximumBodyBytes)
    {
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        return sendHttpRequest(managers.back().get(), QNetworkRequest(QUrl(QString::fromStdString(server.origin() + path))),
                               "GET", {}, std::chrono::seconds(60), {}, maximumBodyBytes);
    }
    std::string nextPath() { return "/r" + std::to_string(++requestNumber); }
    int requestNumber = 0;

    ScriptOnlyServer server;
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers;   // closed before the server stops
};

TEST_F(HttpExchangeTest, ReplyCutShortAfterTheStatusLineIsANetworkError)
{
    struct Row {
        const char *name;
        ScriptedReply reply;
    };
    const std::string body(1000, 'x');
    // (A chunked body cut short is not here: Qt 6.4 sometimes hands one over as complete. The
    // clients' parsers refuse what is left of it: JSON that does not close, an identifier
    // without its closing quote.)
    const std::vector<Row> rows = {
        {"Content-Length, nothing of the body", ScriptedReply::text(200, body).cutShortAfter(0)},
        {"Content-Length, part of the body", ScriptedReply::text(200, body).cutShortAfter(999)},
        {"an error status, part of the body", ScriptedReply::text(500, body).cutShortAfter(10)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = nextPath();
        server.enqueueReply(path, row.reply);
        const auto error = errorOf<NetworkError>(get(path, kDefaultMaximumReplyBytes));
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->timedOut);
        EXPECT_GT(error->code, QNetworkReply::NoError);
        EXPECT_LT(error->code, QNetworkReply::ProxyConnectionRefusedError);
    }

    // The same reply sent whole is a complete reply.
    const std::string path = nextPath();
    server.enqueueReply(path, ScriptedReply::text(200, body));
    const HttpReply whole = runTask(get(path, kDefaultMaximumReplyBytes));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.toStdString(), body);
}

TEST_F(HttpExchangeTest, BodiesOverTheBoundAreRefused)
{
    struct Row {
        const char *name;
        std::size_t size;
        bool chunked;   // no Content-Length: the bound is checked as the body arrives
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"declared, at the bound", 4096, false, true},
        {"declared, one byte over", 4097, false, false},
        {"streamed, at the bound", 4096, true, true},
        {"streamed, one byte over", 4097, true, false},
        {"streamed, far over", 3 * 1024 * 1024, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto reply = ScriptedReply::text(200, std::string(row.size, 'y'));
        reply.chunked = row.chunked;
        const std::string path = nextPath();
        server.enqueueReply(path, reply);
        if (row.accepted) {
            EXPECT_EQ(static_cast<std::size_t>(runTask(get(path, 4096)).body.size()), row.size);
        } else {
            const auto error = errorOf<MalformedReplyError>(get(path, 4096));
            ASSERT_TRUE(error);
            EXPECT_STREQ(error->what(), "The reply is larger than 4096 bytes.");
        }
    }
}

// A request that carries a password, a session or a signature never goes on to the address a
// redirect names; only a caller that sets a redirect policy itself has redirects followed.
TEST_F(HttpExchangeTest, RedirectsAreReturnedNotFollowed)
{
    ScriptOnlyServer elsewhere;
    const std::string target = elsewhere.origin() + "/target";
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        const std::string path = nextPath();
        ScriptedReply redirect = ScriptedReply::text(status, "");
        redirect.headers = {{"Location", target}};
        server.enqueueReply(path, redirect);
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        const HttpReply reply = runTask(sendHttpRequest(managers.back().get(),
                                                        QNetworkRequest(QUrl(QString::fromStdString(server.origin() + path))),
                                                        "POST", "{\"password\":\"secret\"}", std::chrono::seconds(60), {}));
        EXPECT_TRUE(reply.isHttp);
        EXPECT_EQ(reply.status, status);
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

// A loopback HTTP server on raw sockets (cpp-httplib cannot close or stall a connection at will),
// serving each connection on its own thread in turn with `serve(connection)`. A subclass calls
// start() when it is built and stop() before it goes.
class RawLoopbackServer {
public:
    RawLoopbackServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr *>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    virtual ~RawLoopbackServer() { ::close(listener_); }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path)); }

protected:
    virtual void serve(int connection) = 0;
    void start()
    {
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd ready {listener_, POLLIN, 0};
                if (::poll(&ready, 1, 20) != 1) {
                    continue;
                }
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    serve(connection);
                    ::close(connection);
                }
            }
        });
    }
    void stop()
    {
        stopping_ = true;
        thread_.join();
    }
    // Waits until the connection is ready for `events`; false once the server is stopping.
    bool waitFor(int connection, short events) const
    {
        while (!stopping_) {
            pollfd ready {connection, events, 0};
            if (::poll(&ready, 1, 20) == 1) {
                return true;
            }
        }
        return false;
    }

private:
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
};

// A loopback server that reads each request whole and closes its connection without a word,
// counting the requests it has read.
class ClosingWithoutReplyServer final : public RawLoopbackServer {
public:
    ClosingWithoutReplyServer() { start(); }
    ~ClosingWithoutReplyServer() override { stop(); }
    QUrl url() const { return RawLoopbackServer::url(QStringLiteral("/readings")); }
    int requests() const { return requests_; }

private:
    void serve(int connection) override
    {
        // The header, then as much body as it declares.
        std::string received;
        char buffer[4096];
        for (;;) {
            const std::size_t end = received.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t length = received.find("Content-Length: ");
                const std::size_t body = length == std::string::npos ? 0 : std::stoul(received.substr(length + 16));
                if (received.size() >= end + 4 + body) {
                    ++requests_;
                    return;
                }
            }
            pollfd more {connection, POLLIN, 0};
            if (::poll(&more, 1, 5000) != 1) {
                return;
            }
            const ssize_t size = ::recv(connection, buffer, sizeof buffer, 0);
            if (size <= 0) {
                return;
            }
            received.append(buffer, static_cast<std::size_t>(size));
        }
    }

    std::atomic<int> requests_ = 0;
};

// A request whose connection the server closes without replying (a kept-alive connection the
// server dropped, a server restarting) is sent once more on a new connection, and no more; a
// later request that fails the same way goes out twice again, never more.
TEST(HttpExchangeResend, ARequestTheServerClosedWithoutReplyingIsSentOnceMore)
{
    for (const char *const method : {"POST", "PUT", "GET"}) {
        SCOPED_TRACE(method);
        ClosingWithoutReplyServer server;
        QNetworkAccessManager manager;
        const QByteArray body = QByteArrayView(method) == "GET" ? QByteArray() : QByteArray("{\"sessionId\":\"s\"}");
        for (int poll = 1; poll <= 3; ++poll) {
            SCOPED_TRACE(poll);
            const auto error = errorOf<NetworkError>(
                sendHttpRequest(&manager, QNetworkRequest(server.url()), method, body, std::chrono::seconds(60), {}));
            ASSERT_TRUE(error);
            EXPECT_FALSE(error->timedOut);
            EXPECT_EQ(error->code, QNetworkReply::RemoteHostClosedError);
            EXPECT_EQ(server.requests(), 2 * poll);
        }
    }
}

// A server that drops a kept-alive connection under the next request: each request goes on a
// connection of its own and is answered there, once.
TEST(HttpExchangeResend, ARequestOnAKeptAliveConnectionTheServerDroppedIsAnsweredOnANewOne)
{
    KeepAliveRefusingServer server(KeepAliveRefusingServer::Mode::closeAllButFirst,
                                   [](const std::string &path, const std::string &body) {
                                       return std::pair<int, std::string>{200, path + " " + body};
                                   });
    QNetworkAccessManager manager;
    for (const std::string path : {"/first", "/second", "/third"}) {
        SCOPED_TRACE(path);
        const HttpReply reply = runTask(sendHttpRequest(&manager, QNetworkRequest(server.url(path)), "POST",
                                                        "{\"n\":1}", std::chrono::seconds(60), {}));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.toStdString(), path + " {\"n\":1}");
        EXPECT_EQ(server.answered(path), 1);
        EXPECT_EQ(server.received(path), 1);
    }
    EXPECT_EQ(server.connections(), 3);
}

// A loopback server that answers every request with a scripted head and part of a body, then
// holds the connection open without sending the rest: a client that reads a body to its end
// waits for ever, one that stops at its bound does not wait at all.
class StallingServer final : public RawLoopbackServer {
public:
    StallingServer(std::string head, std::string bodyPart) : head_(std::move(head)), bodyPart_(std::move(bodyPart))
    {
        start();
    }
    ~StallingServer() override { stop(); }
    QUrl url() const { return RawLoopbackServer::url(QStringLiteral("/signin")); }

private:
    void serve(int connection) override
    {
        std::string received;
        char buffer[4096];
        while (received.find("\r\n\r\n") == std::string::npos && waitFor(connection, POLLIN)) {
            const ssize_t size = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(size));
        }
        const std::string out = head_ + bodyPart_;
        std::size_t sent = 0;
        while (sent < out.size() && waitFor(connection, POLLOUT)) {
            const ssize_t size = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (size <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(size);
        }
        waitFor(connection, POLLRDHUP);   // the rest never comes
    }

    std::string head_;
    std::string bodyPart_;
};

// Every status stops reading at the bound, 401 and 407 among them (Qt's own transfer reads
// theirs whole before it says anything): the status comes back at once, the body dropped; a
// success over the bound is a malformed reply.
TEST(HttpExchangeBound, EveryStatusStopsReadingAtTheBound)
{
    constexpr qint64 bound = 64 * 1024;
    const auto chunked = [](std::size_t total) {
        std::string body;
        const std::string chunk(8 * 1024, 'z');
        for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
            body += "2000\r\n" + chunk + "\r\n";
        }
        return body;
    };
    struct Row {
        const char *name;
        int status;
        bool isChunked;   // else a declared length of 5 MB
    };
    const std::vector<Row> rows = {
        {"401, declared length", 401, false}, {"401, chunked", 401, true}, {"407, declared length", 407, false},
        {"503, declared length", 503, false}, {"200, declared length", 200, false}, {"200, chunked", 200, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string head = "HTTP/1.1 " + std::to_string(row.status) + " Status\r\nContent-Type: text/html\r\n"
                           + (row.status == 401 ? "WWW-Authenticate: Bearer\r\n" : "")
                           + (row.status == 407 ? "Proxy-Authenticate: Basic realm=\"p\"\r\n" : "");
        head += row.isChunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: 5242880\r\n\r\n";
        StallingServer server(head, row.isChunked ? chunked(256 * 1024) : std::string(256 * 1024, 'z'));
        QNetworkAccessManager manager;
        auto send = sendHttpRequest(&manager, QNetworkRequest(server.url()), "POST", "{\"password\":\"p\"}",
                                    std::chrono::seconds(30), {}, bound);
        if (row.status == 200) {
            const auto error = errorOf<MalformedReplyError>(std::move(send));
            ASSERT_TRUE(error);
            EXPECT_STREQ(error->what(), "The reply is larger than 65536 bytes.");
            continue;
        }
        const HttpReply reply = runTask(std::move(send));
        EXPECT_TRUE(reply.isHttp);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_TRUE(reply.bodyOverBound);
        EXPECT_TRUE(reply.body.isEmpty());
        EXPECT_EQ(reply.header("Content-Type"), QByteArray("text/html"));
    }
}

} // namespace
