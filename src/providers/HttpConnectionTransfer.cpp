/*
 * Sends one HTTP/1.1 request on a socket of its own and turns what comes back into an HttpReply or
 * an exception. requestBytes builds the wire bytes once, when ConnectionTransfer is constructed.
 * The transfer opens a TCP or TLS socket, writes those bytes once connected, and feeds everything
 * read to HttpReplyReader until the reader reaches a final state. Each outcome goes through
 * settle, which keeps only the first one and fires done_. sendOnOwnConnection holds the transfer
 * in its coroutine frame, starts it, waits for done or stop, and then takes the result.
 */
#include "providers/HttpConnectionTransfer.h"

#include "core/OperationCancelledError.h"
#include "core/async/AsyncEvent.h"
#include "providers/HttpReplyReader.h"
#include "providers/NetworkError.h"

#include <QObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <string>
#include <variant>

namespace quillby {

namespace {

// The socket's own buffer: once it holds this much that nobody has read, no more is taken from
// the connection.
constexpr qint64 kSocketReadBufferBytes = 64 * 1024;

// True only for non-empty text of printable ASCII without HTTP separators: "GET" passes, "Content
// Type" fails on the space, and an empty name fails. It checks both the method and the header
// names.
bool isTokenText(const QByteArray &text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || QByteArrayView("\"(),/:;<=>?@[\\]{}").contains(c)) {
            return false;
        }
    }
    return true;
}

