// Sign-in, reconnect and sign-out from the settings model, against Dexcom Share and
// LibreLinkUp at loopback servers.

#include "SettingsTestSupport.h"

#include "providers/LibreLinkUpError.h"

#include <gtest/gtest.h>

namespace quillby {
namespace {

using test::FakeDexcomServer;
using test::FakeLibreLinkUpServer;
using test::GatedCoordinator;
using test::ScriptedReply;
using test::SettingsFixture;
using test::runTask;
using test::waitUntil;

// Fills in the three fields a Dexcom sign-in reads, with region "us" fixed. It leaves the provider
// alone, so callers rely on the model already being on Dexcom, as a freshly loaded model is in the
// first test. Callers that need another region override it afterwards.
void typeDexcom(SettingsViewModel &model, const std::string &username = "ada", const std::string &password = "secret")
{
    model.setRegion("us");
    model.setUsername(username);
    model.setPassword(password);
}

// Switches the provider to LibreLinkUp before filling in the fields. The region defaults to "eu";
// the redirect test passes its starting region explicitly.
void typeLibre(SettingsViewModel &model, const std::string &region = "eu")
{
    model.setProvider(GlucoseProvider::libreLinkUp);
    model.setRegion(region);
    model.setUsername("ada@example.com");
    model.setPassword("secret");
}

// Signs in and waits for the attempt to end.
void signIn(SettingsViewModel &model)
{
    // An ASSERT inside a void helper returns only from the helper, so if the wait times out the
    // calling test still goes on to its own checks.
    model.signIn();
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
}

TEST(SettingsViewModelSignIn, DexcomSignInStoresTheTrimmedAccount)
{
    // Terms are accepted up front so that signIn goes straight to the network instead of showing
    // the terms sheet.
    SettingsFixture f;
    f.acceptTerms();
    auto model = f.makeLoadedModel();
    // Leading spaces and a trailing newline around the name; the stored account and the request
    // are expected to carry only "ada".
    typeDexcom(*model, "  ada \n");
    ASSERT_TRUE(model->canSignIn());

    // signIn sets the loading state before it returns, ahead of any server reply, and canSignIn
    // turns false while it lasts so a second press cannot start a parallel attempt.
    model->signIn();
    EXPECT_TRUE(model->isLoading());
    EXPECT_FALSE(model->canSignIn());
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));

    // An empty status line is how a successful sign-in shows.
    EXPECT_EQ(model->statusMessage(), "");
    EXPECT_TRUE(model->isConfigurationValid());
    EXPECT_FALSE(model->canSignIn());   // signed in: the button reconnects instead
    const auto stored = f.stored();
    ASSERT_TRUE(stored);
    // A Dexcom account carries no patient ID or patient name, so both optional fields stay empty.
    EXPECT_EQ(stored->account, (GlucoseAccountConfiguration{GlucoseProvider::dexcom, "ada", "secret", "us",
                                                              std::nullopt, std::nullopt}));
    // The default measurement unit is stored together with the account.
    EXPECT_EQ(stored->app.measurementUnit, "mg/dL");
    // The trimmed name is also what goes out, as accountName in the JSON body of the first
    // authentication request.
    EXPECT_EQ(f.dexcom.requests(FakeDexcomServer::kAuthenticatePath).front().json()["accountName"], "ada");
    EXPECT_EQ(model->username(), "  ada \n");   // the typed text is not changed
    // The configuration post arrives asynchronously, so the test waits for it and then expects
    // exactly one.
    EXPECT_TRUE(waitUntil([&] { return f.configurationPosts == 1; }));
}

