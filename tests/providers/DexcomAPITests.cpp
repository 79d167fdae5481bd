/*
 * Tests the Dexcom Share client against in-process fake servers. The covered ground includes the
 * three-request sign-in and readings sequence, the error each HTTP status or service fault maps
 * to, when the session is kept or dropped, bounds on reply size, nesting and element count, record
 * parsing, ordering and de-duplication, Retry-After handling, and one-at-a-time calls with
 * cancellation. The fixture owns a FakeDexcomServer and builds clients whose base URLs point at
 * it, so every request is recorded and replies can be scripted per path with enqueueReply. runTask
 * drives a call to completion and errorOf captures the exception it ends with. The last tests use
 * KeepAliveRefusingServer to send requests over connections the server drops or resets.
 */
#include "providers/DexcomAPI.h"

#include "core/ScopedLogger.h"

#include "FakeClock.h"
#include "fakes/FakeDexcomServer.h"
#include "fakes/KeepAliveRefusingServer.h"
#include "providers/ProviderFailure.h"
#include "ProviderTestSupport.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

using namespace quillby;
using namespace quillby::test;

namespace {

// The identifiers every recorded sign-in to the real service carries.
constexpr const char *kUsOusApplicationId = "d89443d2-327c-4a6f-89e5-496bbb0317db";
// The identifier the rows expect from clients set to the jp region.
constexpr const char *kJpApplicationId = "d8665ade-9673-4e27-9ff6-92db4ce13d13";
constexpr double kTenOClock = 1704189600.0;   // 2024-01-02 10:00:00 UTC

// `count` empty objects (or other items), separated by commas.
std::string emptyObjects(int count, const char *item = "{}")
{
    // For a count of 3 this gives "{},{},{}". A count of 0 gives an empty string, and only the
    // first item has no leading comma.
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::string(i == 0 ? "" : ",") + item;
    }
    return text;
}

class DexcomAPITest : public ::testing::Test {
protected:
    // Defaults to the ous region and a 60 s time-out. baseURLsAt points the us, ous and jp entries
    // at the fake server, so the region changes the identifiers sent but never the host.
    std::shared_ptr<DexcomAPI> client(std::string username = "user@example.com", std::string password = "secret",
                                      std::string region = "ous",
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(60000))
    {
        DexcomAPIOptions options;
        options.baseURLs = DexcomAPI::baseURLsAt(server.origin());
        options.requestTimeout = timeout;
        return std::make_shared<DexcomAPI>(std::move(username), std::move(password), std::move(region), options);
    }

    // A client that has signed in once.
    std::shared_ptr<DexcomAPI> signedInClient()
    {
        auto api = client();
        runTask(api->authenticate());
        // Clearing the requests leaves only those of the test's own steps for it to count.
        server.clearRequests();
        return api;
    }

    // A client whose session has already served a readings request.
    std::shared_ptr<DexcomAPI> clientWithSessionInUse()
    {
        auto api = signedInClient();
        runTask(api->fetchLatestReadings());
        // A session that has already served readings is treated differently from a fresh one when
        // a 500 arrives, so several tests need this state.
        server.clearRequests();
        return api;
    }

    // Each test gets its own server, so scripted replies, sessions and recorded requests never
    // carry from one test to the next.
    FakeDexcomServer server;
};

TEST_F(DexcomAPITest, SignsInThenFetchesReadingsOldestFirstOverTheWireFormat)
{
    // The service sends records newest first, and the client must return them oldest first.
    server.setReadings({FakeDexcomServer::record(130, "FortyFiveUp", kTenOClock + 600),
                        FakeDexcomServer::record(120, "Flat", kTenOClock + 300),
                        FakeDexcomServer::record(110, "SingleDown", kTenOClock)});
    auto api = client();

    const GlucoseReadings readings = runTask(api->fetchLatestReadings());

    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].mgdL, 110);
    EXPECT_EQ(readings[0].date, kTenOClock);
    EXPECT_EQ(readings[0].trendString, "SingleDown");
    EXPECT_EQ(readings[2].mgdL, 130);
    EXPECT_EQ(readings[2].date, kTenOClock + 600);
    for (const auto &reading : readings) {
        // Every Dexcom reading carries a 300 s sample duration and the dexcom source.
        EXPECT_EQ(reading.sampleDuration, 300);
        EXPECT_EQ(reading.source, GlucoseProvider::dexcom);
    }

    const auto requests = server.requests();
    // A fresh client makes three POSTs: authenticate, login and readings.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, FakeDexcomServer::kAuthenticatePath);
    EXPECT_EQ(requests[1].path, FakeDexcomServer::kLoginPath);
    EXPECT_EQ(requests[2].path, FakeDexcomServer::kReadingsPath);
    for (const auto &request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    // Step 1 sends the account name. Step 2 sends the account id that step 1 returned instead,
    // with the same application identifier and password.
    EXPECT_EQ(requests[0].json(), (nlohmann::json{{"applicationId", kUsOusApplicationId},
                                                  {"accountName", "user@example.com"},
                                                  {"password", "secret"}}));
    EXPECT_EQ(requests[1].json(), (nlohmann::json{{"applicationId", kUsOusApplicationId},
                                                  {"accountId", "5d9c8f3e-1b2a-4c6d-9e8f-0a1b2c3d4e5f"},
                                                  {"password", "secret"}}));
    const std::string session = server.issuedSessions().at(0);
    // The service reads the readings parameters from the query string.
    EXPECT_EQ(requests[2].param("sessionId"), session);
    // 1440 minutes is one day, and 288 is one day of readings at 300 s each.
    EXPECT_EQ(requests[2].param("minutes"), "1440");
    EXPECT_EQ(requests[2].param("maxCount"), "288");
    // The same parameters also go in the JSON body.
    EXPECT_EQ(requests[2].json(), (nlohmann::json{{"sessionId", session}, {"minutes", 1440}, {"maxCount", 288}}));
    EXPECT_EQ(api->sessionId(), session);
    EXPECT_EQ(api->accountId(), "5d9c8f3e-1b2a-4c6d-9e8f-0a1b2c3d4e5f");

    // The session is reused: the next fetch posts only the readings request.
    server.clearRequests();
    EXPECT_EQ(runTask(api->fetchLatestReadings()).size(), 3u);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, FakeDexcomServer::kReadingsPath);
}

