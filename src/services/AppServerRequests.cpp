/*
 * Builds the parts of a request to the product server and sends it. The operating-system text is
 * cut down to at most 128 printable ASCII characters before it goes into the User-Agent.
 * endpointURL joins a base address and a path, and refuses the result when it is not an allowed
 * service address or carries a query or fragment. makeRequest turns off redirects and caching,
 * sets the identifying headers and then the signature headers. post refuses a disallowed URL,
 * sends with the reply size cap and refuses a reply that is not HTTP.
 */
#include "services/AppServerRequests.h"

#include "core/JsonNesting.h"

#include "providers/NetworkError.h"

#include <QSysInfo>

namespace quillby::app_server {

QString systemOperatingSystemVersion()
{
    const QString pretty = QSysInfo::prettyProductName();
    // When Qt has no product name, the kernel type and version are joined with a space instead.
    return pretty.isEmpty() ? QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() : pretty;
}

QString printableASCII(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Drops C0 controls, DEL and the C1 range 0x80 to 0x9f; any other character above DEL
        // becomes '?' below, so the header value stays ASCII.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
            continue;   // control characters
        }
        result.append(u < 0x7f ? c : QLatin1Char('?'));
    }
    // Trimmed both before and after the 128-unit cut, because the cut can leave a trailing space;
    // input that is all spaces or all controls ends as "unknown".
    result = result.trimmed().left(128).trimmed();
    return result.isEmpty() ? QStringLiteral("unknown") : result;
}

QString operatingSystemVersion(const AppServerConnection &connection)
{
    // A version function supplied with the connection takes precedence over the system's own text;
    // both pass through printableASCII.
    return printableASCII(connection.operatingSystemVersion ? connection.operatingSystemVersion()
                                                            : systemOperatingSystemVersion());
}

QString userAgent(const QString &appVersion, const QString &osVersion)
{
    return QStringLiteral("Quillby/") + appVersion + QStringLiteral(" (") + kPlatform + QStringLiteral("; ") +
           osVersion + QLatin1Char(')');
}

std::string shortIdentifier(const QString &installationID)
{
    // Keeps the first 8 characters and appends U+2026, the horizontal ellipsis, encoded as UTF-8
    // in the std::string.
    return installationID.left(8).toStdString() + "\u2026";
}

QUrl endpointURL(const QString &baseURL, const QString &path)
{
    QString base = baseURL.trimmed();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    const QUrl url(base + path, QUrl::StrictMode);
    // An empty base is refused even when the path on its own would parse.
    if (base.isEmpty() || !isAllowedServiceURL(url) || !url.query().isEmpty() || !url.fragment().isEmpty()) {
        return {};
    }
    return url;
}

QNetworkRequest makeRequest(const QUrl &url, const QString &userAgent, const QByteArray &markerHeader,
                            const QString &appVersion, const SignatureHeaders &signature)
{
    QNetworkRequest request(url);
    // A redirect comes back to the caller as a reply instead of being followed, so the network
    // layer never resends the signed request to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Always fetched from the network and never stored in the cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", userAgent.toLatin1());
    request.setRawHeader(markerHeader, "1");
    request.setRawHeader("X-Quillby-Platform", kPlatform.toLatin1());
    request.setRawHeader("X-Quillby-App-Version", appVersion.toLatin1());
    // The signature headers are set last, so one with the same name as a header above replaces it.
    for (const auto &[name, value] : signature) {
        request.setRawHeader(name, value);
    }
    return request;
}

QCoro::Task<HttpReply> post(AppServerConnection connection, QNetworkRequest request, QByteArray body,
                            std::stop_token stop)
{
    // Only https, or http to this computer, ever carries a signed request.
    if (!isAllowedServiceURL(request.url())) {
        throw NetworkError(QNetworkReply::ProtocolUnknownError, false,
                           "The server address is not an https address.");
    }
    // The server's replies are a few members at most: a larger body is abandoned as it arrives.
    HttpReply reply = co_await sendHttpRequest(connection.network, std::move(request), "POST", std::move(body),
                                               connection.timeout, stop, kProductServerReplyLimits.maximumBytes);
    // A reply that is not HTTP, for example from a scheme Qt handles some other way, becomes a
    // protocol failure instead of being returned.
    if (!reply.isHttp) {
        throw NetworkError(QNetworkReply::ProtocolFailure, false, "The server's reply was not an HTTP reply.");
    }
    co_return reply;
}

} // namespace quillby::app_server
