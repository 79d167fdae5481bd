/*
 * Tests the LibreLinkUp client's sign-in path against a fake server fixture. It covers how user
 * name, password, region and host are checked before any request, how a login reply becomes a
 * ticket token and account hash, and when that ticket is reused, renewed or cleared. Each test
 * builds a client, either with the fixture's client helper or directly from options carrying the
 * shared clock and a host table, then drives its tasks with runTask. It then inspects the requests
 * the fake server recorded. Failures are scripted by queueing replies per path, and the fixture
 * clock, starting at kLibreNow, is moved to test expiry and throttling.
 */
#include "LibreLinkUpTestSupport.h"

#include <set>

using namespace quillby;
using namespace quillby::test;

namespace {

using Case = LibreLinkUpError::Case;

// User id placed in scripted sign-in replies; the expected Account-Id header is computed from it
// with the fake server's accountIdFor rather than written out, so the tests follow whatever that
// helper derives.
constexpr const char *kUserId = "0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f9";
// Compared verbatim against the User-Agent header of every request, so any change to the client's
// header must be mirrored here.
constexpr const char *kUserAgent =
    "Mozilla/5.0 (iPhone; CPU OS 17_4.1 like Mac OS X) AppleWebKit/536.26 (KHTML, like Gecko) "
    "Version/17.4.1 Mobile/10A5355d Safari/8536.25";

// Headers every request must carry, sign-in and signed-in alike. The version sent here, 4.16.0, is
// the one the minimum-version test later sets as the server minimum and expects to be accepted.
void expectServiceHeaders(const RecordedRequest &request)
{
    EXPECT_EQ(request.header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("version"), "4.16.0");
    EXPECT_EQ(request.header("product"), "llu.ios");
    EXPECT_EQ(request.header("User-Agent"), kUserAgent);
}

// Fetching without a ticket signs in first, so exactly two requests are recorded: the login POST,
// which carries no Authorization header, then the connections GET with the bearer token. The fake
// server numbers its tokens per sign-in, so the first is token-1 and a second sign-in yields
// token-2.
TEST_F(LibreLinkUpTest, SignsInAndSendsTheTicketWithEverySignedInRequest)
{
    server.setConnections({FakeLibreLinkUpServer::connection("a1", "Ann", "Smith")});
    // The user name is trimmed at construction, Unicode spaces included.
    auto api = client(std::nullopt, "\u00a0 user@example.com\n\u2003");

    const auto connections = runTask(api->fetchConnections());
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0], (LibreConnection{"a1", "Ann Smith"}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/llu/auth/login");
    // The body holds the trimmed user name; "secret" is the password the client helper uses when
    // none is passed.
    EXPECT_EQ(requests[0].body, R"({"email":"user@example.com","password":"secret"})");
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/llu/connections");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(requests[1].header("Account-Id"), FakeLibreLinkUpServer::accountIdFor(kUserId));
    // Besides matching accountIdFor, the header is checked to be exactly 64 characters long.
    EXPECT_EQ(requests[1].header("Account-Id")->size(), 64u);
    for (const auto &request : requests) {
        expectServiceHeaders(request);
    }
    // After the fetch the client keeps the ticket token and the account hash that it sent as
    // Account-Id.
    EXPECT_EQ(api->ticketToken(), "token-1");
    EXPECT_EQ(api->accountHash(), FakeLibreLinkUpServer::accountIdFor(kUserId));
}

// 16 codes map onto 13 hosts: "auto" and "eu" share one host and eu2, gb and uk share another, so
// 16 - 1 - 2 = 13 distinct values.
TEST(LibreLinkUpHosts, SixteenRegionsWithSharedHosts)
{
    const auto hosts = LibreLinkUpAPI::defaultHosts();
    EXPECT_EQ(hosts.size(), 16u);
    EXPECT_EQ(hosts.at("auto"), "https://api-eu.libreview.io");
    EXPECT_EQ(hosts.at("eu"), "https://api-eu.libreview.io");
    for (const char *code : {"eu2", "gb", "uk"}) {
        EXPECT_EQ(hosts.at(code), "https://api-eu2.libreview.io");
    }
    EXPECT_EQ(hosts.at("cn"), "https://api-cn.myfreestyle.cn");
    EXPECT_EQ(hosts.at("ru"), "https://api.libreview.ru");
    EXPECT_EQ(hosts.at("us"), "https://api-us.libreview.io");
    std::set<std::string> distinct;
    for (const auto &[code, host] : hosts) {
        distinct.insert(host);
    }
    EXPECT_EQ(distinct.size(), 13u);   // auto/eu and eu2/gb/uk share
}

TEST_F(LibreLinkUpTest, RegionIsLowerCasedAtConstruction)
{
    // The fixture's host table has an "auto" key, so once "AUTO" is lower-cased the sign-in goes
    // out and is counted once.
    auto api = client(std::nullopt, "user@example.com", "secret", "AUTO");
    EXPECT_EQ(api->region(), "auto");
    runTask(api->authenticate());
    EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
}

// The eu server answers the login with a redirect to "US". The client lower-cases it, looks up
// "us" in its table and repeats the login there. The eu server therefore records only that one
// request, and the bodies match because the same credentials are resent.
TEST_F(LibreLinkUpTest, RedirectMovesTheClientToTheNamedRegionForGood)
{
    FakeLibreLinkUpServer us;
    us.setTicketExpires(kLibreNow + 3600);
    us.setConnections({FakeLibreLinkUpServer::connection("a1", "Ann", std::nullopt)});
    server.setRedirect("US");
    auto table = hosts();
    table["us"] = us.origin();
    LibreLinkUpAPIOptions options;
    options.clock = clock;
    options.hosts = table;
    auto api = std::make_shared<LibreLinkUpAPI>("user@example.com", "secret", "eu", std::nullopt, options);

    const auto connections = runTask(api->fetchConnections());
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(api->region(), "us");
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(us.requestCount("/llu/auth/login"), 1u);
    EXPECT_EQ(us.requests("/llu/auth/login")[0].body, server.requests()[0].body);

    // Later requests, sign-ins included, go to the new region's host.
    runTask(api->authenticate());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(us.requestCount("/llu/auth/login"), 2u);
}

// Four redirect shapes that are all refused with invalidRegion; each block queues one reply per
// server and builds a fresh client from the same options.
TEST_F(LibreLinkUpTest, RedirectsThatCannotBeFollowedFailWithInvalidRegion)
{
    FakeLibreLinkUpServer us, de, fr;
    auto table = hosts();
    table["us"] = us.origin();
    table["de"] = de.origin();
    table["fr"] = fr.origin();
    LibreLinkUpAPIOptions options;
    options.clock = clock;
    options.hosts = table;
    const auto makeClient = [&] {
        return std::make_shared<LibreLinkUpAPI>("user@example.com", "secret", "eu", std::nullopt, options);
    };
    const auto redirectTo = [](std::optional<std::string> region) {
        nlohmann::json data = {{"redirect", true}};
        if (region) {
            data["region"] = *region;
        }
        return ScriptedReply::json(200, {{"status", 0}, {"data", data}});
    };
    const LibreLinkUpError invalidRegion(Case::invalidRegion);

    {
        // "auto" maps to the same host as "eu", which was already tried, so no second login is
        // sent. The region is still switched to "auto" before the refusal.
        SCOPED_TRACE("back to a host already tried");
        server.enqueueReply("/llu/auth/login", redirectTo("auto"));
        auto api = makeClient();
        expectError(errorOf<LibreLinkUpError>(api->authenticate()), invalidRegion);
        EXPECT_EQ(api->region(), "auto");
        EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
    }
    {
        // eu to us, then us to de are followed, but the third redirect, to fr, is refused. The
        // region is left at "fr" while the fr server receives nothing, so at most two redirects
        // are followed per sign-in.
        SCOPED_TRACE("third redirect");
        server.enqueueReply("/llu/auth/login", redirectTo("us"));
        us.enqueueReply("/llu/auth/login", redirectTo("de"));
        de.enqueueReply("/llu/auth/login", redirectTo("fr"));
        auto api = makeClient();
        expectError(errorOf<LibreLinkUpError>(api->authenticate()), invalidRegion);
        EXPECT_EQ(api->region(), "fr");
        EXPECT_EQ(us.requestCount("/llu/auth/login"), 1u);
        EXPECT_EQ(de.requestCount("/llu/auth/login"), 1u);
        EXPECT_EQ(fr.requests().size(), 0u);
    }
    {
        // Without a region field, and for a code missing from the table, the region stays "eu".
        SCOPED_TRACE("redirect without region");
        server.enqueueReply("/llu/auth/login", redirectTo(std::nullopt));
        auto api = makeClient();
        expectError(errorOf<LibreLinkUpError>(api->authenticate()), invalidRegion);
        EXPECT_EQ(api->region(), "eu");
    }
    {
        SCOPED_TRACE("redirect to an unknown region");
        server.enqueueReply("/llu/auth/login", redirectTo("xx"));
        auto api = makeClient();
        expectError(errorOf<LibreLinkUpError>(api->authenticate()), invalidRegion);
        EXPECT_EQ(api->region(), "eu");
    }
}

// Each row must fail the same way through authenticate and through fetchLatestReadings. A user
// name that trims to nothing counts as an authentication failure, like an empty password, while an
// unknown region code is invalidRegion.
TEST_F(LibreLinkUpTest, InputsRefusedBeforeAnyRequest)
{
    struct Row {
        const char *name;
        std::string username, password, region;
        Case kind;
    };
    for (const Row &row : {Row{"blank user name", " \n", "secret", "eu", Case::authenticationFailed},
                           Row{"user name of Unicode spaces", "\u00a0\u3000", "secret", "eu", Case::authenticationFailed},
                           Row{"empty password", "user@example.com", "", "eu", Case::authenticationFailed},
                           Row{"unknown region", "user@example.com", "secret", "zz", Case::invalidRegion}}) {
        SCOPED_TRACE(row.name);
        auto api = client(std::nullopt, row.username, row.password, row.region);
        expectError(errorOf<LibreLinkUpError>(api->authenticate()), LibreLinkUpError(row.kind));
        expectError(errorOf<LibreLinkUpError>(api->fetchLatestReadings()), LibreLinkUpError(row.kind));
    }
    // A host that is plain http but not local is refused as well.
    LibreLinkUpAPIOptions options;
    options.clock = clock;
    // The table holds only this "eu" entry, so the client has no other host to fall back on.
    options.hosts = {{"eu", "http://api-eu.example.com"}};
    auto api = std::make_shared<LibreLinkUpAPI>("user@example.com", "secret", "eu", std::nullopt, options);
    expectError(errorOf<LibreLinkUpError>(api->authenticate()), LibreLinkUpError(Case::invalidRegion));
    // Checked after every row and the http host, so it proves none of those inputs reached the
    // fake server.
    EXPECT_TRUE(server.requests().empty());
}

// Every malformed login reply must end as invalidResponse. No token or account hash may be kept
// and no connections request may follow. An expiry equal to the current clock time counts as
// expired, and "redirect" must be a Boolean when present.
TEST_F(LibreLinkUpTest, SignInRepliesWithoutAUsableTicketAreInvalid)
{
    const nlohmann::json user = {{"id", kUserId}};
    const auto ticket = [](nlohmann::json token, nlohmann::json expires) {
        return nlohmann::json{{"token", token}, {"expires", expires}};
    };
    const auto login = [](nlohmann::json data) { return ScriptedReply::json(200, {{"status", 0}, {"data", data}}); };
    struct Row {
        const char *name;
        ScriptedReply reply;
    };
    const std::vector<Row> rows = {
        {"no data", ScriptedReply::json(200, {{"status", 0}})},
        {"data not an object", login(nlohmann::json::array())},
        {"no ticket", login({{"user", user}})},
        {"no user", login({{"authTicket", ticket("t", kLibreNow + 3600)}})},
        {"user without id", login({{"user", {{"firstName", "Sam"}}}, {"authTicket", ticket("t", kLibreNow + 3600)}})},
        {"empty user id", login({{"user", {{"id", ""}}}, {"authTicket", ticket("t", kLibreNow + 3600)}})},
        {"empty token", login({{"user", user}, {"authTicket", ticket("", kLibreNow + 3600)}})},
        {"expired ticket", login({{"user", user}, {"authTicket", ticket("t", kLibreNow)}})},
        {"expires as text", login({{"user", user}, {"authTicket", ticket("t", "tomorrow")}})},
        {"redirect not a Boolean", login({{"redirect", "yes"}, {"user", user}, {"authTicket", ticket("t", kLibreNow + 3600)}})},
        // The token becomes a header value; line breaks would split the header.
        {"token with CR LF", login({{"user", user}, {"authTicket", ticket("t\r\nX-Injected: 1", kLibreNow + 3600)}})},
        {"token with LF", login({{"user", user}, {"authTicket", ticket("t\nX", kLibreNow + 3600)}})},
        {"body not JSON", ScriptedReply::text(200, "{")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row so the connections count below reflects only that row's client.
        server.clearRequests();
        server.enqueueReply("/llu/auth/login", row.reply);
        auto api = client();
        expectError(errorOf<LibreLinkUpError>(api->fetchConnections()), LibreLinkUpError(Case::invalidResponse));
        EXPECT_FALSE(api->ticketToken());
        EXPECT_FALSE(api->accountHash());
        EXPECT_EQ(server.requestCount("/llu/connections"), 0u);
    }
}

// The fake server refuses the password "wrong", which maps to authenticationFailed. Status 4 with
// a step of type "tou" maps to termsRequired.
TEST_F(LibreLinkUpTest, WrongCredentialsAndTermsOnSignIn)
{
    auto api = client(std::nullopt, "user@example.com", "wrong");
    expectError(errorOf<LibreLinkUpError>(api->authenticate()), LibreLinkUpError(Case::authenticationFailed));

    // A 401 refuses the sign-in whatever its body: JSON, a gateway's HTML page, plain text or nothing.
    for (const ScriptedReply &refusal :
         {ScriptedReply::json(401, {{"message", "Unauthorized"}}),
          ScriptedReply::text(401, "<html><body>401 Authorization Required</body></html>", "text/html"),
          ScriptedReply::text(401, "Unauthorized"), ScriptedReply::text(401, "")}) {
        SCOPED_TRACE(refusal.body);
        server.enqueueReply("/llu/auth/login", refusal);
        expectError(errorOf<LibreLinkUpError>(client()->authenticate()), LibreLinkUpError(Case::authenticationFailed));
    }

    server.enqueueReply("/llu/auth/login",
                        ScriptedReply::json(200, {{"status", 4}, {"data", {{"step", {{"type", "tou"}}}}}}));
    expectError(errorOf<LibreLinkUpError>(client()->authenticate()), LibreLinkUpError(Case::termsRequired));

    // A CDN's block page is no verdict on the password.
    server.enqueueReply("/llu/auth/login", ScriptedReply::text(403, "<html>Access denied</html>", "text/html"));
    // A 403 with an HTML page maps to connectionRefused, not authenticationFailed, unlike the 401
    // replies above.
    expectError(errorOf<LibreLinkUpError>(client()->authenticate()), LibreLinkUpError(Case::connectionRefused));
}

TEST_F(LibreLinkUpTest, MinimumVersionRaisedAtAnyStepIsClientUpdateRequired)
{
    // With the minimum raised, whether the service replies 200 or 403, the first request already
    // fails with clientUpdateRequired. Exactly one request is recorded, so the client neither
    // retries nor goes on to fetch.
    for (int httpStatus : {200, 403}) {
        SCOPED_TRACE(httpStatus);
        server.setMinimumVersion("4.17.0", httpStatus);
        server.clearRequests();
        expectError(errorOf<LibreLinkUpError>(client()->fetchLatestReadings()),
                    LibreLinkUpError(Case::clientUpdateRequired));
        EXPECT_EQ(server.requests().size(), 1u);
    }
    // Raised while a ticket is held: no sign-in again, as a session expiry would cost.
    server.setMinimumVersion(std::nullopt);
    // Set up with no minimum so the client holds a ticket before the minimum is raised again.
    auto api = signedInClient();
    server.setMinimumVersion("4.17.0", 403);
    expectError(errorOf<LibreLinkUpError>(api->fetchConnections()), LibreLinkUpError(Case::clientUpdateRequired));
    EXPECT_EQ(server.requestCount("/llu/auth/login"), 0u);
    EXPECT_TRUE(api->ticketToken());

    // The version this client sends is still accepted where it is the minimum.
    server.setMinimumVersion("4.16.0");
    // A minimum equal to the version sent passes, so the check refuses only versions below the
    // minimum.
    EXPECT_TRUE(runTask(api->fetchConnections()).empty());
}

// A ticket is reused only while more than 30 s remain before its expiry. With 40 s left, two
// fetches share one login. After 10 s exactly 30 s remain, which already forces a new sign-in. Its
// ticket is given an hour so it is reused afterwards, and it carries token-2.
TEST_F(LibreLinkUpTest, TicketIsReusedUntilThirtySecondsBeforeItExpires)
{
    server.setConnections({});
    {
        SCOPED_TRACE("expires in 40 s: reused");
        server.setTicketExpires(kLibreNow + 40);
        auto api = client();
        runTask(api->fetchConnections());
        runTask(api->fetchConnections());
        EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
        EXPECT_EQ(server.requestCount("/llu/connections"), 2u);

        // Ten seconds later it has less than 30 s left: sign in first.
        clock->advance(10);
        server.setTicketExpires(kLibreNow + 3600);
        runTask(api->fetchConnections());
        EXPECT_EQ(server.requestCount("/llu/auth/login"), 2u);
        EXPECT_EQ(server.requests("/llu/connections").back().header("Authorization"), "Bearer token-2");
    }
    server.clearRequests();
    // Reset so the second case starts at kLibreNow again with fresh request counts.
    clock->setNow(kLibreNow);
    {
        SCOPED_TRACE("expires in 20 s: not reused");
        // With 20 s left the ticket is never reused, so each of the two fetches signs in first.
        server.setTicketExpires(kLibreNow + 20);
        auto api = client();
        runTask(api->fetchConnections());
        runTask(api->fetchConnections());
        EXPECT_EQ(server.requestCount("/llu/auth/login"), 2u);
    }
}

// A rejected ticket triggers one fresh sign-in and one retry. After a revocation that makes 1
// login and 2 connections requests. If the retry is rejected too, here by JSON status 2 after an
// HTTP 401, the client stops with sessionExpired instead of signing in again, and drops both
// ticket and account hash.
TEST_F(LibreLinkUpTest, RejectedTicketSignsInOnceAndRetries)
{
    server.setConnections({});
    auto api = signedInClient();

    // The service forgot the ticket: one fresh sign-in, then the request goes through.
    server.revokeTickets();
    EXPECT_TRUE(runTask(api->fetchConnections()).empty());
    EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
    EXPECT_EQ(server.requestCount("/llu/connections"), 2u);
    EXPECT_EQ(api->ticketToken(), "token-2");

    // Rejected twice (HTTP 401, then JSON status 2): sessionExpired, ticket cleared.
    server.clearRequests();
    server.enqueueReply("/llu/connections", ScriptedReply::json(401, {{"message", "Unauthorized"}}));
    server.enqueueReply("/llu/connections", ScriptedReply::json(200, {{"status", 2}}));
    expectError(errorOf<LibreLinkUpError>(api->fetchConnections()), LibreLinkUpError(Case::sessionExpired));
    EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
    EXPECT_EQ(server.requestCount("/llu/connections"), 2u);
    EXPECT_FALSE(api->ticketToken());
    EXPECT_FALSE(api->accountHash());
}

// A 429 with Retry-After 120 sets throttleUntil to now + 120. Every later call fails locally with
// the seconds still remaining, so after 20 s it reports 100. The throttled authenticate also drops
// the held ticket, so once the wait is over the next fetch needs one new login.
TEST_F(LibreLinkUpTest, RateLimitThrottlesEveryLaterRequest)
{
    server.setConnections({});
    auto api = signedInClient();
    ScriptedReply limited = ScriptedReply::json(429, {{"status", 429}});
    limited.headers = {{"Retry-After", "120"}};
    server.enqueueReply("/llu/connections", limited);

    expectError(errorOf<LibreLinkUpError>(api->fetchConnections()), LibreLinkUpError::rateLimited(120));
    EXPECT_EQ(api->throttleUntil(), kLibreNow + 120);

    // Still throttled 20 s later: nothing is sent, the sign-in clears the ticket first.
    clock->advance(20);
    // Cleared so the empty check below covers only calls made during the throttle.
    server.clearRequests();
    expectError(errorOf<LibreLinkUpError>(api->authenticate()), LibreLinkUpError::rateLimited(100));
    expectError(errorOf<LibreLinkUpError>(api->fetchLatestReadings()), LibreLinkUpError::rateLimited(100));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(api->ticketToken());

    // Brings the clock exactly to throttleUntil, where requests are allowed again.
    clock->advance(100);
    EXPECT_TRUE(runTask(api->fetchConnections()).empty());
    EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
}

// A 302 from either the login or the connections path is reported as serverError(302) rather than
// followed, so the Location target is never requested. The error's message text is fixed, as
// checked below.
TEST_F(LibreLinkUpTest, RedirectReplyIsNotFollowed)
{
    ScriptedReply moved = ScriptedReply::text(302, "", "text/html");
    moved.headers = {{"Location", server.origin() + "/elsewhere"}};
    for (const char *path : {"/llu/auth/login", "/llu/connections"}) {
        SCOPED_TRACE(path);
        server.clearRequests();
        server.enqueueReply(path, moved);
        expectError(errorOf<LibreLinkUpError>(client()->fetchConnections()), LibreLinkUpError::serverError(302));
        EXPECT_EQ(server.requestCount("/elsewhere"), 0u);
    }
    EXPECT_STREQ(LibreLinkUpError::serverError(302).what(), "LibreLinkUp is unavailable (302). Try again later.");
}

// Both tasks are created before either runs, yet only one login is recorded, so the two calls
// share a single sign-in instead of each starting its own.
TEST_F(LibreLinkUpTest, ConcurrentCallsShareOneSignIn)
{
    server.setConnections({FakeLibreLinkUpServer::connection("a1", "Ann", std::nullopt)});
    auto api = client();
    auto first = api->fetchConnections();
    auto second = api->fetchConnections();
    EXPECT_EQ(runTask(std::move(first)).size(), 1u);
    EXPECT_EQ(runTask(std::move(second)).size(), 1u);
    EXPECT_EQ(server.requestCount("/llu/auth/login"), 1u);
}

} // namespace
