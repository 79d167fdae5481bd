/*
 * Builds, sends and checks the client's requests to the glucose web service. makeRequest targets
 * the host of the current region with fixed headers; perform refuses to send while a throttle
 * lasts, records the service time, measures the reply, parses it as JSON on a pool thread and
 * passes it to validateResponse. signIn posts the credentials, follows at most two region
 * redirects to hosts not yet tried, and stores the ticket and a hash of the user id.
 * authorizedRequest adds both as headers and signs in once more on sessionExpired, and
 * authenticate runs signIn under queue_.
 */
#include "providers/LibreLinkUpAPI.h"
#include "providers/ReplyServiceTime.h"

#include "core/AsciiText.h"
#include "core/SecretWipe.h"
#include "core/JsonNesting.h"
#include "core/async/BackgroundTask.h"

#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string_view>

namespace quillby {

namespace {

constexpr const char *kUserAgent =
    "Mozilla/5.0 (iPhone; CPU OS 17_4.1 like Mac OS X) AppleWebKit/536.26 (KHTML, like Gecko) "
    "Version/17.4.1 Mobile/10A5355d Safari/8536.25";

// Trimmed of white space and line breaks at both ends, Unicode spaces included.
std::string trimmed(const std::string &text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

std::string lowercased(std::string text)
{
    return asciiLowercased(std::move(text));
}

std::string sha256Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest is reported as an invalid response, since the id came from one.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw LibreLinkUpError(LibreLinkUpError::Case::invalidResponse);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    // Each byte gives two lowercase hex digits, high nibble first: 0xA5 becomes "a5", so the
    // 32-byte digest yields 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0f]);
    }
    return out;
}

// Field of a decoded object: nullptr when absent or null.
const nlohmann::json *field(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

void checkCancelled(const std::stop_token &stop)
{
    if (stop.stop_requested()) {
        throw OperationCancelledError();
    }
}

} // namespace

LibreLinkUpAPI::LibreLinkUpAPI(std::string username, std::string password, std::string region,
                               std::optional<std::string> patientID, LibreLinkUpAPIOptions options)
    : username_(trimmed(username)), password_(std::move(password)),
      patientID_(patientID && !patientID->empty() ? std::move(patientID) : std::nullopt),
      session_(options.session), region_(lowercased(std::move(region))),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<const SystemClock>()),
      hosts_(options.hosts.empty() ? defaultHosts() : std::move(options.hosts)),
      requestTimeout_(options.requestTimeout)
{
    // Without a given manager the client owns one, and session_ points to it in both cases.
    if (!session_) {
        ownSession_ = std::make_unique<QNetworkAccessManager>();
        session_ = ownSession_.get();
    }
}

LibreLinkUpAPI::~LibreLinkUpAPI() = default;

std::map<std::string, std::string> LibreLinkUpAPI::defaultHosts()
{
    std::map<std::string, std::string> hosts;
    for (const char *code : {"ae", "ap", "au", "ca", "de", "fr", "jp", "la", "us"}) {
        hosts[code] = std::string("https://api-") + code + ".libreview.io";
    }
    // Aliases share hosts: "auto" and "eu" map to the same origin, as do "eu2", "gb" and "uk".
    hosts["auto"] = hosts["eu"] = "https://api-eu.libreview.io";
    hosts["eu2"] = hosts["gb"] = hosts["uk"] = "https://api-eu2.libreview.io";
    hosts["cn"] = "https://api-cn.myfreestyle.cn";
    hosts["ru"] = "https://api.libreview.ru";
    return hosts;
}

std::optional<std::string> LibreLinkUpAPI::ticketToken() const
{
    return ticket_ ? std::optional<std::string>(ticket_->token) : std::nullopt;
}

std::optional<std::string> LibreLinkUpAPI::hostFor(const std::string &region) const
{
    // Keys are lowercase, so "DE" finds "de".
    const auto found = hosts_.find(lowercased(region));
    if (found == hosts_.end()) {
        return std::nullopt;
    }
    return found->second;
}

