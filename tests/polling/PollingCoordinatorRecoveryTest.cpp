/*
 * Exercises the polling coordinator's recovery from failed polls: the exact menu texts for each
 * failure, throttling and Retry-After, account problems that stop polling until the user acts,
 * Dexcom's single re-sign-in on a rebuilt client, and the back-off schedules for failures and
 * empty replies. Scripts pushed to FakeGlucoseAPI and FakeNetworkMonitor decide what each refresh
 * meets. Results are read from the coordinator's schedule, the presenter and logLines. Tests that
 * loop over cases reset the coordinator and replace the api first, because startPolling only
 * builds a coordinator when none exists and the fake's counters and scripts would otherwise carry
 * over.
 */
#include "PollingCoordinatorFixture.h"

#include <cmath>
#include <functional>

namespace quillby::test {
namespace {

using Error = LibreLinkUpError;
using LibreCase = LibreLinkUpError::Case;

// A host-not-found network error; these tests use it as the failure for having no network.
NetworkError offline()
{
    return NetworkError(QNetworkReply::HostNotFoundError, false, "Host not found");
}

// startWith can leave a reading held or not, so each failure can be checked both with and without
// a reading still on show.
class PollingRecoveryTest : public PollingCoordinatorTest {
protected:
    // Starts polling and, when `held`, lets one successful fetch give the poller a reading.
    void startWith(const GlucoseAccountConfiguration &account, bool held)
    {
        startPolling(account);
        if (held) {
            // Dated 30 s before now, so the held reading counts as fresh.
            api->fetchScript.push_back(FakeGlucoseAPI::readings({makeReading(120, now() - 30, account.provider)}));
            refresh();
            ASSERT_TRUE(presenter.presentedReading);
        }
        // Cleared so that later checks see only what the scripted failing refresh presents, not
        // what the start or the held fetch presented.
        presenter.presented.clear();
    }
    const StatusBarPollingSchedule &schedule() const { return coordinator->pollingSchedule(); }
};

// Every menu state of failure recovery, with the exact texts.
TEST_F(PollingRecoveryTest, MenuStatesShowExactTexts)
{
    struct Case {
        std::string name;
        GlucoseAccountConfiguration account;
        bool held;
        std::function<void(PollingRecoveryTest &)> script;
        ErrorInfo expected;
    };
    // Turns an error into a script that makes the next fetch fail with it.
    const auto fail = [](auto error) {
        return [error](PollingRecoveryTest &t) { t.api->fetchScript.push_back(FakeGlucoseAPI::failure(error)); };
    };
    // Dexcom: the fetch says the session is gone; the one re-sign-in fails too.
    const auto dexcomSignInFails = [](PollingRecoveryTest &t) {
        t.api->fetchScript.push_back(FakeGlucoseAPI::failure(DexcomError::sessionExpired()));
        t.api->authenticateScript.push_back(std::make_exception_ptr(DexcomError::authenticationFailed("Please check your credentials.")));
    };
    // An empty reply while the monitor says unreachable and gives one scripted "no" answer, so the
    // wait for the network before signing in again fails.
    const auto empty = [](PollingRecoveryTest &t) {
        t.network.reachable = false;
        t.network.scriptedAnswers.push_back(false);
        t.api->fetchScript.push_back(FakeGlucoseAPI::readings({}));
    };
    // Each case names an account, whether a reading is held, a script and the whole expected
    // ErrorInfo (title, message, hint). Paired held and not-held cases show that the texts differ
    // by whether a reading is held.
    const std::vector<Case> cases{
        {"throttled", libreAccount(), true, fail(Error::rateLimited(20)),
         {"LibreLinkUp busy", "LibreLinkUp is limiting requests. Quillby will wait before trying again.",
          "Quillby will wait before trying again."}},
        {"terms", libreAccount(), false, fail(Error(LibreCase::termsRequired)),
         {"LibreLinkUp needs attention",
          "Open the LibreLinkUp app and review its updated terms or privacy notice, then try again.",
          "Resolve the issue, then choose Reconnect in Account settings."}},
        {"libre session held", libreAccount(), true, fail(Error(LibreCase::sessionExpired)),
         {"Authentication failed", "Unable to authenticate with FreeStyle Libre.",
          "Check your username and password in Settings."}},
        {"libre session", libreAccount(), false, fail(Error(LibreCase::sessionExpired)),
         {"Authentication required", "Cannot authenticate with FreeStyle Libre servers.",
          "Verify your credentials in Settings."}},
        {"dexcom sign-in held", dexcomAccount(), true, dexcomSignInFails,
         {"Authentication failed", "Unable to authenticate with Dexcom.", "Check your username and password in Settings."}},
        {"dexcom sign-in", dexcomAccount(), false, dexcomSignInFails,
         {"Authentication required", "Cannot authenticate with Dexcom servers.", "Verify your credentials in Settings."}},
        {"libre network held", libreAccount(), true, fail(offline()),
         {"Network error", "Unable to connect to FreeStyle Libre servers.", "Check your internet connection and try again."}},
        {"dexcom network held", dexcomAccount(), true, fail(offline()),
         {"Network error", "Unable to connect to Dexcom servers.", "Check your internet connection and try again."}},
        {"offline", dexcomAccount(), false,
         [](PollingRecoveryTest &t) {
             t.network.reachable = false;
             t.api->fetchScript.push_back(FakeGlucoseAPI::failure(offline()));
         },
         {"Offline", "No internet connection available.", "Connect to the internet to retrieve glucose data."}},
        // The network is up: the service's servers are what could not be reached (a server that
        // resets every connection fails with Qt's unknown network error).
        {"servers not reached", dexcomAccount(), false,
         fail(NetworkError(QNetworkReply::UnknownNetworkError, false, "Unknown error")),
         {"Network error", "Unable to connect to Dexcom servers.", "Check your internet connection and try again."}},
        // Reached nothing while the network may well be up: the menu says what happened.
        {"time-out", dexcomAccount(), false,
         fail(NetworkError(QNetworkReply::OperationCanceledError, true, "The request timed out.")),
         {"No response", "Dexcom servers did not respond in time.", "The app will retry automatically."}},
        {"time-out held", libreAccount(), true, fail(NetworkError(QNetworkReply::TimeoutError, false, "timed out")),
         {"No response", "FreeStyle Libre servers did not respond in time.", "The app will retry automatically."}},
        {"connection closed", dexcomAccount(), false,
         fail(NetworkError(QNetworkReply::RemoteHostClosedError, false, "Connection closed")),
         {"Connection closed", "Dexcom servers closed the connection before a complete reply arrived.",
          "The app will retry automatically."}},
        {"connection refused held", libreAccount(), true,
         fail(NetworkError(QNetworkReply::ConnectionRefusedError, false, "Connection refused")),
         {"Connection refused", "FreeStyle Libre servers refused the connection.",
          "The app will retry automatically."}},
        {"TLS failure", dexcomAccount(), false,
         fail(NetworkError(QNetworkReply::SslHandshakeFailedError, false, "SSL handshake failed")),
         {"Secure connection failed", "Unable to establish a secure connection to Dexcom servers.",
          "Check this computer's date and time and any network filter or proxy. The app will retry automatically."}},
        {"unexpected held", dexcomAccount(), true, fail(DexcomError::serverError(503)),
         {"Error", "An unexpected error occurred: Dexcom server error (503)", "The app will retry automatically."}},
        {"unexpected libre held", libreAccount(), true, fail(Error(LibreCase::invalidReading)),
         {"Error", "An unexpected error occurred: LibreLinkUp returned a reading with an invalid value or timestamp.",
          "The app will retry automatically."}},
        {"unexpected", dexcomAccount(), false, fail(DexcomError::serverError(503)),
         {"Error", "An unexpected error occurred.", "Check Settings and ensure your glucose account is active."}},
        {"no new data dexcom", dexcomAccount(), true, empty,
         {"No new data", "Unable to retrieve new glucose readings from Dexcom.",
          "Check your internet connection and Dexcom Share settings."}},
        {"no new data libre", libreAccount(), true, fail(Error(LibreCase::noReadingsAvailable)),
         {"No new data", "Unable to retrieve new glucose readings from FreeStyle Libre.",
          "Check your internet connection and LibreLinkUp settings."}},
        {"no data dexcom", dexcomAccount(), false, empty,
         {"No data available", "No glucose readings available from Dexcom.",
          "Ensure your sensor is active and readings appear in Dexcom Share."}},
        {"no data libre", libreAccount(), false, fail(Error(LibreCase::noReadingsAvailable)),
         {"No data available", "No glucose readings available from FreeStyle Libre.",
          "Ensure your sensor is active and readings appear in LibreLinkUp."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Coordinator, network and api are all renewed so no state, script or counter carries over
        // from the previous case.
        coordinator.reset();
        network = FakeNetworkMonitor(true);
        api = std::make_shared<FakeGlucoseAPI>();
        startWith(c.account, c.held);
        c.script(*this);
        refresh();
        // The whole ErrorInfo is compared, so any change to a title, message or hint fails the
        // matching case.
        EXPECT_EQ(error(), c.expected);
        // With a reading held the menu keeps showing it under the error.
        EXPECT_EQ(!presenter.presented.empty(), c.held);
        if (c.held) {
            EXPECT_EQ(presenter.presented.back().mgdL, 120);
        }
    }
}

TEST_F(PollingRecoveryTest, ThrottlingBlocksRefreshesUntilRetryTime)
{
    struct Case {
        double retryAfter;
        double blockedFor;
    };
    // The block follows the retry-after when it is 120 s, but lasts 60 s when the retry-after is
    // 20 s or absent (NaN).
    for (const Case c : {Case{20, 60}, Case{120, 120}, Case{std::nan(""), 60}}) {
        SCOPED_TRACE(c.retryAfter);
        coordinator.reset();
        api = std::make_shared<FakeGlucoseAPI>();
        startWith(libreAccount(), false);
        api->fetchScript.push_back(FakeGlucoseAPI::failure(Error::rateLimited(c.retryAfter)));
        // The virtual clock does not move during this refresh, so the time taken before it can be
        // compared exactly with the planned dates.
        const Date failedAt = now();
        refresh();
        EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::httpError(429));
        EXPECT_EQ(schedule().consecutiveFailures, 1);
        EXPECT_EQ(coordinator->retryNotBefore(), failedAt + c.blockedFor);
        EXPECT_EQ(schedule().nextPollDate, failedAt + c.blockedFor);
        EXPECT_EQ(presenter.nextRetryAt(), failedAt + c.blockedFor);

        // One second before the block ends, a refresh makes no fetch; at the end the next refresh
        // fetches, clears retryNotBefore and clears the error.
        clock->advance(c.blockedFor - 1);
        refresh();
        EXPECT_EQ(api->fetchCount, 1);
        clock->advance(1);
        api->fetchScript.push_back(FakeGlucoseAPI::readings({makeReading(100, now(), GlucoseProvider::libreLinkUp)}));
        refresh();
        EXPECT_EQ(api->fetchCount, 2);
        EXPECT_FALSE(coordinator->retryNotBefore());
        EXPECT_FALSE(error());
    }
}

TEST_F(PollingRecoveryTest, LibreAccountProblemsWaitForTheUser)
{
    // Every one of these LibreLinkUp cases needs the user to act, so none of them is counted as a
    // failure or retried.
    for (const LibreCase kind : {LibreCase::invalidRegion, LibreCase::authenticationFailed, LibreCase::termsRequired,
                                 LibreCase::accountActionRequired, LibreCase::clientUpdateRequired,
                                 LibreCase::noConnections, LibreCase::connectionSelectionRequired,
                                 LibreCase::connectionUnavailable}) {
        SCOPED_TRACE(static_cast<int>(kind));
        coordinator.reset();
        api = std::make_shared<FakeGlucoseAPI>();
        startWith(libreAccount(), true);
        api->fetchScript.push_back(FakeGlucoseAPI::failure(Error(kind)));
        refresh();
        EXPECT_TRUE(coordinator->requiresAccountAction());
        // The schedule plans 1800 s ahead with no failure counted and the outcome left as newData,
        // and no retry time is shown.
        EXPECT_EQ(schedule().nextPollDate, now() + 1800);
        EXPECT_EQ(schedule().consecutiveFailures, 0);
        EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::newData());
        EXPECT_FALSE(presenter.nextRetryAt());
        EXPECT_EQ(error()->title, "LibreLinkUp needs attention");
        EXPECT_EQ(error()->message, Error(kind).what());
        // No client is rebuilt and no sign-in is attempted for these problems.
        EXPECT_TRUE(factoryCalls.empty());   // no re-sign-in for these
    }
    // The loop keeps planning but never fetches again until a new start.
    coordinator->startUpdateLoopIfNeeded();
    // Three hours of the loop make no fetch: the count stays at the last case's held fetch plus
    // its failing one.
    sleeper->runFor(3 * 3600);
    EXPECT_EQ(api->fetchCount, 2);
    // A new start clears the need for account action, so the next refresh fetches again.
    run(coordinator->start(api, scope, GlucoseProvider::libreLinkUp));
    refresh();
    EXPECT_EQ(api->fetchCount, 3);
}

TEST_F(PollingRecoveryTest, LibreSessionExpiryBacksOffWithoutSigningIn)
{
    startWith(libreAccount(), true);
    api->fetchScript.push_back(FakeGlucoseAPI::failure(Error(LibreCase::sessionExpired)));
    refresh();
    EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::sessionExpired());
    EXPECT_EQ(schedule().consecutiveFailures, 1);
    // A LibreLinkUp session expiry only backs off, by 2700 s. It neither signs in nor rebuilds the
    // client.
    EXPECT_EQ(schedule().nextPollDate, now() + 2700);
    EXPECT_EQ(presenter.nextRetryAt(), now() + 2700);
    EXPECT_EQ(api->authenticateCount, 0);
    EXPECT_TRUE(factoryCalls.empty());
}

TEST_F(PollingRecoveryTest, DexcomSignsInOnceWithRebuiltClientThenGivesUp)
{
    startWith(dexcomAccount(), false);
    rebuiltAPI = std::make_shared<FakeGlucoseAPI>();
    // Both clients refuse. The coordinator rebuilds one client from the stored account, signs it
    // in once, fetches once more, and then stops trying.
    api->fetchScript.push_back(FakeGlucoseAPI::failure(DexcomError::authenticationFailed("Please check your credentials.")));
    rebuiltAPI->fetchScript.push_back(FakeGlucoseAPI::failure(DexcomError::authenticationFailed("Please check your credentials.")));
    const Date failedAt = now();
    refresh();

    ASSERT_EQ(factoryCalls.size(), 1u);
    EXPECT_EQ(factoryCalls[0], dexcomAccount());   // the stored account
    EXPECT_EQ(rebuiltAPI->authenticateCount, 1);
    EXPECT_EQ(api->fetchCount, 1);
    EXPECT_EQ(rebuiltAPI->fetchCount, 1);
    EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::sessionExpired());
    // The plan counts from after the 0.25 s wait before the retried fetch, plus the 2700 s
    // session-expired interval.
    EXPECT_EQ(schedule().nextPollDate, failedAt + 0.25 + 2700);
    EXPECT_EQ(error()->title, "Authentication required");
    // Two refusals in one refresh still produce only one log line.
    EXPECT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines.back().find("Error updating glucose: Authentication failed: Please check your credentials."),
              std::string::npos);

    // The next poll uses the rebuilt client.
    rebuiltAPI->fetchScript.push_back(FakeGlucoseAPI::readings({makeReading(100, now())}));
    refresh();
    EXPECT_EQ(rebuiltAPI->fetchCount, 2);
    EXPECT_FALSE(error());
}

