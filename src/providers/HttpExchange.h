#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace quillby {

// What came back for one request.
struct HttpReply {
    bool isHttp = false;   // false: the transfer ended without an HTTP status
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // A failure status whose body was over the bound: the body was dropped unread (it is empty),
    // the status and headers stand.
    bool bodyOverBound = false;

    // The first header of that name (names compare without regard to case).
    std::optional<QByteArray> header(const QByteArray &name) const;
};

// A reply that arrived whole but cannot be used as it is: its body is larger than the caller
// accepts (the transfer was abandoned once the body, or its declared length, passed the bound),
// or it could not be decoded (a broken or oversized compressed body). Callers treat it as a
// malformed reply.
class MalformedReplyError : public AppError {
public:
    using AppError::AppError;
};

// Bodies of the glucose services are a few hundred kilobytes at most.
constexpr qint64 kDefaultMaximumReplyBytes = 4 * 1024 * 1024;

// Set to true on a network access manager that answers every request itself, in this process
// and without a socket (the fuzz targets' scripted network): requests then go through it.
inline constexpr char kAnswersInProcessProperty[] = "quillbyAnswersInProcess";

// Sends one request and waits for the whole reply. The transfer is abandoned after `timeout`
// (NetworkError with timedOut set) or when stop is requested (OperationCancelledError). A
// transport failure (Qt network error codes 1-99: refused, closed early, TLS, time-out...)
// throws NetworkError even when a status line had already arrived, so a reply cut short is
// never taken for a complete one; a reply that breaks HTTP's format throws NetworkError with
// ProtocolFailure. A request whose connection closed before any byte of the reply came is sent
// once more on a new connection, never more; when that closes too, the NetworkError is
// RemoteHostClosedError. A success's body over `maximumBodyBytes` throws MalformedReplyError; a
// failure status (401 and 407 included) comes back with its body dropped (bodyOverBound) and
// the rest of it never read, since the status alone says what happened.
// Non-2xx replies are returned, not thrown. A redirect is returned as it came, unless the
// request itself sets a redirect policy; such a request goes through `manager`, whose Qt
// transfer reads a 401 or 407 body whole before the bound can apply. Every other request goes
// on a connection of its own through `manager`'s proxy.
QCoro::Task<HttpReply> sendHttpRequest(QNetworkAccessManager *manager, QNetworkRequest request,
                                       QByteArray method, QByteArray body,
                                       std::chrono::milliseconds timeout, std::stop_token stop,
                                       qint64 maximumBodyBytes = kDefaultMaximumReplyBytes);

// True for https URLs, and for plain http to a loopback address (local test servers).
bool isAllowedServiceURL(const QUrl &url);

// True when the text can travel as one HTTP header value (no control characters, so no CR/LF).
bool isSafeHeaderValue(const QByteArray &value);

} // namespace quillby
