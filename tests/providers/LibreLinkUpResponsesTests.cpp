/*
 * Tests how the client from the LibreLinkUpTest fixture turns the fake server's scripted replies
 * into readings, connections or LibreLinkUpError cases. Each check sets up FakeLibreLinkUpServer,
 * aliased M, with connections, graphs or replies queued per path. It then makes a client with
 * client() or signedInClient(), runs a fetch or sign-in to completion, and compares the result,
 * the error, or the requests the fake saw. The tests cover status mapping, bounds on body size and
 * nesting, retry delays and throttling, the service time, checking and choosing connections,
 * merging measurements into readings, and the user text of each case.
 */
#include "LibreLinkUpTestSupport.h"

#include "core/Clock.h"
#include "core/ScopedLogger.h"

using namespace quillby;
using namespace quillby::test;

namespace {

using Case = LibreLinkUpError::Case;
using M = FakeLibreLinkUpServer;

// Timestamps at 10:00 AM in the month-first form are expected to parse to exactly this value, and
// graph points at 9:55 and 10:05 to 300 s on either side of it.
constexpr double kTenOClock = 1704189600.0;   // 2024-01-02 10:00:00 UTC

// `depth` arrays, one inside the other.
std::string nested(int depth)
{
    // nested(2) gives "[[]]". Placed under the reply's object, nested(n) makes a document n + 1
    // levels deep.
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// `count` empty objects, separated by commas.
std::string emptyObjects(int count)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        // emptyObjects(3) gives "{},{},{}". Reserving 3 bytes per object is slightly more than the
        // 3n − 1 bytes the text needs.
        text += i == 0 ? "{}" : ",{}";
    }
    return text;
}