// A refused password is tried again on the schedule's slow interval, so monitoring resumes by
// itself once the password is accepted again; nothing else signs in before then.
TEST_F(PollingRecoveryTest, RejectedPasswordIsRetriedOnTheSchedule)
{
    // credentialsRejected marks the refusal as a rejected password, not a generic sign-in failure.
    DexcomError rejected = DexcomError::authenticationFailed("Please check your credentials.");
    rejected.credentialsRejected = true;
    struct Case {
        const char *name;
        std::function<void(PollingRecoveryTest &)> script;
    };
    const std::vector<Case> cases{
        {"refused at the fetch's own sign-in",
         [rejected](PollingRecoveryTest &t) { t.api->fetchScript.push_back(FakeGlucoseAPI::failure(rejected)); }},
        {"refused when signing in again after an empty fetch",
         [rejected](PollingRecoveryTest &t) {
             t.api->fetchScript.push_back(FakeGlucoseAPI::readings({}));
             t.api->authenticateScript.push_back(std::make_exception_ptr(rejected));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coordinator.reset();
        api = std::make_shared<FakeGlucoseAPI>();
        startWith(dexcomAccount(), true);
        c.script(*this);
        const Date failedAt = now();
        refresh();
        // The count depends on the case: 0 when the refusal comes from inside the fetch, 1 when it
        // comes from the explicit sign-in after an empty reply.
        const int signIns = api->authenticateCount;
        EXPECT_LE(signIns, 1);
        EXPECT_FALSE(coordinator->requiresAccountAction());
        EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::sessionExpired());
        ASSERT_TRUE(schedule().nextPollDate);
        const Date retryAt = *schedule().nextPollDate;
        // The tolerance allows for the short wait on the retry path before the plan is set.
        EXPECT_NEAR(retryAt - failedAt, 2700, 0.5);
        EXPECT_EQ(presenter.nextRetryAt(), retryAt);
        EXPECT_EQ(error(), (ErrorInfo{"Authentication failed", "Unable to authenticate with Dexcom.",
                                      "Check your username and password in Settings."}));

        // A wake before then does not sign in.
        clock->advance(600);
        // A wake 600 s later makes no fetch: the count stays at the held fetch plus the refused
        // one.
        run(coordinator->handleWake());
        EXPECT_EQ(api->fetchCount, 2);

        // The loop tries again at the planned time; the password is accepted again.
        Date fetchedAt = 0;
        // From here on, onFetch answers every fetch and records when it was made.
        api->onFetch = [this, &fetchedAt] {
            fetchedAt = now();
            return FakeGlucoseAPI::readings({makeReading(95, now() - 20)});
        };
        // The loop sleeps on its plan; the fetch lands at the planned retry time (within 0.01 s),
        // needs no further sign-in and no rebuilt client.
        coordinator->startUpdateLoopIfNeeded();
        ASSERT_TRUE(sleeper->advanceUntil([&] { return presenter.presentedReading->mgdL == 95; }));
        EXPECT_EQ(api->fetchCount, 3);
        EXPECT_GE(fetchedAt, retryAt);
        EXPECT_LT(fetchedAt - retryAt, 0.01);
        EXPECT_FALSE(error());
        EXPECT_EQ(api->authenticateCount, signIns);
        EXPECT_TRUE(factoryCalls.empty());
    }
}

// Dexcom's 429 with a Retry-After: no poll before that time, and none planned before it.
TEST_F(PollingRecoveryTest, DexcomTooManyRequestsWaitsAtLeastTheRetryAfter)
{
    struct Case {
        double retryAfter;
        double plannedIn;   // the failure back-off, when it is longer
    };
    // With a 600 s Retry-After the plan waits the full 600 s. With 5 s, the first-failure back-off
    // of 30 s is longer, so the poll is planned at 30 s while retryNotBefore stays at 5 s.
    for (const Case c : {Case{600, 600}, Case{5, 30}}) {
        SCOPED_TRACE(c.retryAfter);
        coordinator.reset();
        api = std::make_shared<FakeGlucoseAPI>();
        startWith(dexcomAccount(), true);
        DexcomError busy = DexcomError::serverError(429);
        busy.retryAfter = c.retryAfter;
        api->fetchScript.push_back(FakeGlucoseAPI::failure(busy));
        const Date failedAt = now();
        refresh();
        EXPECT_EQ(coordinator->retryNotBefore(), failedAt + c.retryAfter);
        EXPECT_EQ(schedule().nextPollDate, failedAt + c.plannedIn);
        EXPECT_EQ(presenter.nextRetryAt(), failedAt + c.plannedIn);
        EXPECT_EQ(error()->message, "An unexpected error occurred: Dexcom server error (429)");

        // A manual refresh before the Retry-After makes no fetch. Once it has passed, a refresh
        // fetches, even before the 30 s plan in the 5 s case.
        clock->advance(c.retryAfter - 1);
        refresh();
        EXPECT_EQ(api->fetchCount, 2);
        clock->advance(1);
        api->fetchScript.push_back(FakeGlucoseAPI::readings({makeReading(100, now())}));
        refresh();
        EXPECT_EQ(api->fetchCount, 3);
        EXPECT_FALSE(error());
    }
}

TEST_F(PollingRecoveryTest, ReSignInSuccessRetriesAfterAQuarterSecond)
{
    startWith(dexcomAccount(), false);
    rebuiltAPI = std::make_shared<FakeGlucoseAPI>();
    // Errors of other types say "not authenticated" in their text.
    api->fetchScript.push_back(FakeGlucoseAPI::failure(std::runtime_error("Request refused: NOT AUTHENTICATED")));
    rebuiltAPI->fetchScript.push_back(FakeGlucoseAPI::readings({makeReading(130, now())}));
    refresh();
    EXPECT_EQ(factoryCalls.size(), 1u);
    ASSERT_FALSE(sleeper->requests.empty());
    // The last sleep asked for before the retried fetch is 0.25 s.
    EXPECT_EQ(sleeper->requests.back(), 0.25);
    ASSERT_TRUE(presenter.presentedReading);
    EXPECT_EQ(presenter.presentedReading->mgdL, 130);
    EXPECT_FALSE(error());
    EXPECT_EQ(schedule().consecutiveFailures, 0);
    EXPECT_TRUE(logLines.empty());
    // The activity list is compared whole, with authenticating appearing only around the sign-in,
    // so any added or reordered activity call fails this check.
    EXPECT_EQ(presenter.activityCalls,
              (std::vector<std::optional<StatusBarActivity>>{StatusBarActivity::refreshing, StatusBarActivity::refreshing,
                                                            StatusBarActivity::authenticating,
                                                            StatusBarActivity::refreshing}));
}

TEST_F(PollingRecoveryTest, FailedReSignInLogsBothLines)
{
    startWith(dexcomAccount(), true);
    api->fetchScript.push_back(FakeGlucoseAPI::failure(DexcomError::sessionExpired()));
    // The session expires and the re-sign-in then fails for lack of a network. The menu shows a
    // network error, and both failures are logged in that order.
    api->authenticateScript.push_back(std::make_exception_ptr(offline()));
    refresh();
    EXPECT_EQ(error()->title, "Network error");
    EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::networkError());
    ASSERT_EQ(logLines.size(), 2u);
    EXPECT_NE(logLines[0].find("Error updating glucose: Host not found"), std::string::npos);
    EXPECT_NE(logLines[1].find("Reauthentication failed: Host not found"), std::string::npos);
}

