#include "providers/HttpExchange.h"

#include "core/OperationCancelledError.h"
#include "core/async/NetworkReplyWait.h"
#include "providers/HttpConnectionTransfer.h"
#include "providers/NetworkError.h"

#include <QHostAddress>
#include <QIODevice>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace quillby {

namespace {

// A request body that Qt may rewind once. When a connection closes before any byte of the reply
// arrived (a kept-alive connection the server dropped as the request went out), Qt rewinds the
// body and sends the request once more on a new connection; a second rewind is refused, which
// ends the reply with an error instead of sending it a third time. A server that answered never
// sees the request again.
class RewindOnceBody final : public QIODevice {
public:
    explicit RewindOnceBody(QByteArray bytes, QObject *parent) : QIODevice(parent), bytes_(std::move(bytes))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return bytes_.size() - position_ + QIODevice::bytesAvailable(); }
    bool reset() override
    {
        // Qt rewinds only to send the request again (never before the first time), so every
        // rewind counts, however much of the body had gone out.
        if (rewound_) {
            return false;
        }
        rewound_ = true;
        position_ = 0;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maximum) override
    {
        const qint64 size = std::min(maximum, bytes_.size() - position_);
        std::memcpy(data, bytes_.constData() + position_, static_cast<std::size_t>(size));
        position_ += size;
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 position_ = 0;
    bool rewound_ = false;
};

} // namespace

std::optional<QByteArray> HttpReply::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return pair.second;
        }
    }
    return std::nullopt;
}