TEST(SettingsViewModelSignIn, DexcomFailuresShowTheServiceTextAfterThePrefix)
{
    const std::string zero = "\"00000000-0000-0000-0000-000000000000\"";
    struct Case {
        const char *name;
        std::string path;
        ScriptedReply reply;
        std::string region;
        std::string statusLine;
    };
    // Each case scripts one reply on one endpoint. The expected line is always the "Sign in
    // failed: " prefix plus the service text. Credential refusals at either step share one text,
    // 503 and 429 keep their status code (503 gives "Dexcom server error (503)"), and an
    // unexpected 404 reads as an invalid response. The unknown-region case scripts nothing.
    const Case cases[] = {
        {"rejected at step one", FakeDexcomServer::kAuthenticatePath, ScriptedReply::json(401, {{"Code", "x"}}), "us",
         "Sign in failed: Please check your credentials."},
        {"zero account at step one", FakeDexcomServer::kAuthenticatePath, ScriptedReply::text(200, zero), "us",
         "Sign in failed: Please check your credentials."},
        {"rejected at step two", FakeDexcomServer::kLoginPath, ScriptedReply::json(403, {{"Code", "x"}}), "us",
         "Sign in failed: Please check your credentials."},
        {"zero session at step two", FakeDexcomServer::kLoginPath, ScriptedReply::text(200, zero), "us",
         "Sign in failed: Unable to start a Dexcom session."},
        {"service unavailable", FakeDexcomServer::kAuthenticatePath, ScriptedReply::text(503, "busy"), "us",
         "Sign in failed: Dexcom server error (503)"},
        {"throttled", FakeDexcomServer::kAuthenticatePath, ScriptedReply::text(429, "slow down"), "us",
         "Sign in failed: Dexcom server error (429)"},
        {"unexpected status", FakeDexcomServer::kAuthenticatePath, ScriptedReply::text(404, "nope"), "us",
         "Sign in failed: Invalid response from server"},
        {"unknown region", "", {}, "mars", "Sign in failed: Invalid region"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, so no scripted reply or stored state carries over from
        // the previous case.
        SettingsFixture f;
        f.acceptTerms();
        if (!c.path.empty()) {
            f.dexcom.enqueueReply(c.path, c.reply);
        }
        auto model = f.makeLoadedModel();
        typeDexcom(*model);
        // Applied after typeDexcom because that helper always sets "us".
        model->setRegion(c.region);
        signIn(*model);
        EXPECT_EQ(model->statusMessage(), c.statusLine);
        EXPECT_FALSE(model->isConfigurationValid());
        // stored() may be empty after a failure, hence the short-circuit before reading the
        // account.
        EXPECT_FALSE(f.stored() && f.stored()->account.isComplete());
    }
}

TEST(SettingsViewModelSignIn, BlankFieldsStartNothing)
{
    struct Case {
        GlucoseProvider provider;
        std::string username;
        std::string password;
    };
    // Usernames made only of whitespace count as blank, and so does an empty password. A password
    // made of spaces does not, as the next test shows.
    const Case cases[] = {
        {GlucoseProvider::dexcom, "   ", "secret"},
        {GlucoseProvider::libreLinkUp, " \t\n", "secret"},
        {GlucoseProvider::dexcom, "ada", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.username + "/" + c.password);
        SettingsFixture f;
        f.acceptTerms();
        auto model = f.makeLoadedModel();
        model->setProvider(c.provider);
        model->setUsername(c.username);
        model->setPassword(c.password);
        EXPECT_FALSE(model->canSignIn());
        // signIn is called even though canSignIn is false, to check that signIn guards itself and
        // not only the button.
        model->signIn();
        EXPECT_FALSE(model->isLoading());
        // settle lets any queued work run before both fake servers are checked for requests.
        test::SettingsFixture::settle();
        EXPECT_TRUE(f.dexcom.requests().empty());
        EXPECT_TRUE(f.libre.requests().empty());
        EXPECT_EQ(model->username(), c.username);   // the typed text is not changed
    }
}

TEST(SettingsViewModelSignIn, CanSignInRules)
{
    SettingsFixture f;
    // No terms are accepted in this test, so canSignIn does not depend on acceptance, only on
    // whether the terms sheet is showing.
    auto model = f.makeLoadedModel();
    typeDexcom(*model, "ada", "   ");
    EXPECT_TRUE(model->canSignIn());   // a password of spaces is a password
    model->setUsername("  ");
    EXPECT_FALSE(model->canSignIn());
    model->setUsername("ada");
    model->setIsShowingTerms(true);
    EXPECT_FALSE(model->canSignIn());
    model->setIsShowingTerms(false);
    // Two people listed with none selected blocks the button.
    model->setLibreConnections({{"p-1", "Ada"}, {"p-2", "Grace"}});
    EXPECT_FALSE(model->canSignIn());   // a list is shown and nobody chosen
    model->setSelectedPatientID("p-2");
    EXPECT_TRUE(model->canSignIn());
    // An ID that is not in the shown list blocks it as well.
    model->setSelectedPatientID("p-9");
    EXPECT_FALSE(model->canSignIn());
    // Once the configuration is valid, the button is blocked even with no list at all, because a
    // signed-in model reconnects instead.
    model->setIsConfigurationValid(true);
    model->setLibreConnections({});
    EXPECT_FALSE(model->canSignIn());
}

TEST(SettingsViewModelSignIn, TermsSheetFirstThenAcceptingSignsIn)
{
    SettingsFixture f;
    auto model = f.makeLoadedModel();
    typeDexcom(*model);
    // Without accepted terms, signIn only raises the sheet. Nothing loads and no request is sent.
    model->signIn();
    EXPECT_TRUE(model->isShowingTerms());
    EXPECT_FALSE(model->isLoading());
    EXPECT_TRUE(f.dexcom.requests().empty());

    // Accepting hides the sheet, records acceptance in the manager and carries on with the pending
    // sign-in, which the wait below observes finishing.
    model->acceptTerms();
    EXPECT_FALSE(model->isShowingTerms());
    EXPECT_TRUE(f.manager->hasAcceptedCurrentTerms());
    ASSERT_TRUE(waitUntil([&] { return model->isConfigurationValid() && !model->isLoading(); }));
    EXPECT_TRUE(f.stored()->account.isComplete());

    model->acceptTerms();   // no sheet shown: nothing happens
    // Exactly one authentication request, from the first acceptance.
    EXPECT_EQ(f.dexcom.requestCount(FakeDexcomServer::kAuthenticatePath), 1u);
}

TEST(SettingsViewModelSignIn, LibreLinkUpWithOnePersonSignsInInOneStep)
{
    SettingsFixture f;
    f.acceptTerms();
    // With a single shared person, no choice is offered: the model selects that person and
    // finishes in one attempt.
    f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace")});
    auto model = f.makeLoadedModel();
    typeLibre(*model);
    signIn(*model);
    EXPECT_EQ(model->statusMessage(), "");
    EXPECT_EQ(model->selectedPatientID(), "p-1");
    // The shown name is the first and last name joined by one space.
    EXPECT_EQ(model->patientName(), "Ada Lovelace");
    EXPECT_TRUE(model->isConfigurationValid());
    EXPECT_EQ(f.stored()->account.patientID, "p-1");
}

TEST(SettingsViewModelSignIn, LibreLinkUpWithTwoPeopleWaitsForTheChoice)
{
    SettingsFixture f;
    f.acceptTerms();
    // Person names are the service's texts, handed on as they came (shown as plain text).
    f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace"),
                            FakeLibreLinkUpServer::connection("p-2", "<i>Grace</i>", "Hopper")});
    // Two people: the first attempt stops after listing them, nothing complete is stored, and the
    // button stays off until someone is chosen.
    auto model = f.makeLoadedModel();
    typeLibre(*model);
    signIn(*model);
    EXPECT_EQ(model->statusMessage(), "");
    EXPECT_FALSE(model->isConfigurationValid());
    EXPECT_EQ(model->libreConnections(),
              (std::vector<LibreConnection>{{"p-1", "Ada Lovelace"}, {"p-2", "<i>Grace</i> Hopper"}}));
    EXPECT_FALSE(model->canSignIn());
    EXPECT_FALSE(f.stored() && f.stored()->account.isComplete());

    // Taken before the second attempt so that the count of listing requests made by it can be
    // compared.
    const auto listRequests = f.libre.requestCount(FakeLibreLinkUpServer::kConnectionsPath);
    model->setSelectedPatientID("p-2");
    ASSERT_TRUE(model->canSignIn());
    signIn(*model);
    EXPECT_EQ(model->statusMessage(), "");
    EXPECT_TRUE(model->isConfigurationValid());
    EXPECT_EQ(model->patientName(), "<i>Grace</i> Hopper");
    EXPECT_EQ(f.stored()->account.patientID, "p-2");
    EXPECT_EQ(f.stored()->account.patientName, "<i>Grace</i> Hopper");
    // The model used the list it had; only the account service's own check listed again.
    EXPECT_EQ(f.libre.requestCount(FakeLibreLinkUpServer::kConnectionsPath), listRequests + 1);
}