// Reachability is a hint: a monitor that calls the network unreachable gets its 10 s to come
// back, then the sign-in is tried either way. Only a sign-in that fails for want of a network
// shows the offline state.
TEST_F(PollingRecoveryTest, ReSignInWaitsForNetworkThenTriesEitherWay)
{
    struct Row {
        const char *name;
        std::exception_ptr signIn;   // null: accepted
        std::optional<std::string> title;   // none: the retried fetch's reading, no error
    };
    for (const Row &row : {Row{"the service answers", nullptr, std::nullopt},
                           Row{"the network is really down", std::make_exception_ptr(offline()), "Offline"}}) {
        SCOPED_TRACE(row.name);
        coordinator.reset();
        factoryCalls.clear();
        api = std::make_shared<FakeGlucoseAPI>();
        network.waitTimeouts.clear();
        startWith(dexcomAccount(), false);
        network.reachable = false;
        // The monitor answers its one wait with unreachable.
        network.scriptedAnswers = {false};
        // A login failure on the first fetch and a reading on the retried one; whether the retry
        // happens depends on the row's sign-in result.
        api->fetchScript.push_back(FakeGlucoseAPI::failure(DexcomError::loginFailed("Please check your credentials.")));
        api->fetchScript.push_back(FakeGlucoseAPI::readings({makeReading(110, now() - 30)}));
        api->authenticateScript.push_back(row.signIn);
        refresh();
        // The coordinator waited exactly once, for up to 10 s, then signed in on the rebuilt
        // client anyway.
        EXPECT_EQ(network.waitTimeouts, std::vector<double>{10});
        EXPECT_EQ(factoryCalls.size(), 1u);
        EXPECT_EQ(api->authenticateCount, 1);
        if (row.title) {
            ASSERT_TRUE(error());
            EXPECT_EQ(error()->title, *row.title);
            EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::networkError());
            EXPECT_EQ(schedule().nextPollDate, now() + 30);   // first failure: 30 s
        } else {
            EXPECT_EQ(error(), std::nullopt);
            ASSERT_TRUE(presenter.presentedReading);
            EXPECT_EQ(presenter.presentedReading->mgdL, 110);
        }
    }
}