// Headers that describe the connection and the framing, which this transfer sets itself.
bool isConnectionHeader(const QByteArray &name)
{
    // Matched case-insensitively, so "content-length" is caught too; requestBytes skips such a
    // header instead of refusing the request.
    for (const char *own : {"Host", "Content-Length", "Connection", "Transfer-Encoding", "Keep-Alive", "TE", "Upgrade"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Thrown from requestBytes, and so from the ConnectionTransfer constructor, before any timer runs
// or any socket opens.
NetworkError invalidRequest()
{
    return NetworkError(QNetworkReply::ProtocolInvalidOperationError, false,
                        "The request cannot be sent as it is (a method or header that HTTP does not allow).");
}

// The request as it goes on the wire: one request per connection, closed after the reply.
QByteArray requestBytes(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body)
{
    // A method containing a space, CR or LF would split the request line, so anything but a token
    // is refused.
    if (!isTokenText(method)) {
        throw invalidRequest();
    }
    const QUrl url = request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal such as ::1 is written as "[::1]", so its colons are not read as a port.
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) {
        host += ':' + QByteArray::number(url.port());
    }
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool namesAgent = false;
    for (const QByteArray &name : request.rawHeaderList()) {
        if (isConnectionHeader(name)) {
            continue;
        }
        const QByteArray value = request.rawHeader(name);
        // isSafeHeaderValue refuses control bytes, CR and LF among them, so a value cannot add
        // header lines.
        if (!isTokenText(name) || !isSafeHeaderValue(value)) {
            throw invalidRequest();
        }
        namesAgent = namesAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        bytes += name + ": " + value + "\r\n";
    }
    if (!namesAgent) {
        bytes += "User-Agent: Mozilla/5.0\r\n";   // what the services have always been sent
    }
    // A non-empty body is always given a length, and POST, PUT and PATCH get one even when empty
    // ("Content-Length: 0"). A GET without a body gets none.
    if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH") {
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    // With Connection: close the server ends the connection after its reply, so HttpReplyReader
    // can treat that end as the end of a body with no length.
    bytes += "Connection: close\r\n\r\n";
    bytes += body;
    return bytes;
}

// Socket errors are mapped onto QNetworkReply codes, so this path reports the same codes as Qt's
// network access. Any unlisted error becomes UnknownNetworkError.
QNetworkReply::NetworkError replyErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// One request and its reply, on the main thread. The connection's signals reach it through
// `context_`; the socket of an attempt given up is cut off from it before it goes.
class ConnectionTransfer {
public:
    // The members are initialised in declaration order. request_ comes before wire_, and noBody_
    // before reader_, so each reads a member that is already set. A throw from requestBytes ends
    // construction early.
    ConnectionTransfer(QNetworkRequest request, const QByteArray &method, const QByteArray &body,
                       QNetworkProxy proxy, qint64 maximumBodyBytes)
        : request_(std::move(request)), wire_(requestBytes(request_, method, body)), proxy_(std::move(proxy)),
          maximumBodyBytes_(maximumBodyBytes), noBody_(method == "HEAD"), reader_(maximumBodyBytes, noBody_)
    {
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);
        // A time-out only settles the outcome. The socket is retired later, when the transfer is
        // destroyed.
        QObject::connect(&deadline_, &QTimer::timeout, &context_, [this] {
            settle(std::make_exception_ptr(NetworkError(QNetworkReply::TimeoutError, true, "The request timed out.")));
        });
    }
    // A transfer destroyed while still running, for example after a stop, aborts its connection
    // here.
    ~ConnectionTransfer() { retireSocket(); }
    ConnectionTransfer(const ConnectionTransfer &) = delete;
    ConnectionTransfer &operator=(const ConnectionTransfer &) = delete;

    void start(std::chrono::milliseconds timeout)
    {
        // The deadline starts once and openConnection does not restart it, so it also covers the
        // resend.
        deadline_.start(timeout);
        openConnection();
    }
    AsyncEvent done() const { return done_; }
    HttpReply takeResult()
    {
        if (auto *error = std::get_if<std::exception_ptr>(&outcome_)) {
            std::rethrow_exception(*error);
        }
        return std::move(std::get<HttpReply>(outcome_));
    }

private:
    void openConnection()
    {
        // Each attempt gets a new reader, so bytes from an abandoned connection never mix into the
        // next one.
        reader_ = HttpReplyReader(maximumBodyBytes_, noBody_);
        requestWritten_ = false;
        const QUrl url = request_.url();
        const bool secure = url.scheme() == QLatin1String("https");
        // Every handler captures this number and ignores its signal unless it still equals
        // attempt_.
        const int attempt = attempt_;
        if (secure) {
            auto *socket = new QSslSocket;
            QSslConfiguration settings = request_.sslConfiguration();
            // Peer verification is forced whatever the request's configuration says. Offering only
            // http/1.1 keeps the server on the protocol the request is written in.
            settings.setPeerVerifyMode(QSslSocket::VerifyPeer);
            settings.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
            socket->setSslConfiguration(settings);
            QObject::connect(socket, &QSslSocket::encrypted, &context_, [this, attempt] { onConnected(attempt); });
            socket_ = socket;
        } else {
            socket_ = new QTcpSocket;
            QObject::connect(socket_, &QAbstractSocket::connected, &context_, [this, attempt] { onConnected(attempt); });
        }
        socket_->setProxy(proxy_);
        // Reading is bounded: once 64 KiB sit unread, the socket stops taking data until
        // onReadable drains it.
        socket_->setReadBufferSize(kSocketReadBufferBytes);
        QObject::connect(socket_, &QAbstractSocket::readyRead, &context_, [this, attempt] { onReadable(attempt); });
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, &context_,
                         [this, attempt](QAbstractSocket::SocketError error) { onEnded(attempt, error); });
        QObject::connect(socket_, &QAbstractSocket::disconnected, &context_,
                         [this, attempt] { onEnded(attempt, QAbstractSocket::RemoteHostClosedError); });
        const quint16 port = static_cast<quint16>(url.port(secure ? 443 : 80));
        if (secure) {
            static_cast<QSslSocket *>(socket_)->connectToHostEncrypted(url.host(), port);
        } else {
            socket_->connectToHost(url.host(), port);
        }
    }

    // Cuts the socket off from this transfer and lets it go (it may be delivering a signal now).
    void retireSocket()
    {
        if (!socket_) {
            return;
        }
        // socket_ is cleared and the socket disconnected before the abort, so no signal raised by
        // the abort reaches a handler. deleteLater allows for the socket being inside its own
        // signal.
        QAbstractSocket *socket = socket_;
        socket_ = nullptr;
        QObject::disconnect(socket, nullptr, &context_, nullptr);
        socket->abort();
        socket->deleteLater();
    }

    void onConnected(int attempt)
    {
        if (settled_ || attempt != attempt_) {
            return;
        }
        // This marks that the request may have reached the server, and onEnded allows a resend
        // only when it is set.
        requestWritten_ = true;
        socket_->write(wire_);
    }

    void onReadable(int attempt)
    {
        if (settled_ || attempt != attempt_) {
            return;
        }
        // Only terminal reader states settle the transfer; State::reading just waits for more.
        settleOn(reader_.feed(socket_->readAll()));
    }

    void onEnded(int attempt, QAbstractSocket::SocketError error)
    {
        if (settled_ || attempt != attempt_) {
            return;
        }
        // What came in before the end is read first.
        if (socket_->bytesAvailable() > 0) {
            settleOn(reader_.feed(socket_->readAll()));
            if (settled_) {
                return;
            }
        }
        // Any error other than a close by the peer fails the transfer, even after part of a reply
        // came in.
        if (error != QAbstractSocket::RemoteHostClosedError) {
            settle(std::make_exception_ptr(
                NetworkError(replyErrorOf(error), false, socket_->errorString().toStdString())));
            return;
        }
        if (!reader_.sawAnyByte()) {
            // A connection the server closed under the request, before any byte of a reply:
            // the request goes once more, on a new connection.
            if (requestWritten_ && attempt_ == 0) {
                ++attempt_;
                retireSocket();
                openConnection();
                return;
            }
            settle(std::make_exception_ptr(NetworkError(QNetworkReply::RemoteHostClosedError, false,
                                                        "The connection closed before a reply arrived.")));
            return;
        }
        // The reader decides whether the close ends a body with no declared length (complete) or
        // cuts one short.
        settleOn(reader_.connectionEnded());
    }

    void settleOn(HttpReplyReader::State state)
    {
        switch (state) {
        case HttpReplyReader::State::reading:
            return;
        case HttpReplyReader::State::complete:
        case HttpReplyReader::State::overBound: {
            const bool overBound = state == HttpReplyReader::State::overBound;
            // An oversized 2xx body is an error. An oversized 401, say, is still returned with
            // bodyOverBound set, so the caller sees its status.
            if (overBound && reader_.status() >= 200 && reader_.status() <= 299) {
                settle(std::make_exception_ptr(MalformedReplyError(
                    "The reply is larger than " + std::to_string(maximumBodyBytes_) + " bytes.")));
                return;
            }
            HttpReply reply;
            reply.isHttp = true;
            reply.status = reader_.status();
            reply.headers = reader_.headers();
            reply.body = reader_.takeBody();
            reply.bodyOverBound = overBound;
            settle(std::move(reply));
            return;
        }
        case HttpReplyReader::State::malformed:
            settle(std::make_exception_ptr(NetworkError(QNetworkReply::ProtocolFailure, false, reader_.problem())));
            return;
        case HttpReplyReader::State::cutShort:
            settle(std::make_exception_ptr(NetworkError(QNetworkReply::RemoteHostClosedError, false,
                                                        "The connection closed before the whole reply arrived.")));
            return;
        }
    }

    void settle(std::variant<std::monostate, HttpReply, std::exception_ptr> outcome)
    {
        // The first outcome wins. Stopping the deadline keeps a late time-out from firing after a
        // reply.
        if (settled_) {
            return;
        }
        settled_ = true;
        deadline_.stop();
        outcome_ = std::move(outcome);
        done_.fire();
    }

    QNetworkRequest request_;
    QByteArray wire_;
    QNetworkProxy proxy_;
    qint64 maximumBodyBytes_;
    bool noBody_;
    HttpReplyReader reader_;
    // Every socket and timer connection uses context_ as its receiver, so those connections end
    // when the transfer is destroyed.
    QObject context_;
    QTimer deadline_;
    QAbstractSocket *socket_ = nullptr;
    int attempt_ = 0;
    bool requestWritten_ = false;
    bool settled_ = false;
    std::variant<std::monostate, HttpReply, std::exception_ptr> outcome_;
    AsyncEvent done_;
};

} // namespace

QCoro::Task<HttpReply> sendOnOwnConnection(QNetworkRequest request, QByteArray method, QByteArray body,
                                           QNetworkProxy proxy, std::chrono::milliseconds timeout,
                                           std::stop_token stop, qint64 maximumBodyBytes)
{
    // A call already stopped opens no socket.
    if (stop.stop_requested()) {
        throw OperationCancelledError();
    }
    const QString scheme = request.url().scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        throw NetworkError(QNetworkReply::ProtocolUnknownError, false, "The address is not an http or https address.");
    }
    // The transfer lives in the coroutine frame. Destroying the frame mid-wait runs
    // ~ConnectionTransfer, which aborts the socket.
    auto transfer = std::make_unique<ConnectionTransfer>(std::move(request), method, body, std::move(proxy),
                                                         maximumBodyBytes);
    transfer->start(timeout);
    co_await transfer->done().wait(stop);
    // Leaving this frame aborts a transfer still running.
    if (stop.stop_requested()) {
        throw OperationCancelledError();
    }
    // This rethrows the stored exception or moves the reply out, so it can only be called once.
    co_return transfer->takeResult();
}

} // namespace quillby