TEST(SettingsViewModelSignIn, LibreLinkUpRegionRedirectIsFollowed)
{
    SettingsFixture f;
    f.acceptTerms();
    // A second fake server stands for the "us" host. It holds its own account with the same
    // credentials and one person.
    test::FakeLibreLinkUpServer us;
    us.setAccount("ada@example.com", "secret", "0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f9");
    us.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace")});
    // The default server answers the login with a redirect to "us", and libreHosts maps that
    // region to the second server's origin, so the redirect lands there.
    f.libre.setRedirect("us");
    f.libreHosts["us"] = us.origin();
    auto model = f.makeLoadedModel();
    typeLibre(*model, "eu");
    signIn(*model);
    EXPECT_EQ(model->statusMessage(), "");
    EXPECT_TRUE(model->isConfigurationValid());
    // At least one login reached the redirected server; the exact number is not fixed here.
    EXPECT_GE(us.requestCount(FakeLibreLinkUpServer::kLoginPath), 1u);
    EXPECT_EQ(f.stored()->account.patientID, "p-1");
}

TEST(SettingsViewModelSignIn, LibreLinkUpFailuresShowTheServiceText)
{
    struct Case {
        const char *name;
        ScriptedReply reply;
        std::string message;
    };
    // The first two cases reply with status 4 and a step type; the third replies with status 2 and
    // an error. Each expected text is taken from LibreLinkUpError::what(), so the test follows
    // that class's wording instead of copying it.
    const Case cases[] = {
        {"terms to accept in the app",
         ScriptedReply::json(200, {{"status", 4}, {"data", {{"step", {{"type", "tou"}}}}}}),
         LibreLinkUpError(LibreLinkUpError::Case::termsRequired).what()},
        {"account action required",
         ScriptedReply::json(200, {{"status", 4}, {"data", {{"step", {{"type", "verifyEmail"}}}}}}),
         LibreLinkUpError(LibreLinkUpError::Case::accountActionRequired).what()},
        {"wrong password", ScriptedReply::json(200, {{"status", 2}, {"error", {{"message", "notAuthenticated"}}}}),
         LibreLinkUpError(LibreLinkUpError::Case::authenticationFailed).what()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFixture f;
        f.acceptTerms();
        f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace")});
        f.libre.enqueueReply(FakeLibreLinkUpServer::kLoginPath, c.reply);
        auto model = f.makeLoadedModel();
        typeLibre(*model);
        signIn(*model);
        EXPECT_EQ(model->statusMessage(), "Sign in failed: " + c.message);
        // A failed attempt leaves no person list behind.
        EXPECT_TRUE(model->libreConnections().empty());
    }

    // Nobody shared: the account service's own message.
    SettingsFixture f;
    // No connections are set on this fixture, so the login succeeds but the listing finds nobody.
    f.acceptTerms();
    auto model = f.makeLoadedModel();
    typeLibre(*model);
    signIn(*model);
    EXPECT_EQ(model->statusMessage(),
              "Sign in failed: No shared readings were found. Accept the sharing invitation in LibreLinkUp and "
              "confirm that you can see the person's readings, then try again.");
}

TEST(SettingsViewModelSignIn, FailedSignInForgetsThePersonList)
{
    SettingsFixture f;
    f.acceptTerms();
    f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace"),
                            FakeLibreLinkUpServer::connection("p-2", "Grace", "Hopper")});
    auto model = f.makeLoadedModel();
    typeLibre(*model);
    // The first attempt lists both people and stops, as in the two-person test.
    signIn(*model);
    ASSERT_EQ(model->libreConnections().size(), 2u);
    // The second person stops sharing before the user signs in with them.
    f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace")});
    // The model still shows its earlier list of two, so p-2 is accepted as a choice even though
    // the server no longer lists it.
    model->setSelectedPatientID("p-2");
    signIn(*model);
    EXPECT_EQ(model->statusMessage(), "Sign in failed: The selected person is no longer available. Check sharing in "
                                      "LibreLinkUp, then sign in again.");
    // The failure clears both the list and the selection, so the next attempt lists afresh.
    EXPECT_TRUE(model->libreConnections().empty());
    EXPECT_EQ(model->selectedPatientID(), "");
}