// Each reply's Date header tells the service's time, taken with the moment the reply came; a
// reply without one, or with one that is no HTTP date, leaves the last time told.
TEST_F(DexcomAPITest, TheServiceTimeComesFromTheRepliesDate)
{
    server.setReadings({FakeDexcomServer::record(110, "Flat", kTenOClock)});
    auto api = client();
    runTask(api->fetchLatestReadings());
    // No service time is known after this first fetch.
    EXPECT_FALSE(api->lastServiceTime());

    const SystemClock clock;
    const auto readingsReply = [](const char *date) {
        ScriptedReply reply = ScriptedReply::json(200, nlohmann::json::array());
        reply.headers.emplace_back("Date", date);
        return reply;
    };
    server.enqueueReply(FakeDexcomServer::kReadingsPath, readingsReply("Sun, 06 Nov 1994 08:49:37 GMT"));
    // Bracketing with the monotonic clock shows the time is stamped when the reply arrives.
    const double before = clock.monotonicNow();
    runTask(api->fetchLatestReadings());
    ASSERT_TRUE(api->lastServiceTime());
    // 784111777 is the Unix time of the HTTP date in the header.
    EXPECT_EQ(api->lastServiceTime()->date, 784111777.0);
    EXPECT_GE(api->lastServiceTime()->monotonicAt, before);
    EXPECT_LE(api->lastServiceTime()->monotonicAt, clock.monotonicNow());

    server.enqueueReply(FakeDexcomServer::kReadingsPath, readingsReply("yesterday"));
    runTask(api->fetchLatestReadings());
    // An unparsable Date leaves the earlier service time in place.
    EXPECT_EQ(api->lastServiceTime()->date, 784111777.0);

    // A failure's reply tells it too.
    ScriptedReply failure = FakeDexcomServer::fault("SessionIdNotFound", "Session not found");
    failure.headers.emplace_back("Date", "Mon, 07 Nov 1994 08:49:37 GMT");
    server.enqueueReply(FakeDexcomServer::kReadingsPath, failure);
    // The error from the fault is swallowed here; only its Date header matters.
    try {
        runTask(api->fetchLatestReadings());
    } catch (const std::exception &) {
    }
    // One day later than the first header, 86,400 s on.
    EXPECT_EQ(api->lastServiceTime()->date, 784111777.0 + 86400);
}

// The reply limits leave a wide margin over a real day of 288 readings: sixteen days' worth in
// one reply are still read.
TEST_F(DexcomAPITest, SixteenDaysOfReadingsInOneReplyAreStillRead)
{
    // 288 × 16 = 4608 records at 300 s steps back from kTenOClock, well past a day's count yet
    // still within the reply bounds.
    constexpr int kReadings = 288 * 16;
    std::vector<nlohmann::json> records;
    for (int i = 0; i < kReadings; ++i) {
        records.push_back(FakeDexcomServer::record(100 + i % 150, "FortyFiveDown", kTenOClock - 300.0 * i));
    }
    server.setReadings(std::move(records));
    const GlucoseReadings readings = runTask(client()->fetchLatestReadings());
    ASSERT_EQ(readings.size(), static_cast<std::size_t>(kReadings));
    // Oldest first, so the last reading is the newest one, at kTenOClock.
    EXPECT_EQ(readings.back().date, kTenOClock);
}

TEST_F(DexcomAPITest, RegionsChooseApplicationIdentifierAndEndpointURL)
{
    struct Row {
        const char *region;
        const char *applicationId;
    };
    // us and ous share one application identifier, and jp has its own.
    for (const Row &row : {Row{"us", kUsOusApplicationId}, Row{"ous", kUsOusApplicationId},
                           Row{"jp", kJpApplicationId}}) {
        SCOPED_TRACE(row.region);
        // The server is shared across rows, so its requests are cleared to count only this row's
        // three.
        server.clearRequests();
        runTask(client("user@example.com", "secret", row.region)->fetchLatestReadings());
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        // The "jp" base ends with "/"; its endpoints still have a single "/" before the path.
        EXPECT_EQ(requests[0].path, FakeDexcomServer::kAuthenticatePath);
        EXPECT_EQ(requests[2].path, FakeDexcomServer::kReadingsPath);
        EXPECT_EQ(requests[0].json()["applicationId"], row.applicationId);
        EXPECT_EQ(requests[1].json()["applicationId"], row.applicationId);
    }
    // The built-in table keeps each base exactly as shown, including the trailing "/" on the jp
    // entry.
    EXPECT_EQ(DexcomAPI::defaultBaseURLs().at("jp"), "https://share.dexcom.jp/ShareWebServices/Services/");
    EXPECT_EQ(DexcomAPI::defaultBaseURLs().at("us"), "https://share2.dexcom.com/ShareWebServices/Services");
    EXPECT_EQ(DexcomAPI::defaultBaseURLs().at("ous"), "https://shareous1.dexcom.com/ShareWebServices/Services");
}