QNetworkRequest LibreLinkUpAPI::makeRequest(const std::string &path) const
{
    const auto host = hostFor(region_);
    if (!host) {
        throw LibreLinkUpError(LibreLinkUpError::Case::invalidRegion);
    }
    // An origin from hosts_ that does not parse strictly, or is not https (or loopback http),
    // counts as a bad region.
    const QUrl url(QString::fromStdString(*host + path), QUrl::StrictMode);
    if (!isAllowedServiceURL(url)) {
        throw LibreLinkUpError(LibreLinkUpError::Case::invalidRegion);
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // With a redirect policy set, sendHttpRequest goes through session_ and returns a redirect as
    // it came, unfollowed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("version", "4.16.0");
    request.setRawHeader("product", "llu.ios");
    request.setRawHeader("User-Agent", kUserAgent);
    return request;
}

QCoro::Task<nlohmann::json> LibreLinkUpAPI::perform(QNetworkRequest request, QByteArray method,
                                                QByteArray body, bool isSignIn, std::stop_token stop)
{
    checkCancelled(stop);
    const double now = clock_->monotonicNow();
    // The throttle is on the monotonic clock; with it at 130 and now at 100, the error carries the
    // 30 still to wait.
    if (throttleUntil_ && *throttleUntil_ > now) {
        throw LibreLinkUpError::rateLimited(*throttleUntil_ - now);
    }
    HttpReply reply;
    try {
        reply = co_await sendHttpRequest(session_, request, method, body, requestTimeout_, stop,
                                         kGlucoseServiceReplyLimits.maximumBytes);
    } catch (const MalformedReplyError &) {
        throw LibreLinkUpError(LibreLinkUpError::Case::invalidResponse);
    }
    // The service time is taken from any reply that carries one, failures included, before the
    // cancellation check.
    if (const std::optional<ServiceTime> time = replyServiceTime(reply, *clock_)) {
        lastServiceTime_ = time;
    }
    checkCancelled(stop);
    // Every reply is measured before any document is built from it, then parsed once, on a pool
    // thread: the reply check and the caller read the same document. The status comes first: a
    // failure whose body is over the bounds is judged without it.
    const bool withinLimits =
        !reply.bodyOverBound &&
        isJSONWithinLimits(std::string_view(reply.body.constData(), static_cast<std::size_t>(reply.body.size())),
                           kGlucoseServiceReplyLimits);
    // A 2xx reply that is over the bounds cannot be used; any other reply is judged by
    // validateResponse from its status and headers alone.
    if (!withinLimits) {
        if (reply.isHttp && reply.status >= 200 && reply.status <= 299) {
            throw LibreLinkUpError(LibreLinkUpError::Case::invalidResponse);
        }
        co_return validateResponse(reply, std::nullopt, isSignIn);
    }
    std::optional<nlohmann::json> document =
        co_await runInThreadPool(*QThreadPool::globalInstance(), [body = reply.body]() -> std::optional<nlohmann::json> {
            // Parsing has exceptions turned off, and a discarded result stands for a body that is
            // not JSON.
            nlohmann::json parsed = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
            if (parsed.is_discarded()) {
                return std::nullopt;
            }
            return parsed;
        });
    // Checked again after the pool thread, so a stop requested during parsing is still honoured.
    checkCancelled(stop);
    co_return validateResponse(reply, std::move(document), isSignIn);
}

QCoro::Task<void> LibreLinkUpAPI::signIn(std::stop_token stop)
{
    using Error = LibreLinkUpError;
    checkCancelled(stop);
    // Empty credentials fail before any request is sent.
    if (username_.empty() || password_.empty()) {
        throw Error(Error::Case::authenticationFailed);
    }
    // The old ticket and hash are dropped first, so a failed sign-in leaves neither.
    ticket_.reset();
    accountHash_.reset();

    std::set<std::string> triedHosts;
    int redirects = 0;
    const auto firstHost = hostFor(region_);
    if (!firstHost) {
        throw Error(Error::Case::invalidRegion);
    }
    // The first host counts as tried, so a redirect back to it is refused.
    triedHosts.insert(*firstHost);

    // The body carries the password: no copy of it outlives the sign-in.
    nlohmann::ordered_json loginBody = {{"email", username_}, {"password", password_}};
    // The replace handler keeps invalid UTF-8 in the credentials from throwing.
    std::string text = loginBody.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    wipeSecretTexts(loginBody);
    const SecretBytes secretBody(QByteArray::fromStdString(text));
    wipeSecret(text);
    const QByteArray &body = secretBody.bytes;

    for (;;) {
        // makeRequest reads region_, which a redirect changes, so each pass posts the same body to
        // the host of the newest region.
        const nlohmann::json envelope = co_await perform(makeRequest("/llu/auth/login"), "POST", body, true, stop);

        // The envelope and its payload: every payload field may be absent, none of the wrong kind.
        const Error invalid(Error::Case::invalidResponse);
        const nlohmann::json *data = envelope.is_object() ? field(envelope, "data") : nullptr;
        if (!data || !data->is_object()) {
            throw invalid;
        }
        const nlohmann::json *redirect = field(*data, "redirect");
        const nlohmann::json *regionField = field(*data, "region");
        const nlohmann::json *ticket = field(*data, "authTicket");
        const nlohmann::json *user = field(*data, "user");
        // Fields are type-checked before any is used, so get() below cannot throw on a wrong kind.
        if ((redirect && !redirect->is_boolean()) || (regionField && !regionField->is_string())) {
            throw invalid;
        }
        const nlohmann::json *token = nullptr;
        const nlohmann::json *expires = nullptr;
        if (ticket) {
            token = ticket->is_object() ? field(*ticket, "token") : nullptr;
            expires = ticket->is_object() ? field(*ticket, "expires") : nullptr;
            if (!token || !token->is_string() || !expires || !expires->is_number()) {
                throw invalid;
            }
        }
        const nlohmann::json *userId = nullptr;
        if (user) {
            userId = user->is_object() ? field(*user, "id") : nullptr;
            if (!userId || !userId->is_string()) {
                throw invalid;
            }
        }

        if (redirect && redirect->get<bool>()) {
            if (!regionField) {
                throw Error(Error::Case::invalidRegion);
            }
            const std::string newRegion = lowercased(regionField->get<std::string>());
            if (!hostFor(newRegion)) {
                throw Error(Error::Case::invalidRegion);
            }
            region_ = newRegion;
            // Two redirects are followed and a third throws. A host already tried throws too: de,
            // then us, then de again stops at the second de, and auto then eu stops because both
            // map to one host.
            if (redirects == 2) {
                throw Error(Error::Case::invalidRegion);
            }
            ++redirects;
            const std::string host = *hostFor(newRegion);
            if (triedHosts.count(host) > 0) {
                throw Error(Error::Case::invalidRegion);
            }
            triedHosts.insert(host);
            continue;
        }

        // Without a redirect, both the ticket and the user id are required.
        if (!token || !userId) {
            throw invalid;
        }
        const std::string tokenText = token->get<std::string>();
        const double expiresAt = expires->get<double>();
        const std::string id = userId->get<std::string>();
        // The token goes into a header: refuse one that could break the header apart.
        if (tokenText.empty() || !isSafeHeaderValue(QByteArray::fromStdString(tokenText)) ||
            !std::isfinite(expiresAt) || !(expiresAt > clock_->now()) || id.empty()) {
            throw invalid;
        }
        checkCancelled(stop);
        ticket_ = AuthTicket{tokenText, expiresAt};
        // The Account-Id header carries this hash, never the raw id.
        accountHash_ = sha256Hex(id);
        co_return;
    }
}

bool LibreLinkUpAPI::hasUsableTicket() const
{
    // A ticket must stay valid for 30 more seconds: one expiring at now + 20 is renewed first.
    return ticket_ && accountHash_ && ticket_->expires > clock_->now() + 30;
}

QCoro::Task<nlohmann::json> LibreLinkUpAPI::authorizedRequest(std::string path, std::stop_token stop)
{
    using Error = LibreLinkUpError;
    checkCancelled(stop);
    // attempt limits the retry to one new sign-in after sessionExpired.
    int attempt = 1;
    if (!hasUsableTicket()) {
        co_await signIn(stop);
    }
    for (;;) {
        if (!ticket_ || !accountHash_) {
            throw Error(Error::Case::sessionExpired);
        }
        QNetworkRequest request = makeRequest(path);
        const QByteArray authorization = QByteArray("Bearer ") + QByteArray::fromStdString(ticket_->token);
        const QByteArray accountId = QByteArray::fromStdString(*accountHash_);
        // Both values are checked again before they become headers; a failure counts as an invalid
        // response.
        if (!isSafeHeaderValue(authorization) || !isSafeHeaderValue(accountId)) {
            throw Error(Error::Case::invalidResponse);
        }
        request.setRawHeader("Authorization", authorization);
        request.setRawHeader("Account-Id", accountId);

        // co_await is not allowed inside a catch handler, so the handler only sets expired and the
        // new sign-in happens after it.
        bool expired = false;
        try {
            co_return co_await perform(request, "GET", {}, false, stop);
        } catch (const LibreLinkUpError &error) {
            if (error.kind != Error::Case::sessionExpired) {
                throw;
            }
            expired = true;
        }
        if (expired) {
            // The ticket is dropped before signing in again; a second sessionExpired ends the
            // loop.
            ticket_.reset();
            accountHash_.reset();
            if (attempt == 2) {
                throw Error(Error::Case::sessionExpired);
            }
            attempt = 2;
            checkCancelled(stop);
            co_await signIn(stop);
        }
    }
}

QCoro::Task<void> LibreLinkUpAPI::authenticate(std::stop_token stop)
{
    // Holds a strong reference, when one exists, so the client outlives its suspensions.
    auto keepAlive = weak_from_this().lock();
    // The turn is held until the coroutine ends, so sign-in runs only while this caller holds
    // queue_.
    auto turn = co_await queue_.acquire(stop);
    co_await signIn(stop);
}

} // namespace quillby