TEST(SettingsViewModelSignIn, EditingDuringASignInAbandonsIt)
{
    // The same steps run for a password that would succeed and one that would fail, to show that
    // neither late outcome is applied.
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "late success" : "late failure");
        SettingsFixture f;
        f.acceptTerms();
        // GatedCoordinator wraps the real coordinator so the test can hold sign-in, listing, save
        // and sign-out calls at gates and count them.
        auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
        auto model = f.makeLoadedModel(gated);
        typeDexcom(*model, "ada", succeeds ? "secret" : "wrong");
        // Closed before signIn so the attempt parks at the gate. waiting == 1 confirms it got
        // there before the edit is made.
        gated->signInGate.close();
        model->signIn();
        ASSERT_TRUE(waitUntil([&] { return gated->signInGate.waiting == 1; }));
        // Each attempt carries an ID; an account edit replaces it, and that is how a late result
        // is recognised as stale.
        const QUuid attempt = model->authenticationAttempt();

        // Editing an account field abandons the attempt at once: a new attempt ID is issued and
        // loading ends without waiting for the call.
        model->setPassword("typed-again");
        EXPECT_NE(model->authenticationAttempt(), attempt);
        EXPECT_FALSE(model->isLoading());
        // The status category is cleared so that any late outcome written to it would show.
        model->setStatusCategory(StatusMessageCategory::none());
        gated->signInGate.open();
        // Waits until the abandoned call has really returned, then settles so that its queued
        // result has had the chance to reach the model.
        ASSERT_TRUE(waitUntil([&] { return gated->signInsFinished == 1; }));
        test::SettingsFixture::settle();
        // The abandoned attempt's outcome changes nothing the user sees.
        EXPECT_EQ(model->statusMessage(), "");
        EXPECT_FALSE(model->isConfigurationValid());
        EXPECT_FALSE(model->isLoading());
        EXPECT_EQ(model->password(), "typed-again");
    }
}