TEST_F(DexcomAPITest, InvalidInputsFailBeforeAnyRequest)
{
    struct Row {
        const char *name;
        std::string username, password, region;
        std::map<std::string, std::string> baseURLs;
        const char *message;
        DexcomError::Case kind;
    };
    // Rows cover blank names, including ones made of Unicode spaces, an empty password, an unknown
    // region, a region the table lacks, plain http to a host that is not local, and a base that is
    // not a URL.
    const std::vector<Row> rows = {
        {"blank user name", "  \n ", "secret", "ous", {}, "Authentication failed: Username is required",
         DexcomError::Case::authenticationFailed},
        {"user name of Unicode spaces", "\u00a0\u2003\t", "secret", "ous", {},
         "Authentication failed: Username is required", DexcomError::Case::authenticationFailed},
        {"empty password", "user@example.com", "", "ous", {}, "Authentication failed: Password is required",
         DexcomError::Case::authenticationFailed},
        {"unknown region", "user@example.com", "secret", "eu", {}, "Invalid region", DexcomError::Case::invalidRegion},
        {"region missing from the table", "user@example.com", "secret", "us",
         {{"ous", server.baseURL()}}, "Invalid region", DexcomError::Case::invalidRegion},
        {"plain http to a remote host", "user@example.com", "secret", "ous",
         {{"ous", "http://share.example.com/ShareWebServices/Services"}},
         "Invalid AuthenticatePublisherAccount URL", DexcomError::Case::invalidURL},
        {"not a URL", "user@example.com", "secret", "ous", {{"ous", "https://exa mple.com/x"}},
         "Invalid AuthenticatePublisherAccount URL", DexcomError::Case::invalidURL},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DexcomAPIOptions options;
        // An empty table in a row means the fake server's own table.
        options.baseURLs = row.baseURLs.empty() ? DexcomAPI::baseURLsAt(server.origin()) : row.baseURLs;
        // Both entry points must fail the same way, so each row runs through authenticate() and
        // through fetchLatestReadings().
        for (bool viaFetch : {false, true}) {
            auto api = std::make_shared<DexcomAPI>(row.username, row.password, row.region, options);
            const auto error = viaFetch ? errorOf<DexcomError>(api->fetchLatestReadings())
                                        : errorOf<DexcomError>(api->authenticate());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, row.kind);
            EXPECT_STREQ(error->what(), row.message);
        }
    }
    // No check may reach the network, so the server must have recorded nothing.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DexcomAPITest, SignInFailuresMapToTheirErrors)
{
    struct Row {
        const char *name;
        const char *path;
        ScriptedReply reply;
        const char *message;
        bool credentialsRejected = false;   // the poller must not sign in again with them
        bool accountLocked = false;         // the poller must not sign in again for a while
    };
    // The message that both steps prefix when the service reports a lockout.
    const std::string locked = "Dexcom Share has temporarily locked this account after too many sign-in attempts. "
                               "Wait 30 minutes before signing in again: every attempt before then keeps it locked.";
    const std::string lockedOnStep1 = "Authentication failed: " + locked;
    const std::string lockedOnStep2 = "Login failed: " + locked;
    using Fake = FakeDexcomServer;
    const std::string zeroUUID = "\"00000000-0000-0000-0000-000000000000\"";
    // 401 and 403 mean refused credentials. 5xx statuses and 429 become server errors, while 404
    // and an identifier that cannot be read become an invalid response. JSON faults are judged by
    // their Code, and by the message text for an unknown account name.
    const std::vector<Row> rows = {
        {"401 on step 1", FakeDexcomServer::kAuthenticatePath, ScriptedReply::json(401, {}),
         "Authentication failed: Please check your credentials."},
        {"403 on step 1", FakeDexcomServer::kAuthenticatePath, ScriptedReply::json(403, {}),
         "Authentication failed: Please check your credentials."},
        {"zero account on step 1", FakeDexcomServer::kAuthenticatePath, ScriptedReply::text(200, zeroUUID),
         "Authentication failed: Please check your credentials."},
        {"empty account on step 1", FakeDexcomServer::kAuthenticatePath, ScriptedReply::text(200, "\"\""),
         "Authentication failed: Please check your credentials."},
        {"401 on step 2", FakeDexcomServer::kLoginPath, ScriptedReply::json(401, {}),
         "Login failed: Please check your credentials."},
        {"zero session on step 2", FakeDexcomServer::kLoginPath, ScriptedReply::text(200, zeroUUID),
         "Login failed: Unable to start a Dexcom session."},
        {"empty session on step 2", FakeDexcomServer::kLoginPath, ScriptedReply::text(200, ""),
         "Login failed: Unable to start a Dexcom session."},
        {"500 on step 1", FakeDexcomServer::kAuthenticatePath, ScriptedReply::json(500, {}),
         "Dexcom server error (500)"},
        {"429 on step 1", FakeDexcomServer::kAuthenticatePath, ScriptedReply::json(429, {}),
         "Dexcom server error (429)"},
        {"500 on step 2", FakeDexcomServer::kLoginPath, ScriptedReply::json(500, {}), "Dexcom server error (500)"},
        {"503 on step 2", FakeDexcomServer::kLoginPath, ScriptedReply::json(503, {}), "Dexcom server error (503)"},
        {"404 on step 1", FakeDexcomServer::kAuthenticatePath, ScriptedReply::json(404, {}),
         "Invalid response from server"},
        {"step 1 reply not UTF-8", FakeDexcomServer::kAuthenticatePath, ScriptedReply::text(200, "\"\xff\xfe\""),
         "Invalid response from server"},
        {"step 1 identifier without its closing quote", FakeDexcomServer::kAuthenticatePath,
         ScriptedReply::text(200, "\"5d9c8f3e-1b2a"), "Invalid response from server"},
        // The service's faults: HTTP 500 with a JSON body naming the cause.
        {"password fault on step 1", Fake::kAuthenticatePath, Fake::fault("AccountPasswordInvalid", "failed"),
         "Authentication failed: Please check your credentials.", true},
        {"SSO password fault on step 1", Fake::kAuthenticatePath, Fake::fault("SSO_AuthenticatePasswordInvalid", "x"),
         "Authentication failed: Please check your credentials.", true},
        {"lockout on step 1", Fake::kAuthenticatePath, Fake::fault("SSO_AuthenticateMaxAttemptsExceeed", "x"),
         lockedOnStep1.c_str(), false, true},
        {"password fault on step 2", Fake::kLoginPath, Fake::fault("AccountPasswordInvalid", "failed"),
         "Login failed: Please check your credentials.", true},
        {"lockout on step 2", Fake::kLoginPath, Fake::fault("SSO_AuthenticateMaxAttemptsExceeed", "x"),
         lockedOnStep2.c_str(), false, true},
        {"invalid argument on step 1", Fake::kAuthenticatePath, Fake::fault("InvalidArgument", "accountName"),
         "Login failed: Unable to start a Dexcom session."},
        {"invalid argument on step 2", Fake::kLoginPath, Fake::fault("InvalidArgument", "UUID"),
         "Login failed: Unable to start a Dexcom session."},
        {"session fault on step 2", Fake::kLoginPath, Fake::fault("SessionNotValid", "x"), "Session expired"},
        {"other fault on step 1", Fake::kAuthenticatePath, Fake::fault("SSO_InternalError", "x"),
         "Dexcom server error (500)"},
        // An unknown account name is refused credentials, however the service words it.
        {"account name unknown, as an internal fault", Fake::kAuthenticatePath,
         Fake::fault("SSO_InternalError", "Cannot Authenticate by AccountName: user@example.com"),
         "Authentication failed: Please check your credentials.", true},
        {"account name unknown, after the synchronisation report", Fake::kAuthenticatePath,
         Fake::fault("SSO_InternalError",
                     "Synchronization of SSO account during authenticate call failed Time out issue. "
                     "AccountName=user@example.com Msg=Cannot Authenticate by AccountName='user@example.com'"),
         "Authentication failed: Please check your credentials.", true},
        {"account not found", Fake::kAuthenticatePath, Fake::fault("SSO_AuthenticateAccountNotFound", "x"),
         "Authentication failed: Please check your credentials.", true},
        {"internal fault about the account identifier", Fake::kAuthenticatePath,
         Fake::fault("SSO_InternalError", "Cannot Authenticate by AccountId"), "Dexcom server error (500)"},
        {"fault code that is not text", Fake::kAuthenticatePath, ScriptedReply::json(500, {{"Code", 7}}),
         "Dexcom server error (500)"},
        // A 401 or 403 decides by its status, whatever its body.
        {"HTML 401 on step 1", Fake::kAuthenticatePath,
         ScriptedReply::text(401, "<html>Unauthorized</html>", "text/html"),
         "Authentication failed: Please check your credentials."},
        {"HTML 403 on step 1", Fake::kAuthenticatePath, ScriptedReply::text(403, "<html>Forbidden</html>", "text/html"),
         "Authentication failed: Please check your credentials."},
        {"empty 401 on step 2", Fake::kLoginPath, ScriptedReply::text(401, ""),
         "Login failed: Please check your credentials."},
        {"HTML 403 on step 2", Fake::kLoginPath, ScriptedReply::text(403, "<html>Forbidden</html>", "text/html"),
         "Login failed: Please check your credentials."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Replies scripted for the previous row are cleared, so each row starts from the server's
        // default answers.
        server.clearScriptedReplies();
        server.enqueueReply(row.path, row.reply);
        // A new client for each row, so no session or account id carries over.
        const auto error = errorOf<DexcomError>(client()->authenticate());
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), row.message);
        // Only password faults and an unknown account set credentialsRejected, and only the
        // lockout code sets accountLocked.
        EXPECT_EQ(error->credentialsRejected, row.credentialsRejected);
        EXPECT_EQ(error->accountLocked, row.accountLocked);
    }
}