// The retry after an empty reply (sign in again once, then fetch again): a refusal met on it,
// whether by the sign-in or by the retried fetch, is held like the same refusal on a first try
// (a block page for the slow interval, a lockout for its 30 minutes), and nothing asks the
// service before then.
TEST_F(PollingRecoveryTest, EmptyReplyRetryPathHoldsRefusals)
{
    // A LibreLinkUp connection-refused error stands for a block page here, even on the Dexcom
    // account; it maps to outcome httpError(403) and a 2700 s hold.
    const auto blockPage = [] { return std::make_exception_ptr(Error(LibreCase::connectionRefused)); };
    DexcomError locked = DexcomError::authenticationFailed("locked");
    // accountLocked makes the refusal a lockout, held for 1800 s under the "Dexcom account locked"
    // title.
    locked.accountLocked = true;
    struct Row {
        const char *name;
        std::exception_ptr signIn;
        std::optional<std::exception_ptr> retriedFetch;
        StatusBarPollOutcome outcome;
        TimeInterval heldFor;
        std::string title;
    };
    const std::vector<Row> rows = {
        {"block page at the sign-in", blockPage(), std::nullopt, StatusBarPollOutcome::httpError(403), 2700,
         "Connection refused"},
        {"block page on the retried fetch", nullptr, blockPage(), StatusBarPollOutcome::httpError(403), 2700,
         "Connection refused"},
        {"account locked at the sign-in", std::make_exception_ptr(locked), std::nullopt,
         StatusBarPollOutcome::sessionExpired(), 1800, "Dexcom account locked"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        coordinator.reset();
        api = std::make_shared<FakeGlucoseAPI>();
        startWith(dexcomAccount(), true);
        api->fetchScript.push_back(FakeGlucoseAPI::readings({}));
        if (row.retriedFetch) {
            // A script entry with no readings and the row's error makes the retried fetch fail
            // with that refusal.
            api->fetchScript.push_back({{}, *row.retriedFetch});
        }
        api->authenticateScript.push_back(row.signIn);
        const Date failedAt = now();
        refresh();
        EXPECT_EQ(api->authenticateCount, 1);
        // The count is the held fetch, the empty reply, and the retried fetch when the row scripts
        // one.
        EXPECT_EQ(api->fetchCount, row.retriedFetch ? 3 : 2);
        ASSERT_TRUE(error());
        EXPECT_EQ(error()->title, row.title);
        EXPECT_EQ(schedule().lastOutcome, row.outcome);
        ASSERT_TRUE(presenter.nextRetryAt());
        EXPECT_NEAR(*presenter.nextRetryAt() - failedAt, row.heldFor, 0.5);
        EXPECT_EQ(presenter.presentedReading->mgdL, 120);   // the held reading stays shown

        const int fetches = api->fetchCount;
        // Sixty seconds before the hold ends, neither a refresh nor a wake reaches the service.
        clock->advance(row.heldFor - 60);
        refresh();
        run(coordinator->handleWake());
        EXPECT_EQ(api->fetchCount, fetches);
        EXPECT_EQ(api->authenticateCount, 1);
    }
}

TEST_F(PollingRecoveryTest, FailuresBackOffByCountAndReadingResetsIt)
{
    startWith(dexcomAccount(), true);
    // The failure back-off grows with the failure count, 30, 60, 120, 300, 600, then 900 s, and
    // stays at 900 s after that.
    const std::vector<double> expected{30, 60, 120, 300, 600, 900, 900};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        api->fetchScript.push_back(FakeGlucoseAPI::failure(offline()));
        // The clock is not moved between failures, so the count grows with each failing refresh
        // regardless of the time between them.
        refresh();
        EXPECT_EQ(schedule().consecutiveFailures, static_cast<int>(i + 1));
        EXPECT_EQ(schedule().nextPollDate, now() + expected[i]);
        EXPECT_EQ(presenter.nextRetryAt(), now() + expected[i]);
    }
    // A single reading resets the failure count and clears the retry time.
    api->fetchScript.push_back(FakeGlucoseAPI::readings({makeReading(100, now())}));
    refresh();
    EXPECT_EQ(schedule().consecutiveFailures, 0);
    EXPECT_FALSE(presenter.nextRetryAt());
}