TEST(SettingsViewModelSignIn, EditMadeDuringASignInIsWrittenAfterIt)
{
    SettingsFixture f;
    f.acceptTerms();
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    typeDexcom(*model);
    gated->signInGate.close();
    model->signIn();
    ASSERT_TRUE(waitUntil([&] { return gated->signInGate.waiting == 1; }));
    model->setAlertOnRapidFall(false);
    // Starts the debounce for an app-settings edit, which elapseDebounce then runs out at once.
    model->recordAppSettingsEdit();
    f.elapseDebounce(*model);
    // The save is still held back after the debounce has run out.
    EXPECT_EQ(gated->saves, 0);   // held back while the sign-in runs

    gated->signInGate.open();
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    // The held edit is written only after the sign-in ends and the debounce runs out again. That
    // single save carries both the edit and the new account.
    f.elapseDebounce(*model);
    EXPECT_EQ(gated->saves, 1);
    EXPECT_FALSE(f.stored()->app.alertOnRapidFall);
    EXPECT_TRUE(f.stored()->account.isComplete());
}

// The person list of a LibreLinkUp sign-in given up while it was being fetched is not shown.
TEST(SettingsViewModelSignIn, LatePersonListOfAnAbandonedSignInIsDropped)
{
    SettingsFixture f;
    f.acceptTerms();
    f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace"),
                            FakeLibreLinkUpServer::connection("p-2", "Grace", "Hopper")});
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    typeLibre(*model);
    // The listing gate holds the LibreLinkUp attempt while its person list is being fetched.
    gated->listGate.close();
    model->signIn();
    ASSERT_TRUE(waitUntil([&] { return gated->listGate.waiting == 1; }));

    model->setRegion("de");   // abandons the attempt
    gated->listGate.open();
    ASSERT_TRUE(waitUntil([&] { return gated->listingsFinished == 1; }));
    test::SettingsFixture::settle();
    EXPECT_TRUE(model->libreConnections().empty());
    EXPECT_EQ(model->selectedPatientID(), "");
    EXPECT_EQ(model->statusMessage(), "");
    EXPECT_FALSE(model->isLoading());
    // The abandoned attempt never goes on from listing to the sign-in call.
    EXPECT_EQ(gated->signIns, 0);
}

// The end of an abandoned sign-in does not end the one that replaced it.
TEST(SettingsViewModelSignIn, AbandonedSignInEndingLeavesTheNewOneRunning)
{
    SettingsFixture f;
    f.acceptTerms();
    f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace")});
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    typeLibre(*model);
    // The first attempt, for LibreLinkUp, is held while listing; the second, for Dexcom, is held
    // at the sign-in gate.
    gated->listGate.close();
    model->signIn();
    ASSERT_TRUE(waitUntil([&] { return gated->listGate.waiting == 1; }));

    model->setProvider(GlucoseProvider::dexcom);   // abandons it
    typeDexcom(*model);
    gated->signInGate.close();
    model->signIn();
    ASSERT_TRUE(waitUntil([&] { return gated->signInGate.waiting == 1; }));
    gated->listGate.open();
    ASSERT_TRUE(waitUntil([&] { return gated->listingsFinished == 1; }));
    test::SettingsFixture::settle();
    // The old listing has finished and settled, yet the new attempt still shows as loading. The
    // stale ending did not clear it.
    EXPECT_TRUE(model->isLoading());
    gated->signInGate.open();
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    EXPECT_TRUE(model->isConfigurationValid());
}