TEST_F(DexcomAPITest, WrongPasswordIsRejectedCredentialsNotAServerError)
{
    // The service answers a wrong password with HTTP 500 and the AccountPasswordInvalid fault.
    const auto error = errorOf<DexcomError>(client("user@example.com", "wrong")->fetchLatestReadings());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DexcomError::Case::authenticationFailed);
    EXPECT_TRUE(error->credentialsRejected);
    EXPECT_STREQ(error->what(), "Authentication failed: Please check your credentials.");
    // A refused password ends the sign-in at step 1, so only one request is made.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, FakeDexcomServer::kAuthenticatePath);
}

TEST_F(DexcomAPITest, FailedLoginKeepsTheNewAccountBesideTheOldSession)
{
    auto api = signedInClient();
    const auto oldSession = api->sessionId();
    // The server now issues a different account id at step 1, and step 2 is scripted to fail with
    // 503.
    server.setAccount("user@example.com", "secret", "99999999-1b2a-4c6d-9e8f-0a1b2c3d4e5f");
    server.enqueueReply(FakeDexcomServer::kLoginPath, ScriptedReply::json(503, {}));

    EXPECT_TRUE(errorOf<DexcomError>(api->authenticate()));
    // The account id from the successful step 1 is kept, while the failed step 2 leaves the
    // earlier session in place.
    EXPECT_EQ(api->accountId(), "99999999-1b2a-4c6d-9e8f-0a1b2c3d4e5f");
    EXPECT_EQ(api->sessionId(), oldSession);
}