// The monitor's "unreachable" is a hint: after 5 s the sign-in is tried anyway; when it fails,
// the menu says there is no data.
TEST_F(PollingRecoveryTest, DexcomEmptyWithNetworkDownStillTriesToSignIn)
{
    startWith(dexcomAccount(), false);
    network.reachable = false;
    network.scriptedAnswers.push_back(false);
    api->fetchScript.push_back(FakeGlucoseAPI::readings({}));
    api->authenticateScript.push_back(std::make_exception_ptr(offline()));
    refresh();
    // The empty-reply path waits at most 5 s for the network, unlike the 10 s wait after a login
    // failure.
    EXPECT_EQ(network.waitTimeouts, std::vector<double>{5});
    EXPECT_EQ(api->authenticateCount, 1);
    // After the failed sign-in, no second fetch is made.
    EXPECT_EQ(api->fetchCount, 1);
    EXPECT_EQ(error()->title, "No data available");
    // No data is planned on the normal 300 s interval, not on the failure back-off.
    EXPECT_EQ(schedule().nextPollDate, now() + 300);
    EXPECT_EQ(presenter.nextRetryAt(), now() + 300);
}

TEST_F(PollingRecoveryTest, DexcomEmptyPollsEscalateToSessionExpiredInterval)
{
    // Online: each poll signs in again on the same client and retries once, counting 2.
    startWith(dexcomAccount(), true);
    // Every fetch returns an empty list from here on.
    api->onFetch = [] { return FakeGlucoseAPI::readings({}); };
    refresh();
    EXPECT_EQ(api->fetchCount, 3);   // the held reading, the empty poll and its retry
    EXPECT_EQ(api->authenticateCount, 1);
    EXPECT_TRUE(factoryCalls.empty());
    // Online, each poll adds 2 to the no-data count: the empty poll and its retry after the
    // sign-in.
    EXPECT_EQ(schedule().consecutiveNoData, 2);
    EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::noNewData());
    EXPECT_EQ(schedule().nextPollDate, now() + 300);
    // The second poll 600 s later brings the count to 4 and escalates to sessionExpired with a
    // 2700 s plan.
    clock->advance(600);
    refresh();
    EXPECT_EQ(schedule().consecutiveNoData, 4);
    EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::sessionExpired());
    EXPECT_EQ(schedule().nextPollDate, now() + 2700);

    // Offline: the re-sign-in fails, so each poll counts 1 and the third escalates; a gap of
    // 30 minutes or more starts the count again.
    coordinator.reset();
    api = std::make_shared<FakeGlucoseAPI>();
    startWith(dexcomAccount(), false);
    api->onFetch = [] { return FakeGlucoseAPI::readings({}); };
    // Four failing sign-ins are queued, one for each offline poll below.
    for (int poll = 0; poll < 4; ++poll) {
        api->authenticateScript.push_back(std::make_exception_ptr(offline()));
    }
    network.reachable = false;
    for (int poll = 1; poll <= 3; ++poll) {
        refresh();
        EXPECT_EQ(schedule().consecutiveNoData, poll);
        // Polls 1 and 2 plan 300 s ahead; the third reaches the escalation and plans 2700 s ahead.
        EXPECT_EQ(schedule().nextPollDate, now() + (poll < 3 ? 300 : 2700));
        clock->advance(600);
    }
    // Together with the 600 s advance, this leaves 2400 s since the last poll, at least 30
    // minutes, so the next empty poll starts the count again at 1.
    clock->advance(1800);
    refresh();
    EXPECT_EQ(schedule().consecutiveNoData, 1);
    EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::noNewData());
    EXPECT_EQ(api->authenticateCount, 4);
    // Each of the four offline polls made one sign-in and one fetch, with no retried fetch.
    EXPECT_EQ(api->fetchCount, 4);
}

TEST_F(PollingRecoveryTest, LibreEmptyPollsBackOffByCadence)
{
    startWith(libreAccount(), false);
    api->onFetch = [] { return FakeGlucoseAPI::readings({}); };
    // LibreLinkUp empty replies back off by 60 s per poll up to 300 s, with 30 s between
    // refreshes, and never sign in.
    for (const double interval : {60, 120, 180, 240, 300, 300}) {
        refresh();
        EXPECT_EQ(schedule().nextPollDate, now() + interval);
        EXPECT_EQ(schedule().lastOutcome, StatusBarPollOutcome::noNewData());
        clock->advance(30);
    }
    EXPECT_EQ(api->authenticateCount, 0);
    EXPECT_EQ(api->fetchCount, 6);
}

} // namespace
} // namespace quillby::test