// An app-settings edit held back by a sign-in is written once the sign-in fails, and at once when
// the sign-in is abandoned by an account edit (the abandoned one never resumes it).
TEST(SettingsViewModelSignIn, EditHeldBackByASignInIsWrittenWhenItFailsOrIsAbandoned)
{
    // The same held edit is checked once with a sign-in that fails on its own and once with one
    // abandoned by a password edit.
    for (const bool abandoned : {false, true}) {
        SCOPED_TRACE(abandoned ? "abandoned" : "failed");
        SettingsFixture f;
        f.acceptTerms();
        auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
        auto model = f.makeLoadedModel(gated);
        typeDexcom(*model, "ada", "wrong");
        gated->signInGate.close();
        model->signIn();
        ASSERT_TRUE(waitUntil([&] { return gated->signInGate.waiting == 1; }));
        // Changes one app setting through editAppSetting. The debounce runs out, but nothing is
        // saved while the sign-in is held.
        model->editAppSetting(&SettingsViewModel::setAlertOnRapidFall, false);
        f.elapseDebounce(*model);
        ASSERT_EQ(gated->saves, 0);

        if (abandoned) {
            model->setPassword("secret");
            f.elapseDebounce(*model);
            EXPECT_EQ(gated->saves, 1);   // while the abandoned sign-in is still under way
            gated->signInGate.open();
            ASSERT_TRUE(waitUntil([&] { return gated->signInsFinished == 1; }));
            test::SettingsFixture::settle();
            // The abandoned attempt, which would have failed with "wrong", leaves no error line.
            EXPECT_EQ(model->statusMessage(), "");
        } else {
            gated->signInGate.open();
            ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
            f.elapseDebounce(*model);
            EXPECT_EQ(gated->saves, 1);
            // Without abandonment, the failure shows as a sign-in error.
            EXPECT_EQ(model->statusCategory().kind, StatusMessageCategory::Kind::signInError);
        }
        EXPECT_FALSE(f.stored()->app.alertOnRapidFall);
        // The saved revision catches up with the current one, so no edit is left unwritten in
        // either case.
        EXPECT_EQ(model->savedAppSettingsRevision(), model->appSettingsRevision());
        EXPECT_FALSE(model->isConfigurationValid());
    }
}

// An edit still waiting for its debounce when Sign In is pressed is written before the sign-in
// goes out, not only once it ends.
TEST(SettingsViewModelSignIn, EditWaitingForItsDebounceIsWrittenBeforeTheSignIn)
{
    SettingsFixture f;
    f.acceptTerms();
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    typeDexcom(*model);
    // The edit's debounce has not run out when Sign In is pressed.
    model->editAppSetting(&SettingsViewModel::setAlertOnRapidRise, false);
    gated->signInGate.close();
    model->signIn();
    ASSERT_TRUE(waitUntil([&] { return gated->signInGate.waiting == 1; }));
    // The pending edit was already saved once by the time the sign-in reaches its gate, so signIn
    // writes pending edits before it goes out.
    EXPECT_EQ(gated->saves, 1);
    EXPECT_FALSE(f.stored()->app.alertOnRapidRise);
    gated->signInGate.open();
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    EXPECT_TRUE(model->isConfigurationValid());
}

// A sign-in abandoned while it writes the edits before it never goes out.
TEST(SettingsViewModelSignIn, SignInAbandonedWhileEditsAreWrittenNeverGoesOut)
{
    SettingsFixture f;
    f.acceptTerms();
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    typeDexcom(*model);
    model->editAppSetting(&SettingsViewModel::setAlertOnRapidRise, false);
    // The save gate holds the write of the pending edit that signIn starts first.
    gated->saveGate.close();
    model->signIn();
    ASSERT_TRUE(waitUntil([&] { return gated->saveGate.waiting == 1; }));
    // An account edit made while that write is held abandons the sign-in waiting behind it.
    model->setPassword("typed-again");
    gated->saveGate.open();
    ASSERT_TRUE(waitUntil([&] { return !model->isSaving(); }));
    test::SettingsFixture::settle();
    // The sign-in was never called, yet the edit itself was still written.
    EXPECT_EQ(gated->signIns, 0);
    EXPECT_FALSE(f.stored()->account.isComplete());
    EXPECT_FALSE(model->isConfigurationValid());
    EXPECT_FALSE(f.stored()->app.alertOnRapidRise);
}

