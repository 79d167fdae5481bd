/*
 * Sends the user's feedback to the app server as a signed JSON POST. submit builds the payload and
 * request fields, and send signs and posts them. error maps an unsuccessful status to a
 * FeedbackSubmissionError case and logs the server's error text. A 401 or 403 is retried once,
 * passing the rejected key id; any further failure throws. Each coroutine holds a shared_ptr to
 * the service, which must therefore be owned by one, so it stays alive while suspended.
 */
#include "services/FeedbackSubmissionService.h"

#include "core/JsonNesting.h"
#include "core/OperationCancelledError.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string_view>

namespace quillby {

FeedbackSubmissionService::FeedbackSubmissionService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

QString FeedbackSubmissionService::appVersion() const
{
    // An empty version is sent as "Unknown" rather than left blank.
    return deps_.appVersion.isEmpty() ? QStringLiteral("Unknown") : deps_.appVersion;
}

QByteArray FeedbackSubmissionService::encodePayload(const QString &installationID, const QString &appVersion,
                                                    const QString &osVersion, const QString &name,
                                                    const QString &email, const QString &message)
{
    // ordered_json keeps insertion order, so fields serialize in the order written here.
    nlohmann::ordered_json payload;
    payload["installationId"] = installationID.toStdString();
    payload["appVersion"] = appVersion.toStdString();
    payload["platform"] = app_server::kPlatform.toStdString();
    payload["osVersion"] = osVersion.toStdString();
    const QString trimmedName = name.trimmed();
    // A blank or whitespace-only name or email is left out of the payload rather than sent empty;
    // the message is sent untrimmed.
    if (!trimmedName.isEmpty()) {
        payload["name"] = trimmedName.toStdString();
    }
    const QString trimmedEmail = email.trimmed();
    if (!trimmedEmail.isEmpty()) {
        payload["email"] = trimmedEmail.toStdString();
    }
    payload["message"] = message.toStdString();
    return QByteArray::fromStdString(payload.dump());
}

QCoro::Task<void> FeedbackSubmissionService::submit(QString name, QString email, QString message)
{
    auto keep = shared_from_this();
    const QUrl url = app_server::endpointURL(deps_.feedbackURL, QString());
    // An invalid endpoint or a missing auth provider fails before any signing or network work.
    if (!url.isValid() || !deps_.authProvider) {
        throw FeedbackSubmissionError(FeedbackSubmissionError::Case::failedToPrepare);
    }
    const QString version = appVersion();
    const QString osVersion = app_server::operatingSystemVersion(deps_.connection);
    const QString installationID = deps_.authProvider->installationIDProvider().installationID();
    SubmissionRequest request;
    // Any exception from building or dumping the JSON becomes failedToPrepare.
    try {
        request.payloadData = encodePayload(installationID, version, osVersion, name, email, message);
    } catch (const std::exception &) {
        throw FeedbackSubmissionError(FeedbackSubmissionError::Case::failedToPrepare);
    }
    request.url = url;
    request.installationId = installationID;
    request.appVersion = version;
    request.userAgent = app_server::userAgent(version, osVersion);
    co_await send(std::move(request), false, QString());
}

QCoro::Task<void> FeedbackSubmissionService::send(SubmissionRequest request, bool retry, QString rejectedKeyId)
{
    auto keep = shared_from_this();
    const std::string shortID = app_server::shortIdentifier(request.installationId);
    // The signature covers the payload and the encoded URL path; on a retry the provider also gets
    // the retry flag and the rejected key id.
    const auto signedHeaders = co_await deps_.authProvider->signRequest(
        {request.installationId, request.appVersion, request.userAgent, request.payloadData,
         request.url.path(QUrl::FullyEncoded).toLatin1(), rejectedKeyId},
        retry);
    if (!signedHeaders) {
        throw FeedbackSubmissionError(FeedbackSubmissionError::Case::failedToPrepare);
    }
    const QNetworkRequest networkRequest = app_server::makeRequest(request.url, request.userAgent, "X-Quillby-Feedback",
                                                                   request.appVersion, signedHeaders->headers);
    HttpReply reply;
    try {
        // A transport failure is logged with the shortened installation id and reported as
        // unavailable.
        reply = co_await app_server::post(deps_.connection, networkRequest, request.payloadData, {});
    } catch (const std::exception &failure) {
        logger_.error("Feedback submission failed (installation=" + shortID + "): " + failure.what());
        throw FeedbackSubmissionError(FeedbackSubmissionError::Case::unavailable);
    }
    if (reply.status >= 200 && reply.status <= 299) {
        co_return;
    }
    // Only the first 401 or 403 retries; the retried call passes retry=true, so a second rejection
    // falls through to error and becomes rejected.
    if ((reply.status == 401 || reply.status == 403) && !retry) {
        logger_.error("Feedback submission auth rejected (installation=" + shortID + ", status=" +
                      std::to_string(reply.status) + "); retrying with refreshed credentials");
        co_await send(std::move(request), true, signedHeaders->keyId);
        co_return;
    }
    // Only logged: the reply still goes to error, which skips parsing a body beyond the limits.
    if (reply.bodyOverBound) {
        logger_.error("Feedback submission failed (installation=" + shortID + ", status=" +
                      std::to_string(reply.status) + "): the reply was larger than the server ever sends");
    }
    // error builds the exception and it is thrown here.
    throw error(reply.status, reply.body);
}

FeedbackSubmissionError FeedbackSubmissionService::error(int status, const QByteArray &body) const
{
    // An error body beyond what the server ever sends (size, elements, nesting) is not parsed.
    const bool withinLimits = isJSONWithinLimits(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                                 kProductServerReplyLimits);
    // Parsing does not throw: a malformed body comes back discarded and is ignored.
    const nlohmann::json parsed =
        withinLimits ? nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false) : nlohmann::json();
    if (!parsed.is_discarded() && parsed.is_object()) {
        const auto found = parsed.find("error");
        if (found != parsed.end() && found->is_string()) {
            // The server's text, made one printable line.
            const QString text = app_server::printableASCII(QString::fromStdString(found->get<std::string>()).left(200));
            logger_.error("Feedback submission rejected: " + text.toStdString());
        }
    }
    using Case = FeedbackSubmissionError::Case;
    // The thrown case depends on status alone: 400 gives failedToPrepare, 401 or 403 rejected, 429
    // rateLimited, anything else (500, or a 3xx reaching here) unavailable.
    switch (status) {
    case 400:
        return FeedbackSubmissionError(Case::failedToPrepare);
    case 401:
    case 403:
        return FeedbackSubmissionError(Case::rejected);
    case 429:
        return FeedbackSubmissionError(Case::rateLimited);
    default:
        return FeedbackSubmissionError(Case::unavailable);
    }
}

} // namespace quillby