QCoro::Task<HttpReply> sendHttpRequest(QNetworkAccessManager *manager, QNetworkRequest request,
                                       QByteArray method, QByteArray body,
                                       std::chrono::milliseconds timeout, std::stop_token stop,
                                       qint64 maximumBodyBytes)
{
    if (stop.stop_requested()) {
        throw OperationCancelledError();
    }
    // Bodies come as they are, not compressed: Qt's decompression can end a large body early
    // without reporting an error, and the bound and length checks below must see the real bytes.
    request.setRawHeader("Accept-Encoding", "identity");
    // Redirects are followed only where the caller asked for it: a request that carries a
    // password, a session or a signature must never be sent on to another address.
    if (!request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid()) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    // A request that follows no redirects (every request to the glucose services and to the
    // product server) goes on a connection of its own, read by our reader: Qt reads the body of a
    // 401 or 407 whole before it says anything of the reply, so no bound could stop it.
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const bool answersInProcess = manager && manager->property(kAnswersInProcessProperty).toBool();
    if (policy.toInt() == QNetworkRequest::ManualRedirectPolicy && !answersInProcess) {
        co_return co_await sendOnOwnConnection(std::move(request), std::move(method), std::move(body),
                                               manager ? manager->proxy() : QNetworkProxy(), timeout,
                                               std::move(stop), maximumBodyBytes);
    }
    // The update feed, which follows redirects within https, and a network that answers in
    // process go through Qt's network access, with its resends as described below.
    QNetworkReply *sent = nullptr;
    if (method == "GET" && body.isEmpty()) {
        // A GET without a body may still go out more than once. When an HTTP/1.1 connection
        // closes before the status line arrives, Qt 6.4 sends the request again on a new
        // connection: only the rewind of a request body can refuse that, no request attribute or
        // method does, and the reply cannot be aborted in time from here (the transfer runs on
        // Qt's network thread). Declaring an empty body on every GET is not worth the risk of a
        // service refusing it. The resends are bounded: each of the connections Qt keeps to a
        // host resends at most 3 times until a reply completes on it, so one check is at most 4
        // requests (on loopback, 2), and later checks that fail the same way go out once each.
        // The feed is only read, and nothing here retries it.
        sent = manager->get(request);
    } else {
        // Streamed from a body that Qt may rewind once (Qt's own buffer could be sent any number
        // of times): its length is declared, so it goes out whole and as it is.
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *device = new RewindOnceBody(body, nullptr);
        sent = manager->sendCustomRequest(request, method, device);
        device->setParent(sent);
    }
    OwnedNetworkReply reply(sent);
    QNetworkReply *raw = reply.get();

    bool timedOut = false;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        abortLater(raw);
    });
    deadline.start(timeout);

    // The body is taken out of the reply as it arrives, so at most the bound (plus one network
    // read) is ever held; past the bound the rest is dropped and the transfer abandoned.
    QByteArray received;
    bool tooLarge = false;
    QObject watcher;   // the connections below end with this frame, not with the reply
    const auto exceed = [raw, &received, &tooLarge] {
        if (!tooLarge) {
            tooLarge = true;
            received = QByteArray();
            abortLater(raw);
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &watcher, [raw, maximumBodyBytes, exceed] {
        bool known = false;
        const qint64 declared = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && declared > maximumBodyBytes) {
            exceed();
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, &watcher, [raw, maximumBodyBytes, &received, &tooLarge, exceed] {
        const QByteArray chunk = raw->readAll();
        if (tooLarge) {
            return;
        }
        if (received.size() + chunk.size() > maximumBodyBytes) {
            exceed();
            return;
        }
        received.append(chunk);
    });

    co_await waitForReplyUnlessStopped(raw, stop, [cancelled] { cancelled->store(true); });
    deadline.stop();
    QObject::disconnect(raw, nullptr, &watcher, nullptr);

    if (cancelled->load() || stop.stop_requested()) {
        throw OperationCancelledError();
    }
    const auto tooLargeError = [maximumBodyBytes] {
        return MalformedReplyError("The reply is larger than " + std::to_string(maximumBodyBytes) + " bytes.");
    };
    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto failureOverBound = [&]() -> std::optional<HttpReply> {
        const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
        if (!statusAttribute.isValid() || (status >= 200 && status <= 299)) {
            return std::nullopt;
        }
        HttpReply result;
        result.isHttp = true;
        result.status = status;
        result.headers = raw->rawHeaderPairs();
        result.bodyOverBound = true;
        return result;
    };
    if (tooLarge) {
        if (auto failure = failureOverBound()) {
            co_return *failure;
        }
        throw tooLargeError();
    }
    const QNetworkReply::NetworkError error = raw->error();
    if (error == QNetworkReply::OperationCanceledError && timedOut) {
        throw NetworkError(QNetworkReply::TimeoutError, true, "The request timed out.");
    }
    // The connection closed again under the request sent once more (the body refused a second
    // rewind): told as what it is.
    if (error == QNetworkReply::ContentReSendError) {
        throw NetworkError(QNetworkReply::RemoteHostClosedError, false,
                           "The connection closed before a reply arrived.");
    }
    // Codes 1-99 are failures of the connection itself: whatever status line came first, the
    // body cannot be trusted to be complete.
    if (error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError) {
        throw NetworkError(error, false, raw->errorString().toStdString());
    }
    if (statusAttribute.isValid()) {
        const int status = statusAttribute.toInt();
        // A success status with an error means the body could not be decoded.
        if (status >= 200 && status <= 299 && error != QNetworkReply::NoError) {
            throw MalformedReplyError("The reply could not be decoded: " + raw->errorString().toStdString());
        }
        const QByteArray rest = raw->readAll();
        if (received.size() + rest.size() > maximumBodyBytes) {
            if (auto failure = failureOverBound()) {
                co_return *failure;
            }
            throw tooLargeError();
        }
        received.append(rest);
        // For an error status Qt reports the status, not a connection closed early: compare
        // with the declared length.
        bool known = false;
        const qint64 declared = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && received.size() < declared) {
            throw NetworkError(QNetworkReply::RemoteHostClosedError, false,
                               "The connection closed before the whole reply arrived.");
        }
        HttpReply result;
        result.isHttp = true;
        result.status = status;
        result.body = std::move(received);
        result.headers = raw->rawHeaderPairs();
        co_return result;
    }
    if (error != QNetworkReply::NoError) {
        throw NetworkError(error, false, raw->errorString().toStdString());
    }
    co_return HttpReply{};
}

bool isAllowedServiceURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    if (url.scheme() != QLatin1String("http")) {
        return false;
    }
    if (url.host() == QLatin1String("localhost")) {
        return true;
    }
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool isSafeHeaderValue(const QByteArray &value)
{
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace quillby