// The edits waiting for a sign-in cannot be written: the sign-in does not go on without them,
// and the status line says why.
TEST(SettingsViewModelSignIn, SignInStopsWhenTheEditsBeforeItCannotBeSaved)
{
    SettingsFixture f;
    f.acceptTerms();
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    typeDexcom(*model);
    model->editAppSetting(&SettingsViewModel::setAlertOnRapidRise, false);
    // The next keychain write fails with authFailed, so the save that signIn makes first fails.
    f.keychain->failNextWrite(keychain_status::authFailed);
    model->signIn();
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    test::SettingsFixture::settle();
    EXPECT_EQ(gated->saves, 1);
    EXPECT_EQ(gated->signIns, 0);
    // The status line is the save prefix followed by the keychain error's own text, not a sign-in
    // line.
    EXPECT_EQ(model->statusMessage(), std::string("Failed to save settings: ") +
                                          ConfigurationError::keychainError(keychain_status::authFailed).what());
    EXPECT_FALSE(model->isConfigurationValid());
    // stored() may be empty here, because the only write failed.
    EXPECT_TRUE(f.stored() == std::nullopt || !f.stored()->account.isComplete());
}

TEST(SettingsViewModelReconnect, UsesTheStoredDexcomPasswordAndTheTypedLibrePassword)
{
    {
        SettingsFixture f;
        f.acceptTerms();
        // For a stored Dexcom account, reconnect signs in with the stored password ("secret") and
        // ignores what is typed in the field.
        f.storeConfiguration(SettingsFixture::configuration(SettingsFixture::dexcomAccount()));
        auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
        auto model = f.makeLoadedModel(gated);
        ASSERT_TRUE(model->isConfigurationValid());
        model->setPassword("something else");
        model->reconnect();
        ASSERT_TRUE(waitUntil([&] { return gated->signIns == 1 && !model->isLoading(); }));
        EXPECT_EQ(gated->signedInWith.front().password, "secret");
        EXPECT_EQ(model->statusMessage(), "");
    }
    {
        SettingsFixture f;
        f.acceptTerms();
        f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace")});
        // For LibreLinkUp, the stored password is "old" and region "de", but reconnect uses the
        // typed password and region. The person is kept by ID, and the name is refreshed from the
        // service.
        f.storeConfiguration(SettingsFixture::configuration({GlucoseProvider::libreLinkUp, "ada@example.com", "old", "de",
                                                std::string("p-1"), std::string("Ada")}));
        auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
        auto model = f.makeLoadedModel(gated);
        model->setPassword("secret");
        model->setRegion("eu");
        model->reconnect();
        ASSERT_TRUE(waitUntil([&] { return gated->signIns == 1 && !model->isLoading(); }));
        EXPECT_EQ(gated->signedInWith.front().password, "secret");
        EXPECT_EQ(gated->signedInWith.front().region, "eu");
        EXPECT_EQ(model->statusMessage(), "");
        EXPECT_EQ(model->selectedPatientID(), "p-1");
        EXPECT_EQ(model->patientName(), "Ada Lovelace");   // the name now stored
    }
    {
        // Wrong password: the reconnect line.
        SettingsFixture f;
        f.acceptTerms();
        f.storeConfiguration(SettingsFixture::configuration(SettingsFixture::dexcomAccount()));
        // The first authentication request is answered with 401, so the reconnect is refused.
        f.dexcom.enqueueReply(FakeDexcomServer::kAuthenticatePath, ScriptedReply::json(401, {{"Code", "x"}}));
        auto model = f.makeLoadedModel();
        model->reconnect();
        // Waits for both the end of loading and the status line before checking the text.
        ASSERT_TRUE(waitUntil([&] { return !model->isLoading() && !model->statusMessage().empty(); }));
        EXPECT_EQ(model->statusMessage(), "Could not reconnect: Please check your credentials.");
        // A failed reconnect keeps the configuration valid; only the line reports it.
        EXPECT_TRUE(model->isConfigurationValid());
    }
}

// A reconnect given up by an account edit while it ran leaves no trace of its outcome.
TEST(SettingsViewModelReconnect, LateResultOfAnAbandonedReconnectChangesNothing)
{
    SettingsFixture f;
    f.acceptTerms();
    f.storeConfiguration(SettingsFixture::configuration(SettingsFixture::dexcomAccount()));
    // The scripted 401 would fail the reconnect, so the empty line below shows that its late
    // failure was dropped.
    f.dexcom.enqueueReply(FakeDexcomServer::kAuthenticatePath, ScriptedReply::json(401, {{"Code", "x"}}));
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    gated->signInGate.close();
    model->reconnect();
    ASSERT_TRUE(waitUntil([&] { return gated->signInGate.waiting == 1; }));
    // The password edit gives the reconnect the same abandonment as a sign-in.
    model->setPassword("typed-again");   // abandons the reconnect
    gated->signInGate.open();
    ASSERT_TRUE(waitUntil([&] { return gated->signInsFinished == 1; }));
    test::SettingsFixture::settle();
    EXPECT_EQ(model->statusMessage(), "");
    EXPECT_FALSE(model->isLoading());
}