TEST_F(DexcomAPITest, ReadingsRequestFailures)
{
    // A 2 MiB body (2 << 20 bytes) sent chunked, so no length header tells its size before it is
    // read.
    const auto overBoundStreamed = [](int status) {
        ScriptedReply reply = ScriptedReply::text(status, std::string(2 << 20, 'x'));
        reply.chunked = true;
        return reply;
    };
    struct Row {
        const char *name;
        ScriptedReply reply;
        const char *message;
        bool sessionKept;
    };
    // On a session already in use, 401, 403 and every 500 mean expiry and drop the session. Other
    // 5xx statuses, 429, 404 and unreadable bodies keep it. Arrays nested 64 deep are still
    // parsed, while 65 deep or more is refused unread, as are bodies over a mebibyte or with more
    // than 25,000 empty objects.
    const std::vector<Row> rows = {
        {"401", ScriptedReply::json(401, {}), "Session expired", false},
        {"403", ScriptedReply::json(403, {}), "Session expired", false},
        {"500", ScriptedReply::json(500, {{"Code", "SessionNotValid"}}), "Session expired", false},
        {"500 with another fault", FakeDexcomServer::fault("SSO_InternalError", "x"), "Session expired", false},
        {"500 without a body", ScriptedReply::text(500, ""), "Session expired", false},
        {"HTML 403", ScriptedReply::text(403, "<html>blocked</html>", "text/html"), "Session expired", false},
        {"HTML 401", ScriptedReply::text(401, "<html>Unauthorized</html>", "text/html"), "Session expired", false},
        {"too large", ScriptedReply::text(200, "[" + std::string(5 * 1024 * 1024, ' ') + "]"),
         "Invalid response from server", true},
        {"503", ScriptedReply::json(503, {}), "Dexcom server error (503)", true},
        {"501", ScriptedReply::json(501, {}), "Dexcom server error (501)", true},
        {"429", ScriptedReply::json(429, {}), "Dexcom server error (429)", true},
        {"404", ScriptedReply::json(404, {}), "Invalid response from server", true},
        {"object instead of array", ScriptedReply::json(200, {{"Value", 100}}),
         "Unable to process server response: Expected an array of glucose readings", true},
        {"array of numbers", ScriptedReply::json(200, {1, 2}),
         "Unable to process server response: Expected an array of glucose readings", true},
        {"not JSON", ScriptedReply::text(200, "<html>"), "Unable to process server response: The reply is not valid JSON.",
         true},
        // Nested deeper than any real reply, far under the size cap: refused before it is built.
        {"arrays nested 65 deep", ScriptedReply::text(200, std::string(65, '[') + std::string(65, ']')),
         "Invalid response from server", true},
        {"arrays nested 64 deep", ScriptedReply::text(200, std::string(64, '[') + std::string(64, ']')),
         "Unable to process server response: Expected an array of glucose readings", true},
        {"a million opening brackets", ScriptedReply::text(200, std::string(1'000'000, '[')),
         "Invalid response from server", true},
        // A failure's body over the bounds is dropped unread: its status alone decides.
        {"fault nested deep", ScriptedReply::text(500, "{\"Code\":" + std::string(100, '[') + std::string(100, ']') + "}"),
         "Session expired", false},
        {"401 with a body over the size bound", ScriptedReply::text(401, std::string(2 << 20, 'x'), "text/html"),
         "Session expired", false},
        {"503 with a body over the size bound", ScriptedReply::text(503, std::string(2 << 20, 'x')),
         "Dexcom server error (503)", true},
        {"429 with a streamed body over the size bound", overBoundStreamed(429), "Dexcom server error (429)", true},
        // Far wider than any real reply (a day is about 32 KB): refused by its size or its
        // elements (arrays, objects and separators: two per empty object) before it is built.
        {"just over a mebibyte", ScriptedReply::text(200, "[\"" + std::string(1 << 20, 'a') + "\"]"),
         "Invalid response from server", true},
        {"25,001 empty objects", ScriptedReply::text(200, "[" + emptyObjects(25'001) + "]"),
         "Invalid response from server", true},
        {"24,999 empty arrays", ScriptedReply::text(200, "[" + emptyObjects(24'999, "[]") + "]"),
         "Unable to process server response: Expected an array of glucose readings", true},
        {"fault with 25,001 empty objects",
         ScriptedReply::text(500, "{\"Code\":\"SessionNotValid\",\"x\":[" + emptyObjects(25'001) + "]}"),
         "Session expired", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a client whose session has already served readings.
        auto api = clientWithSessionInUse();
        server.enqueueReply(FakeDexcomServer::kReadingsPath, row.reply);
        const auto error = errorOf<DexcomError>(api->fetchLatestReadings());
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), row.message);
        EXPECT_EQ(api->sessionId().has_value(), row.sessionKept);
        // The session id and account id are kept or dropped together.
        EXPECT_EQ(api->accountId().has_value(), row.sessionKept);

        // The next fetch signs in again only when the session was dropped.
        server.clearRequests();
        runTask(api->fetchLatestReadings());
        // A dropped session costs one new authenticate request. A kept one goes straight to
        // readings.
        EXPECT_EQ(server.requestCount(FakeDexcomServer::kAuthenticatePath), row.sessionKept ? 0u : 1u);
        EXPECT_EQ(server.requestCount(FakeDexcomServer::kReadingsPath), 1u);
    }
}

// The service does not always label an expired session, so a 500 on a session in use counts as
// one. On a session it issued a moment ago it cannot: the service itself is failing.
TEST_F(DexcomAPITest, ServerFaultOnAFreshSessionIsAServerError)
{
    struct Row {
        const char *name;
        bool signInWithinTheFetch;   // else authenticate() first, as the poller's re-sign-in does
        ScriptedReply reply;
        const char *message;
        bool sessionKept;
    };
    using Fake = FakeDexcomServer;
    // Rows compare a fresh session, from authenticate() or from signing in inside the fetch, with
    // a fault that names the session.
    const std::vector<Row> rows = {
        {"unlabelled fault after authenticate()", false, Fake::fault("InternalError", "Something broke"),
         "Dexcom server error (500)", true},
        {"unlabelled fault after signing in within the fetch", true, Fake::fault("InternalError", "x"),
         "Dexcom server error (500)", true},
        {"500 without a body", false, ScriptedReply::text(500, ""), "Dexcom server error (500)", true},
        {"the service names the session", false, Fake::fault("SessionIdNotFound", "Session ID not found"),
         "Session expired", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Either way the readings request is the first one on its new session.
        auto api = row.signInWithinTheFetch ? client() : signedInClient();
        server.enqueueReply(FakeDexcomServer::kReadingsPath, row.reply);
        const auto error = errorOf<DexcomError>(api->fetchLatestReadings());
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), row.message);
        EXPECT_EQ(api->sessionId().has_value(), row.sessionKept);

        // Once used, the session is like any other: the next unlabelled fault drops it.
        if (row.sessionKept) {
            server.enqueueReply(FakeDexcomServer::kReadingsPath, row.reply);
            const auto next = errorOf<DexcomError>(api->fetchLatestReadings());
            ASSERT_TRUE(next);
            EXPECT_EQ(next->kind, DexcomError::Case::sessionExpired);
        }
    }
}

TEST_F(DexcomAPITest, TooManyRequestsSaysHowLongToWait)
{
    struct Row {
        const char *name;
        std::optional<std::string> retryAfter;
        std::optional<double> seconds;
        std::optional<std::string> replyDate = std::nullopt;   // the reply's own Date header
    };
    const auto clock = std::make_shared<FakeClock>(1'700'000'000.0);   // Tue, 14 Nov 2023 22:13:20 GMT
    // A seconds value is taken as it stands. A date is counted from the reply's Date header when
    // there is one, otherwise from the clock. A date in the past, or a value that is no time,
    // gives no wait, and anything over a week is capped at 604,800 s (7 × 86,400).
    const std::vector<Row> rows = {
        {"seconds", "120", 120},
        {"a date ten minutes ahead", "Tue, 14 Nov 2023 22:23:20 GMT", 600},
        // A date is counted from the reply's own time: this computer's clock being off changes nothing.
        {"ten minutes after the reply's Date, this computer an hour behind", "Tue, 14 Nov 2023 23:23:20 GMT", 600,
         "Tue, 14 Nov 2023 23:13:20 GMT"},
        {"ten minutes after the reply's Date, this computer an hour ahead", "Tue, 14 Nov 2023 21:23:20 GMT", 600,
         "Tue, 14 Nov 2023 21:13:20 GMT"},
        {"seconds whatever the reply's Date", "120", 120, "Tue, 14 Nov 2023 21:13:20 GMT"},
        {"a date in the past", "Tue, 14 Nov 2023 22:03:20 GMT", std::nullopt},
        {"more than a week", "1000000", 604800},
        {"not a time", "soon", std::nullopt},
        {"no header", std::nullopt, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedReply reply = ScriptedReply::json(429, {});
        if (row.retryAfter) {
            // Assigning replaces the reply's headers, so a row without Retry-After sends none.
            reply.headers = {{"Retry-After", *row.retryAfter}};
        }
        if (row.replyDate) {
            reply.headers.emplace_back("Date", *row.replyDate);
        }
        DexcomAPIOptions options;
        options.baseURLs = DexcomAPI::baseURLsAt(server.origin());
        // The fixed clock makes the date rows give exact second counts.
        options.clock = clock;
        auto api = std::make_shared<DexcomAPI>("user@example.com", "secret", "ous", options);
        runTask(api->authenticate());
        server.enqueueReply(FakeDexcomServer::kReadingsPath, reply);
        const auto error = errorOf<DexcomError>(api->fetchLatestReadings());
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), "Dexcom server error (429)");
        EXPECT_EQ(error->retryAfter, row.seconds);
    }
}

// A redirect would post the account name and password, or the session, to another host.
TEST_F(DexcomAPITest, RedirectsAreNeverFollowed)
{
    // A second server stands in for the redirect target, and nothing may reach it.
    FakeDexcomServer elsewhere;
    for (const char *path : {FakeDexcomServer::kAuthenticatePath, FakeDexcomServer::kReadingsPath}) {
        SCOPED_TRACE(path);
        // 307 and 308 would keep the method and body, and 302 may not. Every one must end as an
        // invalid response without the client following it.
        for (const int status : {307, 308, 302}) {
            SCOPED_TRACE(status);
            ScriptedReply redirect = ScriptedReply::text(status, "");
            redirect.headers = {{"Location", elsewhere.origin() + path}};
            // The readings path needs a client that has already signed in, so the redirect is met
            // on the readings request itself.
            auto api = std::string(path) == FakeDexcomServer::kReadingsPath ? signedInClient() : client();
            server.enqueueReply(path, redirect);
            const auto error = errorOf<DexcomError>(api->fetchLatestReadings());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, DexcomError::Case::invalidResponse);
        }
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(DexcomAPITest, SessionForgottenByTheServiceExpiresAndTheNextFetchSignsIn)
{
    server.setReadings({FakeDexcomServer::record(100, "Flat", kTenOClock)});
    auto api = signedInClient();
    // The server forgets every session it has issued, while the client still holds its own.
    server.expireSessions();

    const auto error = errorOf<DexcomError>(api->fetchLatestReadings());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DexcomError::Case::sessionExpired);
    // The failed fetch dropped the session, so the next fetch signs in again; the server has then
    // issued two sessions.
    EXPECT_EQ(runTask(api->fetchLatestReadings()).size(), 1u);
    EXPECT_EQ(server.issuedSessions().size(), 2u);
}

// A record that fails its checks is left out with one log line; the others are used. Only a
// reply without one usable record fails, with the first record's error.
TEST_F(DexcomAPITest, MalformedRecordIsLeftOutAndOnlyAReplyWithoutAUsableOneFails)
{
    struct Row {
        const char *name;
        nlohmann::json record;
        const char *message;
    };
    const auto good = FakeDexcomServer::record(100, "Flat", kTenOClock);
    const auto newer = FakeDexcomServer::record(110, "Flat", kTenOClock + 300);
    auto withValue = [&](nlohmann::json value) {
        auto record = good;
        record["Value"] = value;
        return record;
    };
    auto without = [&](const char *key) {
        auto record = good;
        record.erase(key);
        return record;
    };
    // All three date fields are made unreadable, so the record has no usable timestamp.
    nlohmann::json badDates = good;
    badDates["ST"] = "yesterday";
    badDates["WT"] = "Date(abc)";
    badDates["DT"] = 12;
    // A value that is not a positive number, a missing trend and an unreadable date each fail a
    // record.
    const std::vector<Row> rows = {
        {"value missing", without("Value"), "Missing glucose value"},
        {"value as text", withValue("120"), "Missing glucose value"},
        {"trend missing", without("Trend"), "Missing trend information"},
        {"no readable timestamp", badDates, "Missing or invalid glucose reading timestamp"},
        {"value zero", withValue(0), "Invalid glucose reading format"},
        {"value below zero", withValue(-40), "Invalid glucose reading format"},
        {"value tiny negative", withValue(-1e-300), "Invalid glucose reading format"},
    };
    std::vector<std::string> logLines;
    // Log lines are captured to count how many notes a reply leaves.
    ScopedLogger::setSinkForTesting([&logLines](int, const std::string &line) { logLines.push_back(line); });
    // The destructor restores the default sink even when an ASSERT ends the test early.
    const struct SinkReset {
        ~SinkReset() { ScopedLogger::setSinkForTesting(nullptr); }
    } sinkReset;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        logLines.clear();
        // The bad record sits between two good ones, so two readings come back and one line
        // reports 1 of 3 left out.
        server.setReadings({newer, row.record, good});
        const GlucoseReadings readings = runTask(client()->fetchLatestReadings());
        ASSERT_EQ(readings.size(), 2u);
        EXPECT_EQ(readings[0].date, kTenOClock);
        EXPECT_EQ(readings[1].mgdL, 110);
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_NE(logLines[0].find(std::string("Left out 1 of 3 readings of the reply: ") + row.message),
                  std::string::npos)
            << logLines[0];

        // With no usable record the fetch fails with the first record's message.
        server.setReadings({row.record, row.record});
        const auto error = errorOf<GlucoseReadingError>(client()->fetchLatestReadings());
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), row.message);
    }
}

// The newest reading is the one with the latest date, whatever the order of the reply.
TEST_F(DexcomAPITest, ReadingsComeOutOldestFirstWhateverTheReplyOrder)
{
    const auto record = [](double value, double offset, const char *trend = "Flat") {
        return FakeDexcomServer::record(value, trend, kTenOClock + offset);
    };
    // The records arrive out of date order: 300, 540, 0, 320.
    server.setReadings({record(150, 300), record(60, 540, "SingleDown"), record(140, 0), record(150, 320)});
    const GlucoseReadings readings = runTask(client()->fetchLatestReadings());
    std::vector<std::pair<double, double>> got;
    for (const auto &reading : readings) {
        got.emplace_back(reading.date - kTenOClock, reading.mgdL);
    }
    // 320 s repeats 300 s within 30 s with the same value and trend: one reading.
    EXPECT_EQ(got, (std::vector<std::pair<double, double>>{{0, 140}, {300, 150}, {540, 60}}));
}

TEST_F(DexcomAPITest, NumericTrendsAreNamed)
{
    // Older replies send the trend as a number in the service's own order.
    const std::vector<std::pair<nlohmann::json, std::string>> named = {
        {0, "None"},          {1, "DoubleUp"},   {2, "SingleUp"},   {3, "FortyFiveUp"},   {4, "Flat"},
        {5, "FortyFiveDown"}, {6, "SingleDown"}, {7, "DoubleDown"}, {8, "NotComputable"}, {9, "RateOutOfRange"},
    };
    std::vector<nlohmann::json> records;
    for (std::size_t i = 0; i < named.size(); ++i) {
        // Inserting at the front makes the reply newest first, as the service sends. Trend i gets
        // offset 300 × i.
        records.insert(records.begin(), FakeDexcomServer::record(100 + i, named[i].first, kTenOClock + 300.0 * i));
    }
    server.setReadings(records);
    const GlucoseReadings readings = runTask(client()->fetchLatestReadings());
    ASSERT_EQ(readings.size(), named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
        SCOPED_TRACE(named[i].second);
        EXPECT_EQ(readings[i].trendString, named[i].second);
        EXPECT_EQ(readings[i].trendArrow, GlucoseReading::trendArrowFor(named[i].second));
    }
    // The fifth entry, Flat, maps to a rightward arrow.
    EXPECT_EQ(readings[4].trendArrow, "→");

    // A number outside the table, or not a whole number, is no trend.
    for (const nlohmann::json &bad : {nlohmann::json(10), nlohmann::json(-1), nlohmann::json(4.5)}) {
        SCOPED_TRACE(bad.dump());
        server.setReadings({FakeDexcomServer::record(100, bad, kTenOClock)});
        const auto error = errorOf<GlucoseReadingError>(client()->fetchLatestReadings());
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), "Missing trend information");
    }
}