TEST_F(LibreLinkUpTest, ReplyCheckOfSignedInRequests)
{
    struct Row {
        const char *name;
        ScriptedReply reply;
        std::optional<LibreLinkUpError> expected;   // nothing: the reply is used
    };
    // Builds a 200 reply with JSON status 4 around the given data. Status 4 is read through
    // data.step.type: either terms step gives termsRequired and couldNotLoadPatient gives
    // patientNotLoaded. Any other text, a type that is not text, or no step gives
    // accountActionRequired.
    const auto withStep = [](nlohmann::json data) {
        return ScriptedReply::json(200, {{"status", 4}, {"data", data}});
    };
    // Status 0 passes as 0 or 0.0, but not as text or when absent. HTTP 429 is decided before the
    // JSON status 4 it carries. A 426, a status 920 under any HTTP status, or a 400 naming
    // RequiredHeaderMissing all give clientUpdateRequired. A 403 with an HTML or empty body gives
    // connectionRefused. Other failure statuses, including 404 and a 503 carrying status 0, give
    // serverError with their code.
    const std::vector<Row> rows = {
        {"200, status 0", ScriptedReply::json(200, {{"status", 0}, {"data", nlohmann::json::array()}}), std::nullopt},
        {"200, status 0.0", ScriptedReply::json(200, {{"status", 0.0}, {"data", nlohmann::json::array()}}),
         std::nullopt},
        {"200 without status", ScriptedReply::json(200, {{"data", nlohmann::json::array()}}),
         LibreLinkUpError(Case::invalidResponse)},
        {"200, status 1", ScriptedReply::json(200, {{"status", 1}, {"data", nlohmann::json::array()}}),
         LibreLinkUpError(Case::invalidResponse)},
        {"200, status as text", ScriptedReply::json(200, {{"status", "0"}, {"data", nlohmann::json::array()}}),
         LibreLinkUpError(Case::invalidResponse)},
        {"200, not JSON", ScriptedReply::text(200, "<html></html>", "text/html"),
         LibreLinkUpError(Case::invalidResponse)},
        {"200, JSON array", ScriptedReply::json(200, nlohmann::json::array()), LibreLinkUpError(Case::invalidResponse)},
        {"status 4, pp", withStep({{"step", {{"type", "pp"}}}}), LibreLinkUpError(Case::termsRequired)},
        {"status 4, tou", withStep({{"step", {{"type", "tou"}}}}), LibreLinkUpError(Case::termsRequired)},
        {"status 4, other step", withStep({{"step", {{"type", "verifyEmail"}}}}),
         LibreLinkUpError(Case::accountActionRequired)},
        {"status 4, no step", withStep(nlohmann::json::object()), LibreLinkUpError(Case::accountActionRequired)},
        {"status 4, patient not loaded", withStep({{"step", {{"type", "couldNotLoadPatient"}}}}),
         LibreLinkUpError::patientNotLoaded()},
        // The service also names it as its error's message, with status 4 or another one.
        {"status 4, patient not loaded as the error's message",
         ScriptedReply::json(200, {{"status", 4}, {"error", {{"message", "couldNotLoadPatient"}}}}),
         LibreLinkUpError::patientNotLoaded()},
        {"another status, patient not loaded as the error's message",
         ScriptedReply::json(200, {{"status", 911}, {"error", {{"message", "couldNotLoadPatient"}}}}),
         LibreLinkUpError::patientNotLoaded()},
        {"status 4, another error message", ScriptedReply::json(200, {{"status", 4}, {"error", {{"message", "x"}}}}),
         LibreLinkUpError(Case::accountActionRequired)},
        {"status 4, step type not text", withStep({{"step", {{"type", 3}}}}),
         LibreLinkUpError(Case::accountActionRequired)},
        {"HTTP 429 before JSON status 4", ScriptedReply::json(429, {{"status", 4}}), LibreLinkUpError::rateLimited(60)},
        {"JSON status 429", ScriptedReply::json(200, {{"status", 429}}), LibreLinkUpError::rateLimited(60)},
        {"426, status 0", ScriptedReply::json(426, {{"status", 0}}), LibreLinkUpError(Case::clientUpdateRequired)},
        {"426, no JSON", ScriptedReply::text(426, "Upgrade Required"), LibreLinkUpError(Case::clientUpdateRequired)},
        // The service's minimum-version answer, whatever the HTTP status: never session expiry.
        {"200, status 920", ScriptedReply::json(200, {{"status", 920}, {"data", {{"minimumVersion", "4.17.0"}}}}),
         LibreLinkUpError(Case::clientUpdateRequired)},
        {"403, status 920", ScriptedReply::json(403, {{"status", 920}, {"data", {{"minimumVersion", "4.17.0"}}}}),
         LibreLinkUpError(Case::clientUpdateRequired)},
        {"401, status 920", ScriptedReply::json(401, {{"status", 920}}), LibreLinkUpError(Case::clientUpdateRequired)},
        // A block page in the way says nothing about the ticket: the service refused us.
        {"403, HTML page", ScriptedReply::text(403, "<html>Access denied</html>", "text/html"),
         LibreLinkUpError(Case::connectionRefused)},
        {"403, empty", ScriptedReply::text(403, ""), LibreLinkUpError(Case::connectionRefused)},
        {"too large", ScriptedReply::text(200, "{\"status\":0,\"data\":[" + std::string(5 << 20, ' ') + "]}"),
         LibreLinkUpError(Case::invalidResponse)},
        // Nested deeper than any real reply, far under the size cap: refused before it is built.
        {"200, status 0, nested 65 deep in all",
         ScriptedReply::text(200, "{\"status\":0,\"data\":[],\"x\":" + nested(64) + "}", "application/json"),
         LibreLinkUpError(Case::invalidResponse)},
        {"200, status 0, nested 64 deep in all",
         ScriptedReply::text(200, "{\"status\":0,\"data\":[],\"x\":" + nested(63) + "}", "application/json"),
         std::nullopt},
        // A failure's body over the bounds is dropped unread: its status alone decides.
        {"500 nested a million deep", ScriptedReply::text(500, std::string(1'000'000, '['), "application/json"),
         LibreLinkUpError::serverError(500)},
        {"503 over the size bound", ScriptedReply::text(503, std::string(2 << 20, 'x')), LibreLinkUpError::serverError(503)},
        // Far wider than any real reply: refused by its size or its elements before it is built.
        {"200, status 0, just over a mebibyte",
         ScriptedReply::text(200, "{\"status\":0,\"data\":[],\"x\":\"" + std::string(1 << 20, 'a') + "\"}"),
         LibreLinkUpError(Case::invalidResponse)},
        // Elements: arrays, objects and separators; here 5 + 2 per empty object, less one.
        {"200, status 0, 50,002 elements",
         ScriptedReply::text(200, "{\"status\":0,\"data\":[],\"x\":[" + emptyObjects(24'999) + "]}"),
         LibreLinkUpError(Case::invalidResponse)},
        {"200, status 0, 50,000 elements",
         ScriptedReply::text(200, "{\"status\":0,\"data\":[],\"x\":[" + emptyObjects(24'998) + "]}"), std::nullopt},
        {"500 with 50,002 elements", ScriptedReply::text(500, "{\"status\":0,\"data\":[],\"x\":[" + emptyObjects(24'999) + "]}"),
         LibreLinkUpError::serverError(500)},
        {"500", ScriptedReply::text(500, "oops"), LibreLinkUpError::serverError(500)},
        {"503 with status 0", ScriptedReply::json(503, {{"status", 0}}), LibreLinkUpError::serverError(503)},
        {"404", ScriptedReply::json(404, {{"message", "Not Found"}}), LibreLinkUpError::serverError(404)},
        // A header the service now requires is missing: only a newer client sends it.
        {"400, required header missing", ScriptedReply::json(400, {{"message", "RequiredHeaderMissing"}}),
         LibreLinkUpError(Case::clientUpdateRequired)},
        {"400, another message", ScriptedReply::json(400, {{"message", "BadRequest"}}), LibreLinkUpError::serverError(400)},
    };
    // The bound rows pin the limits. Sixty-four levels pass and 65 fail. For elements, 5 + 2 ×
    // 24,998 − 1 = 50,000 passes and 5 + 2 × 24,999 − 1 = 50,002 fails. A string of 1 MiB plus the
    // wrapper is too large. The same bodies under a failure status still give serverError.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own signed-in client, so the throttle set by a 429 row stays with that
        // row's client.
        auto api = signedInClient();
        server.enqueueReply("/llu/connections", row.reply);
        if (row.expected) {
            expectError(errorOf<LibreLinkUpError>(api->fetchConnections()), *row.expected);
        } else {
            // Status 0 with an empty data array is a valid reply that lists no connections.
            EXPECT_TRUE(runTask(api->fetchConnections()).empty());
        }
    }
}

TEST_F(LibreLinkUpTest, RejectionOnSignedInRequestIsSessionExpiredAfterOneRetry)
{
    struct Row {
        const char *name;
        ScriptedReply reply;
    };
    // A 401 ends the session whatever its body (a proxy's or gateway's plain text included).
    for (const Row &row : {Row{"401", ScriptedReply::json(401, {})}, Row{"403", ScriptedReply::json(403, {})},
                           Row{"JSON status 2", ScriptedReply::json(200, {{"status", 2}})},
                           Row{"401, plain text", ScriptedReply::text(401, "Unauthorized")},
                           Row{"401, empty", ScriptedReply::text(401, "")}}) {
        SCOPED_TRACE(row.name);
        // A 403 with a JSON body counts as a rejection here, whereas a 403 with an HTML or empty
        // text body gave connectionRefused in the reply-check test.
        auto api = signedInClient();
        server.enqueueReply("/llu/connections", row.reply);
        // The rejection is queued twice, once for the first request and once for its single retry.
        // The second rejection ends in sessionExpired instead of another attempt.
        server.enqueueReply("/llu/connections", row.reply);
        expectError(errorOf<LibreLinkUpError>(api->fetchConnections()), LibreLinkUpError(Case::sessionExpired));
        // Only one login request is seen in all, so the rejection leads to no more than one
        // sign-in.
        EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
    }
}

TEST_F(LibreLinkUpTest, RetryDelayFromHeaderAndLockout)
{
    struct Row {
        const char *name;
        std::optional<std::string> retryAfter;
        nlohmann::json body;
        double delay;
        std::optional<std::string> replyDate = std::nullopt;   // the reply's own Date header
    };
    const nlohmann::json plain = {{"status", 429}};
    // Retry-After seconds keep their fraction, are raised to at least 60 and are capped at 604,800
    // (seven days). A numeric lockout in data or data.data replaces a smaller header value, while
    // a lockout given as text is ignored. An unreadable header, or no header, gives 60. An HTTP
    // date counts from the reply's own Date header when one is sent, otherwise from the test
    // clock. Since 08:10 GMT gives 600, kLibreNow is 08:00 GMT that day, and 09:10 +0100 is the
    // same instant as 08:10 GMT.
    const std::vector<Row> rows = {
        {"seconds", "120", plain, 120},
        {"fewer than 60 seconds", "30", plain, 60},
        {"no header", std::nullopt, plain, 60},
        {"fraction", "90.5", plain, 90.5},
        {"lockout in data beats the header", "120", {{"status", 429}, {"data", {{"lockout", 900}}}}, 900},
        {"lockout in data.data", std::nullopt,
         {{"status", 429}, {"data", {{"code", 60}, {"data", {{"failures", 5}, {"lockout", 300}}}}}}, 300},
        {"lockout below the header", "120", {{"status", 429}, {"data", {{"lockout", 90}}}}, 120},
        {"lockout as text", "120", {{"status", 429}, {"data", {{"lockout", "900"}}}}, 120},
        {"capped at seven days", "1000000", plain, 604800},
        {"lockout capped at seven days", std::nullopt, {{"data", {{"lockout", 9e9}}}}, 604800},
        {"HTTP date ten minutes ahead", "Fri, 15 Jan 2027 08:10:00 GMT", plain, 600},
        {"HTTP date with offset", "Fri, 15 Jan 2027 09:10:00 +0100", plain, 600},
        {"HTTP date in the past", "Fri, 15 Jan 2027 07:00:00 GMT", plain, 60},
        // A date is counted from the reply's own time: this computer's clock being off changes nothing.
        {"ten minutes after the reply's Date, this computer an hour behind", "Fri, 15 Jan 2027 09:10:00 GMT", plain, 600,
         "Fri, 15 Jan 2027 09:00:00 GMT"},
        {"ten minutes after the reply's Date, this computer an hour ahead", "Fri, 15 Jan 2027 07:10:00 GMT", plain, 600,
         "Fri, 15 Jan 2027 07:00:00 GMT"},
        {"unreadable", "soon", plain, 60},
        {"not JSON", "120", nullptr, 120},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The clock and ticket expiry are reset for each row, so throttleUntil can be checked as
        // kLibreNow plus the row's delay.
        clock->setNow(kLibreNow);
        server.setTicketExpires(kLibreNow + 3600);
        auto api = signedInClient();
        // A null body sends plain text instead of JSON, so only the header can set the delay.
        ScriptedReply reply = row.body.is_null() ? ScriptedReply::text(429, "Too Many Requests")
                                                 : ScriptedReply::json(429, row.body);
        if (row.retryAfter) {
            // Assigning replaces the reply's headers; the Date header is then appended after
            // Retry-After.
            reply.headers = {{"Retry-After", *row.retryAfter}};
        }
        if (row.replyDate) {
            reply.headers.emplace_back("Date", *row.replyDate);
        }
        server.enqueueReply("/llu/connections", reply);
        expectError(errorOf<LibreLinkUpError>(api->fetchConnections()), LibreLinkUpError::rateLimited(row.delay));
        // The throttle runs from the moment the reply came plus the delay, so a 120 s row gives
        // kLibreNow + 120.
        EXPECT_EQ(api->throttleUntil(), kLibreNow + row.delay);
    }
}

TEST_F(LibreLinkUpTest, RateLimitedSignInThrottlesToo)
{
    ScriptedReply limited = ScriptedReply::json(
        429, {{"status", 429}, {"data", {{"code", 60}, {"data", {{"failures", 3}, {"interval", 60}, {"lockout", 300}}}}}});
    server.enqueueReply("/llu/auth/login", limited);
    auto api = client();
    expectError(errorOf<LibreLinkUpError>(api->authenticate()), LibreLinkUpError::rateLimited(300));
    // The sign-in's 429 carries its lockout two levels down, in data.data, so the delay is 300.
    // The second authenticate fails the same way without reaching the fake, as the single login
    // request shows, because the client keeps the throttle itself.
    expectError(errorOf<LibreLinkUpError>(api->authenticate()), LibreLinkUpError::rateLimited(300));
    EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
    // The user text names no delay, whatever its value.
    EXPECT_STREQ(LibreLinkUpError::rateLimited(300).what(),
                 "LibreLinkUp is limiting requests. Quillby will wait before trying again.");
}

// A service that sends its time in every reply's Date header: the client tells it.
TEST_F(LibreLinkUpTest, TheServiceTimeComesFromTheRepliesDate)
{
    auto api = client();
    // lastServiceTime stays empty until a reply with a Date header has arrived.
    EXPECT_FALSE(api->lastServiceTime());
    server.setSendsDate(true);
    runTask(api->fetchConnections());
    ASSERT_TRUE(api->lastServiceTime());
    // The fake stamps its real time, so a 2 s margin is allowed. monotonicAt records the fixture
    // clock's monotonic reading at that reply.
    EXPECT_NEAR(api->lastServiceTime()->date, SystemClock().now(), 2);   // the server's real time
    EXPECT_EQ(api->lastServiceTime()->monotonicAt, clock->monotonicNow());
}

TEST_F(LibreLinkUpTest, ConnectionNames)
{
    // A name is the first and last name, each trimmed, joined by one space. A missing or blank
    // part is dropped, and when both are gone a fixed fallback text is used. Trimming also covers
    // non-ASCII spaces such as U+00A0 and U+2003, as the f6 entry shows.
    server.setConnections({M::connection("a1", "Ann", "Smith"), M::connection("b2", std::nullopt, "Smith"),
                           M::connection("c3", std::nullopt, std::nullopt), M::connection("d4", "  Dee ", ""),
                           M::connection("E_5-x", "", " "), M::connection("f6", "\u00a0Fay", "\u2003")});
    const auto connections = runTask(client()->fetchConnections());
    const std::vector<LibreConnection> expected = {{"a1", "Ann Smith"},
                                                   {"b2", "Smith"},
                                                   {"c3", "LibreLinkUp connection"},
                                                   {"d4", "Dee"},
                                                   {"E_5-x", "LibreLinkUp connection"},
                                                   {"f6", "Fay"}};
    EXPECT_EQ(connections, expected);
}

TEST_F(LibreLinkUpTest, ConnectionListIsCheckedAsAWhole)
{
    auto missingId = M::connection("a1", "Ann", std::nullopt);
    missingId.erase("patientId");
    auto numericName = M::connection("a1", "Ann", std::nullopt);
    numericName["firstName"] = 7;
    // This current measurement has an unreadable timestamp and no value.
    auto badMeasurement = M::connection("a1", "Ann", std::nullopt, nlohmann::json{{"FactoryTimestamp", "x"}});
    struct Row {
        const char *name;
        std::vector<nlohmann::json> data;
    };
    // One bad entry fails the whole list, for fetchConnections and fetchLatestReadings alike.
    // Identifiers must be present, non-empty and unique, and free of slashes, spaces, dots and
    // non-ASCII bytes. Names must be text. A listed current measurement with no value fails the
    // list here, whereas a current measurement of value zero is only left out.
    const std::vector<Row> rows = {
        {"duplicate identifiers", {M::connection("a1", "A", std::nullopt), M::connection("a1", "B", std::nullopt)}},
        {"slash in identifier", {M::connection("a/1", "A", std::nullopt)}},
        {"space in identifier", {M::connection("a 1", "A", std::nullopt)}},
        {"dot in identifier", {M::connection("..", "A", std::nullopt)}},
        {"empty identifier", {M::connection("", "A", std::nullopt)}},
        {"non-ASCII identifier", {M::connection("\xc3\xa9", "A", std::nullopt)}},
        {"missing identifier", {M::connection("b2", "B", std::nullopt), missingId}},
        {"name not text", {numericName}},
        {"measurement without value", {badMeasurement}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.setConnections(row.data);
        auto api = client();
        expectError(errorOf<LibreLinkUpError>(api->fetchConnections()), LibreLinkUpError(Case::invalidResponse));
        expectError(errorOf<LibreLinkUpError>(api->fetchLatestReadings()), LibreLinkUpError(Case::invalidResponse));
    }

    // This trace covers the rest of the test.
    SCOPED_TRACE("data not a list");
    // A data field that is an object rather than an array is refused.
    server.enqueueReply("/llu/connections", ScriptedReply::json(200, {{"status", 0}, {"data", {{"patientId", "a1"}}}}));
    expectError(errorOf<LibreLinkUpError>(client()->fetchConnections()), LibreLinkUpError(Case::invalidResponse));
}

TEST_F(LibreLinkUpTest, ChoosingTheConnection)
{
    struct Row {
        const char *name;
        std::vector<nlohmann::json> connections;
        std::optional<std::string> patientID;
        std::optional<LibreLinkUpError> expected;
    };
    const auto a1 = M::connection("a1", "Ann", std::nullopt);
    const auto b2 = M::connection("b2", "Ben", std::nullopt);
    // The two graphs hold 100 and 200, so the value of the single reading shows which connection's
    // graph was fetched.
    server.setGraph("a1", {M::measurement(100, "1/2/2024 10:00:00 AM")});
    server.setGraph("b2", {M::measurement(200, "1/2/2024 10:00:00 AM")});
    const std::vector<Row> rows = {
        {"chosen and listed", {a1, b2}, "b2", std::nullopt},
        {"only one, none chosen", {a1}, std::nullopt, std::nullopt},
        {"empty choice counts as none", {a1}, "", std::nullopt},
        {"chosen but no longer listed", {a1}, "b2", LibreLinkUpError(Case::connectionUnavailable)},
        {"chosen, empty list", {}, "a1", LibreLinkUpError(Case::connectionUnavailable)},
        {"none at all", {}, std::nullopt, LibreLinkUpError(Case::noConnections)},
        {"two, none chosen", {a1, b2}, std::nullopt, LibreLinkUpError(Case::connectionSelectionRequired)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Requests are cleared for each row, so the counts checked below are this row's only.
        server.clearRequests();
        server.setConnections(row.connections);
        auto api = client(row.patientID);
        if (row.expected) {
            expectError(errorOf<LibreLinkUpError>(api->fetchLatestReadings()), *row.expected);
            // A failed choice stops after sign-in and the list, before any graph request.
            EXPECT_EQ(server.requests().size(), 2u);   // sign-in and list; no graph request
        } else {
            const auto readings = runTask(api->fetchLatestReadings());
            ASSERT_EQ(readings.size(), 1u);
            // An empty or missing choice falls back to the single listed connection, a1 here.
            const std::string chosen = row.patientID && !row.patientID->empty() ? *row.patientID : "a1";
            EXPECT_EQ(readings[0].mgdL, chosen == "a1" ? 100 : 200);
            EXPECT_EQ(server.requestCount(M::graphPath(chosen)), 1u);
        }
    }
}

TEST_F(LibreLinkUpTest, ReadingsMergeGraphAndCurrentMeasurementsOldestFirst)
{
    // Current measurement in the list at 10:05; the graph holds 10:00, 09:55 and a 10:05 point.
    server.setConnections({M::connection("a1", "Ann", std::nullopt, M::measurement(131, "1/2/2024 10:05:00 AM", 4))});
    server.setGraph("a1", {M::measurement(120, "1/2/2024 10:00:00 AM", 3), M::measurement(110, "1/2/2024 9:55:00 AM", 2),
                           M::measurement(130, "1/2/2024 10:05:00 AM", 3)});
    auto api = client();

    const auto readings = runTask(api->fetchLatestReadings());

    // There are three readings, not four. The graph's 10:05 point and the current 10:05
    // measurement share a time, and the current one (131, arrow 4) is kept. The graph's
    // out-of-order points come out sorted.
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].date, kTenOClock - 300);
    EXPECT_EQ(readings[0].mgdL, 110);
    EXPECT_EQ(readings[0].trendString, "FortyFiveDown");
    EXPECT_EQ(readings[0].sampleDuration, 300);
    EXPECT_EQ(readings[1].date, kTenOClock);
    EXPECT_EQ(readings[1].trendString, "Flat");
    EXPECT_EQ(readings[2].date, kTenOClock + 300);
    EXPECT_EQ(readings[2].mgdL, 131);
    EXPECT_EQ(readings[2].trendString, "FortyFiveUp");
    // The current measurement spans 60 s, against 300 s for each graph point.
    EXPECT_EQ(readings[2].sampleDuration, 60);
    for (const auto &reading : readings) {
        EXPECT_EQ(reading.source, GlucoseProvider::libreLinkUp);
    }

    const auto graphRequests = server.requests(M::graphPath("a1"));
    ASSERT_EQ(graphRequests.size(), 1u);
    // The graph request is a GET that carries the session's bearer token and a version header.
    EXPECT_EQ(graphRequests[0].method, "GET");
    EXPECT_EQ(graphRequests[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(graphRequests[0].header("version"), "4.16.0");

    // Nothing is cached: every fetch asks for the list and the graph again.
    server.clearRequests();
    runTask(api->fetchLatestReadings());
    EXPECT_EQ(server.requestCount("/llu/connections"), 1u);
    EXPECT_EQ(server.requestCount(M::graphPath("a1")), 1u);
    // The session is reused across fetches, so no new sign-in happens.
    EXPECT_EQ(server.requestCount("/llu/auth/login"), 0u);
}

TEST_F(LibreLinkUpTest, GraphConnectionMeasurementAndGlucoseItem)
{
    auto listed = M::connection("a1", "Ann", std::nullopt);
    listed["glucoseItem"] = M::measurement(140, "2024-01-02T10:10:00Z", 5);
    auto graphConnection = M::connection("a1", "Ann", std::nullopt, M::measurement(150, "2024-01-02T10:15:00.250Z", 1));
    server.setConnections({listed});
    server.setGraph("a1", {M::measurement(100, "1/2/2024 10:00:00 AM")}, graphConnection);

    const auto readings = runTask(client()->fetchLatestReadings());

    // There are three readings: the graph point at 10:00, the listed entry's glucoseItem at 10:10,
    // and the graph reply's own connection measurement at 10:15.250. ISO timestamps are parsed
    // alongside month-first ones, and fractional seconds are kept, giving 900.25 s after ten.
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[1].mgdL, 140);
    EXPECT_EQ(readings[1].trendString, "SingleUp");
    // A glucoseItem is treated as a current measurement, so it also spans 60 s.
    EXPECT_EQ(readings[1].sampleDuration, 60);
    EXPECT_EQ(readings[2].mgdL, 150);
    EXPECT_EQ(readings[2].date, kTenOClock + 900.25);
    EXPECT_EQ(readings[2].trendString, "SingleDown");
}

TEST_F(LibreLinkUpTest, TrendArrowToTrendText)
{
    struct Row {
        std::optional<int> arrow;
        const char *trend;
    };
    // Arrows 1 to 5 map in order from SingleDown to SingleUp; 0, 6 and a missing arrow give
    // NotComputable.
    for (const Row &row : {Row{1, "SingleDown"}, Row{2, "FortyFiveDown"}, Row{3, "Flat"}, Row{4, "FortyFiveUp"},
                           Row{5, "SingleUp"}, Row{0, "NotComputable"}, Row{6, "NotComputable"},
                           Row{std::nullopt, "NotComputable"}}) {
        SCOPED_TRACE(row.trend);
        server.setConnections({M::connection("a1", "Ann", std::nullopt)});
        server.setGraph("a1", {M::measurement(100, "1/2/2024 10:00:00 AM", row.arrow)});
        const auto readings = runTask(client()->fetchLatestReadings());
        ASSERT_EQ(readings.size(), 1u);
        EXPECT_EQ(readings[0].trendString, row.trend);
    }
}

TEST_F(LibreLinkUpTest, GraphFailures)
{
    struct Row {
        const char *name;
        nlohmann::json listed;
        std::vector<nlohmann::json> graphData;
        std::optional<nlohmann::json> graphConnection;
        LibreLinkUpError expected;
    };
    const auto a1 = M::connection("a1", "Ann", std::nullopt);
    const auto good = M::measurement(100, "1/2/2024 10:00:00 AM");
    const auto invalidReading = LibreLinkUpError(Case::invalidReading);
    // A graph reply whose connection is another person gives connectionUnavailable even though its
    // points are good. A reply with points, or a current measurement, but none usable gives
    // invalidReading. An empty graph with no current measurement gives noReadingsAvailable
    // instead.
    const std::vector<Row> rows = {
        {"graph for another person", a1, {good}, M::connection("b2", "Ben", std::nullopt),
         LibreLinkUpError(Case::connectionUnavailable)},
        // Only a reply whose points are all bad fails.
        {"only point of value zero", a1, {M::measurement(0, "1/2/2024 10:05:00 AM")}, std::nullopt, invalidReading},
        {"only points unreadable", a1, {M::measurement(100, "yesterday"), M::measurement(100, "2/30/2024 10:00:00 AM")},
         std::nullopt, invalidReading},
        {"only point without value", a1, {nlohmann::json{{"FactoryTimestamp", "1/2/2024 10:00:00 AM"}}}, std::nullopt,
         invalidReading},
        {"bad current measurement and empty graph",
         M::connection("a1", "Ann", std::nullopt, M::measurement(0, "1/2/2024 10:05:00 AM")), {}, std::nullopt,
         invalidReading},
        {"empty graph, no current measurement", a1, {}, std::nullopt,
         LibreLinkUpError(Case::noReadingsAvailable)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.setConnections({row.listed});
        server.setGraph("a1", row.graphData, row.graphConnection);
        expectError(errorOf<LibreLinkUpError>(client()->fetchLatestReadings()), row.expected);
    }

    // Replies that are no graph: without a connection, or with graph data that is not a list.
    server.setConnections({a1});
    for (const nlohmann::json &data :
         {nlohmann::json{{"graphData", nlohmann::json::array({good})}},
          nlohmann::json{{"connection", a1}, {"graphData", good}}}) {
        SCOPED_TRACE(data.dump());
        // Queued for the graph path, this reply is what the next fetch's graph request receives.
        server.enqueueReply(M::graphPath("a1"), ScriptedReply::json(200, {{"status", 0}, {"data", data}}));
        expectError(errorOf<LibreLinkUpError>(client()->fetchLatestReadings()), LibreLinkUpError(Case::invalidResponse));
    }
}

// A point or current measurement that fails its value or date check is left out with one log
// line for the reply; the good ones are used.
TEST_F(LibreLinkUpTest, BadPointsAreLeftOutAndTheRestUsed)
{
    struct Row {
        const char *name;
        nlohmann::json listed;
        std::vector<nlohmann::json> graphData;
        std::size_t leftOut;
    };
    const auto a1 = M::connection("a1", "Ann", std::nullopt);
    const auto good = M::measurement(100, "1/2/2024 10:00:00 AM");
    const auto later = M::measurement(110, "1/2/2024 10:15:00 AM");
    const std::vector<Row> rows = {
        {"value zero", a1, {good, M::measurement(0, "1/2/2024 10:05:00 AM"), later}, 1},
        {"value below zero", a1, {M::measurement(-1, "1/2/2024 10:05:00 AM"), good, later}, 1},
        {"unreadable timestamp", a1, {good, M::measurement(100, "yesterday"), later}, 1},
        {"impossible date", a1, {good, later, M::measurement(100, "2/30/2024 10:00:00 AM")}, 1},
        {"point without value", a1, {good, nlohmann::json{{"FactoryTimestamp", "1/2/2024 10:05:00 AM"}}, later}, 1},
        {"value as text", a1, {good, nlohmann::json{{"FactoryTimestamp", "1/2/2024 10:05:00 AM"}, {"ValueInMgPerDl", "90"}}, later}, 1},
        {"bad current measurement", M::connection("a1", "Ann", std::nullopt, M::measurement(0, "1/2/2024 10:20:00 AM")),
         {good, later}, 2},   // listed, and repeated in the graph reply's connection
    };
    std::vector<std::string> logLines;
    // Every log line is collected. SinkReset clears the sink when the test leaves, even when an
    // ASSERT returns early.
    ScopedLogger::setSinkForTesting([&logLines](int, const std::string &line) { logLines.push_back(line); });
    const struct SinkReset {
        ~SinkReset() { ScopedLogger::setSinkForTesting(nullptr); }
    } sinkReset;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The lines are cleared for each row, so only this fetch's lines are counted.
        logLines.clear();
        server.setConnections({row.listed});
        server.setGraph("a1", row.graphData);
        const GlucoseReadings readings = runTask(client()->fetchLatestReadings());
        // The good 100 and 110 points are kept whether the bad point comes first, in the middle or
        // last.
        ASSERT_EQ(readings.size(), 2u);
        EXPECT_EQ(readings[0].mgdL, 100);
        EXPECT_EQ(readings[1].mgdL, 110);
        // There is one line per reply however many points were dropped, and it gives the count
        // left out.
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_NE(logLines[0].find("Left out " + std::to_string(row.leftOut) + " of "), std::string::npos) << logLines[0];
    }
}

TEST(LibreLinkUpErrorTexts, EveryCaseHasItsUserText)
{
    struct Row {
        LibreLinkUpError error;
        const char *text;
    };
    const std::vector<Row> rows = {
        {LibreLinkUpError::serverError(503), "LibreLinkUp is unavailable (503). Try again later."},
        {LibreLinkUpError(Case::invalidRegion),
         "LibreLinkUp could not find a supported account region. Check the region in Settings."},
        {LibreLinkUpError(Case::authenticationFailed),
         "Unable to sign in to LibreLinkUp. Check your email and password in the LibreLinkUp app."},
        {LibreLinkUpError(Case::sessionExpired), "Your LibreLinkUp session has expired. Please sign in again."},
        {LibreLinkUpError(Case::termsRequired),
         "Open the LibreLinkUp app and review its updated terms or privacy notice, then try again."},
        {LibreLinkUpError(Case::accountActionRequired),
         "Open the LibreLinkUp app and complete the account setup shown there, then try again."},
        {LibreLinkUpError::patientNotLoaded(),
         "LibreLinkUp could not load this account. Sign in to the LibreLinkUp app with the same email and password "
         "and check that it shows the readings you follow, then try again."},
        {LibreLinkUpError(Case::clientUpdateRequired),
         "LibreLinkUp requires a newer connection version. Check for an update to Quillby."},
        {LibreLinkUpError(Case::noConnections),
         "No LibreLinkUp connections were found. Accept a sharing invitation in the LibreLinkUp app first."},
        {LibreLinkUpError(Case::connectionSelectionRequired),
         "Select the person whose readings you want to display in Settings."},
        {LibreLinkUpError(Case::connectionUnavailable),
         "The selected LibreLinkUp connection is no longer available. Check sharing in LibreLinkUp and select a "
         "connection in Settings."},
        {LibreLinkUpError(Case::noReadingsAvailable),
         "No Libre glucose readings are available. Check that readings appear in the LibreLinkUp app."},
        {LibreLinkUpError(Case::invalidResponse), "LibreLinkUp returned an unexpected response. Try again later."},
        {LibreLinkUpError(Case::invalidReading), "LibreLinkUp returned a reading with an invalid value or timestamp."},
        {LibreLinkUpError(Case::connectionRefused), "LibreLinkUp refused the connection. Try again later."},
    };
    for (const Row &row : rows) {
        // Each case's what() text is compared exactly.
        EXPECT_STREQ(row.error.what(), row.text);
    }
    // Equality takes the payload into account: the rate-limit delay and the server status code
    // both count. patientNotLoaded differs from accountActionRequired, though both come from
    // status 4 replies.
    EXPECT_TRUE(LibreLinkUpError::rateLimited(60) == LibreLinkUpError::rateLimited(60));
    EXPECT_FALSE(LibreLinkUpError::rateLimited(60) == LibreLinkUpError::rateLimited(61));
    EXPECT_FALSE(LibreLinkUpError::serverError(500) == LibreLinkUpError::serverError(502));
    EXPECT_FALSE(LibreLinkUpError::patientNotLoaded() == LibreLinkUpError(Case::accountActionRequired));
}

} // namespace