TEST(SettingsViewModelReconnect, NothingCompleteStoredDoesNothing)
{
    SettingsFixture f;
    f.acceptTerms();
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    typeDexcom(*model);
    // reconnect checks the stored configuration rather than this flag, so it makes no call and
    // shows nothing.
    model->setIsConfigurationValid(true);   // stale: nothing complete is stored
    model->reconnect();
    test::SettingsFixture::settle();
    EXPECT_EQ(gated->signIns, 0);
    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(model->statusMessage(), "");
}

TEST(SettingsViewModelSignOut, ClearsCredentialsKeepsProviderAndRegion)
{
    SettingsFixture f;
    f.acceptTerms();
    f.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ada", "Lovelace")});
    // A complete LibreLinkUp account with a person is stored, so the loaded model starts out
    // signed in.
    f.storeConfiguration(SettingsFixture::configuration({GlucoseProvider::libreLinkUp, "ada@example.com", "secret", "eu",
                                            std::string("p-1"), std::string("Ada Lovelace")}));
    auto model = f.makeLoadedModel();
    ASSERT_TRUE(model->isConfigurationValid());
    ASSERT_EQ(model->username(), "ada@example.com");

    // Sign-out clears the username, password, selection and patient name, but keeps the provider
    // and region for the next sign-in.
    model->signOut();
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading() && !model->isConfigurationValid(); }));
    EXPECT_EQ(model->provider(), GlucoseProvider::libreLinkUp);
    EXPECT_EQ(model->region(), "eu");
    EXPECT_EQ(model->username(), "");
    EXPECT_EQ(model->password(), "");
    EXPECT_EQ(model->selectedPatientID(), "");
    EXPECT_EQ(model->patientName(), std::nullopt);
    // The stored account is replaced by the empty account, and a single configuration post
    // follows.
    EXPECT_EQ(f.stored()->account, GlucoseAccountConfiguration::empty());
    EXPECT_TRUE(waitUntil([&] { return f.configurationPosts == 1; }));

    // The stored account is now incomplete: applying it leaves what the user types alone.
    model->setUsername("grace@example.com");
    // Applying a configuration whose account is incomplete does not copy its empty fields over
    // what the user has typed.
    model->apply(f.manager->configuration());
    EXPECT_EQ(model->username(), "grace@example.com");
}

TEST(SettingsViewModelSignOut, EditMadeDuringASignOutIsWrittenAfterIt)
{
    SettingsFixture f;
    // No terms are accepted here, and the sign-out still reaches its gate.
    f.storeConfiguration(SettingsFixture::configuration(SettingsFixture::dexcomAccount()));
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    auto model = f.makeLoadedModel(gated);
    gated->signOutGate.close();
    model->signOut();
    ASSERT_TRUE(waitUntil([&] { return gated->signOutGate.waiting == 1; }));
    model->editAppSetting(&SettingsViewModel::setAlertOnRapidFall, false);
    f.elapseDebounce(*model);
    // An app-settings edit waits for a sign-out just as it waits for a sign-in.
    EXPECT_EQ(gated->saves, 0);   // held back while the sign-out runs

    gated->signOutGate.open();
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    f.elapseDebounce(*model);
    // The one save after the sign-out writes the edit together with the empty account.
    EXPECT_EQ(gated->saves, 1);
    EXPECT_FALSE(f.stored()->app.alertOnRapidFall);
    EXPECT_EQ(f.stored()->account, GlucoseAccountConfiguration::empty());
}

TEST(SettingsViewModelSignOut, FailureShowsTheFixedLine)
{
    SettingsFixture f;
    f.storeConfiguration(SettingsFixture::configuration(SettingsFixture::dexcomAccount()));
    auto gated = std::make_shared<GatedCoordinator>(f.makeCoordinator());
    // Makes the coordinator's sign-out fail, so the model shows its own fixed line rather than any
    // service text.
    gated->failSignOut = true;
    auto model = f.makeLoadedModel(gated);
    model->signOut();
    ASSERT_TRUE(waitUntil([&] { return gated->signOuts == 1 && !model->isLoading(); }));
    EXPECT_EQ(model->statusMessage(), "Could not sign out. Please try again.");
    // A failed sign-out leaves the typed fields and the signed-in state as they were.
    EXPECT_EQ(model->username(), "ada");
    EXPECT_TRUE(model->isConfigurationValid());
}

} // namespace
} // namespace quillby