TEST_F(DexcomAPITest, CloseDuplicatesAreDroppedAndAnEmptyReplyIsAnEmptyList)
{
    const auto record = [](double value, double offset) {
        return FakeDexcomServer::record(value, "Flat", kTenOClock + offset);
    };
    auto api = client();

    // After sorting, the readings are 0, 20 and 300. 20 s is within 30 s of 0 with the same value
    // and trend, so it is dropped.
    server.setReadings({record(100, 300), record(100, 20), record(100, 0)});
    auto readings = runTask(api->fetchLatestReadings());
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].date, kTenOClock);
    EXPECT_EQ(readings[1].date, kTenOClock + 300);

    // A different value at 20 s keeps that reading.
    server.setReadings({record(100, 300), record(101, 20), record(100, 0)});
    readings = runTask(api->fetchLatestReadings());
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[1].date, kTenOClock + 20);

    server.setReadings({});
    // An empty reply is an empty list, not an error.
    EXPECT_TRUE(runTask(api->fetchLatestReadings()).empty());
}

TEST(DexcomRemoveCloseDuplicates, KeepsBoundariesAndEarlierReadings)
{
    // Builds a reading at an offset from kTenOClock, by default 100 with a Flat trend.
    const auto at = [](double offset, double value = 100, std::string trend = "Flat") {
        return GlucoseReading(value, std::move(trend), kTenOClock + offset);
    };
    struct Row {
        const char *name;
        GlucoseReadings input;
        std::vector<double> keptOffsets;
    };
    // The input is already in order. A reading 0 to 30 s inclusive after the last one kept, with
    // the same value and trend, is dropped. An earlier reading stays, and in 0, 20, 40 the 40 is
    // 40 s from 0, so it stays.
    const std::vector<Row> rows = {
        {"exactly 30 s apart is a duplicate", {at(0), at(30)}, {0}},
        {"31 s apart stays", {at(0), at(31)}, {0, 31}},
        {"same time is a duplicate", {at(0), at(0)}, {0}},
        {"earlier reading stays", {at(10), at(0)}, {10, 0}},
        {"other trend stays", {at(0), at(10, 100, "SingleUp")}, {0, 10}},
        {"compared with the last kept reading", {at(0), at(20), at(40)}, {0, 40}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> offsets;
        for (const auto &reading : DexcomAPI::removeCloseDuplicates(row.input)) {
            offsets.push_back(reading.date - kTenOClock);
        }
        EXPECT_EQ(offsets, row.keptOffsets);
    }
}

TEST_F(DexcomAPITest, CallsRunOneAtATimeSoConcurrentFetchesSignInOnce)
{
    server.setReadings({FakeDexcomServer::record(100, "Flat", kTenOClock)});
    auto api = client();
    // Both calls are created before either runs, so the second must wait for the first.
    auto first = api->fetchLatestReadings();
    auto second = api->fetchLatestReadings();
    EXPECT_EQ(runTask(std::move(first)).size(), 1u);
    EXPECT_EQ(runTask(std::move(second)).size(), 1u);

    const auto requests = server.requests();
    // Four requests rather than six: the second fetch reuses the session from the first.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, FakeDexcomServer::kAuthenticatePath);
    EXPECT_EQ(requests[1].path, FakeDexcomServer::kLoginPath);
    EXPECT_EQ(requests[2].path, FakeDexcomServer::kReadingsPath);
    EXPECT_EQ(requests[3].path, FakeDexcomServer::kReadingsPath);
}

TEST_F(DexcomAPITest, CallInFlightKeepsItsClientAlive)
{
    server.setReadings({FakeDexcomServer::record(100, "Flat", kTenOClock)});
    // A 50 ms delay keeps the fetch pending while the client is released.
    server.setDelay(0.05);
    auto api = client();
    auto fetch = api->fetchLatestReadings();
    api.reset();   // the owner replaces its client while the fetch waits
    // The pending fetch must still finish after the test's last reference to the client is gone.
    EXPECT_EQ(runTask(std::move(fetch)).size(), 1u);
}

TEST_F(DexcomAPITest, TransportFailuresAreNetworkErrors)
{
    // A reply that takes far longer than the time-out (the server's wait ends when it stops).
    server.setDelay(600.0);
    // A 200 ms time-out against a 600 s delay must end as a time-out, not a hang.
    auto slow = client("user@example.com", "secret", "ous", std::chrono::milliseconds(200));
    const auto timeout = errorOf<NetworkError>(slow->authenticate());
    ASSERT_TRUE(timeout);
    EXPECT_TRUE(timeout->timedOut);
    EXPECT_STREQ(timeout->what(), "The request timed out.");
    server.setDelay(0);

    // A sign-in reply cut short after the status line: never an account id cut in half.
    server.enqueueReply(FakeDexcomServer::kAuthenticatePath,
                        ScriptedReply::json(200, "5d9c8f3e-1b2a-4c6d-9e8f-0a1b2c3d4e5f").cutShortAfter(10));
    auto cut = client();
    // The cut reply is a transport failure, not a time-out.
    const auto cutShort = errorOf<NetworkError>(cut->authenticate());
    ASSERT_TRUE(cutShort);
    EXPECT_FALSE(cutShort->timedOut);
    // No account id may be kept from a partial reply.
    EXPECT_FALSE(cut->accountId());

    // Nobody listening.
    auto unreachable = client();
    // The server is stopped after the client is built, so the connection is refused.
    server.stop();
    const auto refused = errorOf<NetworkError>(unreachable->authenticate());
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->timedOut);
    EXPECT_EQ(refused->code, QNetworkReply::ConnectionRefusedError);
}

