// The one place that knows each provider client's error types and what they mean to the poller
// and to Settings.

#include "providers/ProviderFailure.h"

#include "providers/DexcomError.h"
#include "providers/LibreLinkUpError.h"
#include "providers/NetworkError.h"

#include <QString>

#include <cmath>

namespace quillby {

namespace {

using Kind = ProviderFailure::Kind;

// These cases are the ones only the person can settle, in the LibreLinkUp app or in Settings.
// Every other case returns false and is sorted by the later checks in fromLibreLinkUp.
bool isLibreAccountCase(LibreLinkUpError::Case kind)
{
    using Case = LibreLinkUpError::Case;
    switch (kind) {
    case Case::invalidRegion:
    case Case::authenticationFailed:
    case Case::termsRequired:
    case Case::accountActionRequired:
    case Case::clientUpdateRequired:
    case Case::noConnections:
    case Case::connectionSelectionRequired:
    case Case::connectionUnavailable:
        return true;
    default:
        return false;
    }
}

ProviderFailure fromDexcom(const DexcomError &error)
{
    // The lock is checked before credentialsRejected, so an error with both flags reports the lock
    // with the fixed wait kAccountLockoutWait rather than a rejection.
    if (error.accountLocked) {
        return {Kind::accountLocked, "Dexcom account locked",
                "Dexcom Share has temporarily locked the account after too many sign-in attempts.",
                "Quillby will sign in again at the retry time shown. Signing in sooner, here or in another app, "
                "keeps the account locked longer.",
                DexcomError::kAccountLockoutWait};
    }
    if (error.credentialsRejected) {
        // The empty title, message and hint leave the caller to word a credential rejection.
        return {Kind::credentialsRejected, {}, {}, {}, std::nullopt};
    }
    switch (error.kind) {
    case DexcomError::Case::authenticationFailed:
    case DexcomError::Case::loginFailed:
    case DexcomError::Case::sessionExpired:
        // All three cases mean the same to the poller: sign in again.
        return {Kind::notAuthenticated, {}, {}, {}, std::nullopt};
    case DexcomError::Case::noReadingsAvailable:
        return {Kind::noReadings, {}, error.what(), {}, std::nullopt};
    default:
        // A 429 may say how long to wait; the poller waits at least that long.
        return {Kind::other, {}, error.what(), {}, error.retryAfter};
    }
}

// Returns nothing for serverError, invalidResponse and invalidReading. describeProviderFailure
// then treats them like any unknown error and matches on their text, so they end as other with
// error.what() as the message.
std::optional<ProviderFailure> fromLibreLinkUp(const LibreLinkUpError &error)
{
    if (error.kind == LibreLinkUpError::Case::rateLimited) {
        // A retry time that is not a finite number says nothing about how long to wait.
        std::optional<TimeInterval> retryAfter;
        // An infinite or NaN retryAfter leaves retryAfter empty, so the poller falls back to its
        // own wait instead of using that value.
        if (std::isfinite(error.retryAfter)) {
            retryAfter = error.retryAfter;
        }
        return ProviderFailure{Kind::rateLimited, "LibreLinkUp busy", error.what(),
                               "Quillby will wait before trying again.", retryAfter};
    }
    if (isLibreAccountCase(error.kind)) {
        return ProviderFailure{Kind::accountActionRequired, "LibreLinkUp needs attention", error.what(),
                               "Resolve the issue, then choose Reconnect in Account settings.", std::nullopt};
    }
    if (error.kind == LibreLinkUpError::Case::connectionRefused) {
        return ProviderFailure{Kind::connectionRefused, "Connection refused", error.what(),
                               "Quillby will try again at the retry time shown.", std::nullopt};
    }
    if (error.kind == LibreLinkUpError::Case::sessionExpired) {
        return ProviderFailure{Kind::sessionExpired, {}, error.what(), {}, std::nullopt};
    }
    if (error.kind == LibreLinkUpError::Case::noReadingsAvailable) {
        return ProviderFailure{Kind::noReadings, {}, error.what(), {}, std::nullopt};
    }
    return std::nullopt;
}

} // namespace

ProviderFailure describeProviderFailure(const std::exception_ptr &error)
{
    try {
        // Rethrowing lets each catch clause pick the error by its dynamic type. Each branch that
        // does not return falls through to the text check below.
        std::rethrow_exception(error);
    } catch (const DexcomError &e) {
        return fromDexcom(e);
    } catch (const LibreLinkUpError &e) {
        if (auto failure = fromLibreLinkUp(e)) {
            return *failure;
        }
    } catch (const NetworkError &e) {
        ProviderFailure failure{Kind::transport, {}, e.what(), {}, std::nullopt};
        // The timedOut flag or the TimeoutError code alone is enough to mark a time-out. Codes not
        // listed here, such as HostNotFoundError, keep the default transport, unreachable.
        if (e.timedOut || e.code == QNetworkReply::TimeoutError) {
            failure.transport = ProviderFailure::Transport::timedOut;
        } else if (e.code == QNetworkReply::SslHandshakeFailedError) {
            failure.transport = ProviderFailure::Transport::secureConnectionFailed;
        } else if (e.code == QNetworkReply::ConnectionRefusedError) {
            failure.transport = ProviderFailure::Transport::connectionRefused;
        } else if (e.code == QNetworkReply::RemoteHostClosedError) {
            failure.transport = ProviderFailure::Transport::connectionClosed;
        }
        return failure;
    } catch (...) {
    }
    // Any other error: a session the service no longer knows says so in its text.
    const std::string text = messageOf(error);
    // The match ignores case, so "not authenticated" anywhere in the text also counts.
    if (QString::fromStdString(text).contains(QStringLiteral("Not authenticated"), Qt::CaseInsensitive)) {
        return {Kind::notAuthenticated, {}, text, {}, std::nullopt};
    }
    // No retryAfter is set here, because nothing in an unknown error says how long to wait.
    return {Kind::other, {}, text, {}, std::nullopt};
}

} // namespace quillby