// A server that answers only the first request on each connection: every request that goes out
// on a kept-alive connection is dropped and sent once more on a new one. The sign-in and the
// readings still come through, each answered once.
TEST(DexcomAPIHarshServer, SignsInAndReadsWhenEveryKeptAliveConnectionIsDroppedUnderTheNextRequest)
{
    // Fixed answers per path: an account id, a session id, then one reading.
    const auto answer = [](const std::string &path, const std::string &) -> std::pair<int, std::string> {
        if (path == FakeDexcomServer::kAuthenticatePath) {
            return {200, "\"5d9c8f3e-1b2a-4c6d-9e8f-0a1b2c3d4e5f\""};
        }
        if (path == FakeDexcomServer::kLoginPath) {
            return {200, "\"6e0d9f4f-2c3b-4d7e-8f90-1b2c3d4e5f60\""};
        }
        return {200, nlohmann::json::array({FakeDexcomServer::record(120, "Flat", kTenOClock)}).dump()};
    };
    // Every request on a reused connection is dropped, so each request after the first must be
    // sent again on a new connection.
    KeepAliveRefusingServer server(KeepAliveRefusingServer::Mode::closeAllButFirst, answer);
    DexcomAPIOptions options;
    options.baseURLs = DexcomAPI::baseURLsAt(server.origin());
    auto api = std::make_shared<DexcomAPI>("user@example.com", "secret", "ous", options);

    const GlucoseReadings readings = runTask(api->fetchLatestReadings());
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].mgdL, 120);
    for (const char *path : {FakeDexcomServer::kAuthenticatePath, FakeDexcomServer::kLoginPath,
                             FakeDexcomServer::kReadingsPath}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(server.answered(path), 1);
        // Each path is answered exactly once and received at most twice: one dropped attempt and
        // one resend.
        EXPECT_LE(server.received(path), 2);
    }
}

// A server that resets every connection before reading a request: the sign-in fails at once as a
// transport failure the poller words by what happened (Qt reports the reset as a closed
// connection or as an unknown network error), never as a time-out.
TEST(DexcomAPIHarshServer, AServerThatResetsEveryConnectionFailsAsATransportFailure)
{
    KeepAliveRefusingServer server(KeepAliveRefusingServer::Mode::resetEveryConnection);
    DexcomAPIOptions options;
    options.baseURLs = DexcomAPI::baseURLsAt(server.origin());
    auto api = std::make_shared<DexcomAPI>("user@example.com", "secret", "ous", options);
    std::exception_ptr error;
    try {
        runTask(api->fetchLatestReadings());
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    // describeProviderFailure classifies the thrown exception the way the poller words it.
    const ProviderFailure failure = describeProviderFailure(error);
    EXPECT_EQ(failure.kind, ProviderFailure::Kind::transport);
    EXPECT_TRUE(failure.transport == ProviderFailure::Transport::connectionClosed ||
                failure.transport == ProviderFailure::Transport::unreachable);
    // No account id is stored after a failed step 1.
    EXPECT_FALSE(api->accountId());
}

TEST_F(DexcomAPITest, StopRequestCancelsTheCallInFlightAndTheCallsWaiting)
{
    server.setDelay(600.0);
    auto api = client();
    // One stop source is shared by the call in flight and the call waiting behind it.
    std::stop_source stop;
    auto inFlight = api->authenticate(stop.get_token());
    auto waiting = api->fetchLatestReadings(stop.get_token());
    // Stop once the first call has reached the service.
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        if (!server.requests().empty()) {
            stop.request_stop();
            trigger.stop();
        }
    });
    // The 1 ms timer polls until the first request is recorded, then requests stop.
    trigger.start(1);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(errorOf<OperationCancelledError>(std::move(inFlight)));
    EXPECT_TRUE(errorOf<OperationCancelledError>(std::move(waiting)));
    // Cancellation must end both calls well before the server's 600 s delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaledTimeout(std::chrono::seconds(10)));
    // The waiting call is cancelled before it sends, so the server recorded only one request.
    EXPECT_EQ(server.requests().size(), 1u);

    // The client is free again for a caller that was not cancelled.
    server.setDelay(0);
    runTask(api->authenticate());
    // The client accepts and completes a new call after the cancellation.
    EXPECT_TRUE(api->sessionId());
}

} // namespace
