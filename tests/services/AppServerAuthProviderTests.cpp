/*
 * Exercises AppServerAuthProvider against a scripted local server: registering an installation
 * identifier, keeping the issued key id and secret in a keyring, and signing later requests with
 * them. Each test builds a ServerFixture, gets a provider from it and drives the provider's
 * coroutines with runTask. The assertions then look at the requests the server recorded, the
 * keyring item for the identifier, the identifier kept in settings and the captured log lines.
 * Together the tests pin down when registration happens, when it carries a signature, which
 * failures replace the identifier and which keep it, and that an identifier that was never saved
 * is never registered.
 */
#include "ServicesTestSupport.h"

#include "core/async/EventLoopTurn.h"

#include <QFile>
#include <QSignalSpy>

namespace quillby::test {
namespace {

// Signing input for one request to /api/alive with fixed version and user-agent texts. The default
// body is a small JSON object, and the trailing braces leave the last field empty.
AppServerAuthProvider::SigningInput input(const QString &id, QByteArray body = R"({"x":1})")
{
    return {id, QStringLiteral("1.4.2"), QStringLiteral("Quillby/1.4.2 (Linux; Debian)"), std::move(body),
            "/api/alive", {}};
}

TEST(AppServerAuthProvider, FirstUseRegistersStoresAndSignsThenUsesTheStoredCredentials)
{
    ServerFixture f;
    LogCapture logs;
    auto provider = f.makeProvider();
    const QString id = provider->installationIDProvider().installationID();
    // A fresh fixture hands out a 36-character identifier before any request is made.
    ASSERT_EQ(id.size(), 36);

    // First signing with nothing in the keyring: the provider has to register before it can sign,
    // so exactly one POST to /api/alive/register is expected.
    const auto first = runTask(provider->signRequest(input(id), false));
    ASSERT_TRUE(first.has_value());
    const auto registrations = f.server.requests("/api/alive/register");
    ASSERT_EQ(registrations.size(), 1u);
    const auto &registration = registrations.front();
    EXPECT_EQ(registration.method, "POST");
    // The body has to match byte for byte: compact JSON with installationId, appVersion and
    // platform in this order.
    EXPECT_EQ(registration.body, R"({"installationId":")" + id.toStdString() +
                                     R"(","appVersion":"1.4.2","platform":"Linux"})");
    EXPECT_EQ(registration.header("X-Quillby-Registration"), "1");
    EXPECT_EQ(registration.header("X-Quillby-Platform"), "Linux");
    EXPECT_EQ(registration.header("X-Quillby-App-Version"), "1.4.2");
    EXPECT_EQ(registration.header("Content-Type"), "application/json");
    EXPECT_EQ(registration.header("User-Agent"), "Quillby/1.4.2 (Linux; Debian)");
    EXPECT_FALSE(registration.hasHeader("X-QB-Signature"));   // nothing stored yet: no proof

    // The keyring item decodes to exactly the key id and secret the server issued, and the first
    // signed headers already use that key id.
    const auto stored = f.storedCredentials(id);
    ASSERT_TRUE(stored.has_value());
    const auto credentials = AliveAuthCredentials::decode(*stored);
    ASSERT_TRUE(credentials.has_value());
    ASSERT_EQ(f.server.issued().size(), 1u);
    EXPECT_EQ(credentials->keyId.toStdString(), f.server.issued().front().keyId);
    EXPECT_EQ(credentials->secret.toStdString(), f.server.issued().front().secret);
    EXPECT_EQ(first->keyId, credentials->keyId);

    // The second signing reuses the stored credentials. The registration count stays at 1, and
    // each signing gets its own nonce.
    const auto second = runTask(provider->signRequest(input(id), false));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(f.server.requestCount("/api/alive/register"), 1u);
    EXPECT_NE(first->headers.at("X-QB-Nonce"), second->headers.at("X-QB-Nonce"));
    EXPECT_TRUE(logs.lines().empty());   // success logs nothing
}

TEST(AppServerAuthProvider, RegistrationCarriesProofOfPossessionOnlyWithUsableStoredCredentials)
{
    ServerFixture f;
    auto provider = f.makeProvider();
    const QString id = provider->installationIDProvider().installationID();
    // Registers once, so usable credentials are in the keyring for the forced registration below.
    ASSERT_TRUE(runTask(provider->signRequest(input(id), false)));

    // Forced: the stored credentials prove possession, and the server checks that proof.
    ASSERT_TRUE(runTask(provider->signRequest(input(id), true)));
    // The forced registration is the second POST. It carries a signature, and the server's last
    // check of a signature was made on the registration path.
    auto registrations = f.server.requests("/api/alive/register");
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_TRUE(registrations[1].hasHeader("X-QB-Signature"));
    EXPECT_TRUE(f.server.allSignaturesValid());
    ASSERT_FALSE(f.server.signatureChecks().empty());
    EXPECT_EQ(f.server.signatureChecks().back().path, "/api/alive/register");

    // A stored secret that is not Base64 is never used: the next request registers again, without proof.
    f.storeCredentials(id, QStringLiteral("key-old"), QStringLiteral("%%%not base64%%%"));
    // storeCredentials overwrites the keyring item, so the third registration has to go out
    // unsigned.
    ASSERT_TRUE(runTask(provider->signRequest(input(id), false)));
    registrations = f.server.requests("/api/alive/register");
    ASSERT_EQ(registrations.size(), 3u);
    EXPECT_FALSE(registrations[2].hasHeader("X-QB-Signature"));
    // Nor does a keyring item that is not the credentials JSON.
    f.keyring->setItem(QStringLiteral("Quillby"), QStringLiteral("alive-auth-") + id, "not json");
    ASSERT_TRUE(runTask(provider->signRequest(input(id), false)));
    EXPECT_EQ(f.server.requestCount("/api/alive/register"), 4u);
    // After the fourth registration the item decodes again, so the unreadable item was replaced
    // with the newly issued credentials.
    EXPECT_TRUE(AliveAuthCredentials::decode(*f.storedCredentials(id)).has_value());
}

TEST(AppServerAuthProvider, GivenUpStatusesReplaceTheIdentifierAndDeleteItsCredentials)
{
    // A fresh fixture for each status, so each run starts with its own identifier, keyring and
    // log.
    for (const int status : {401, 403, 409}) {
        SCOPED_TRACE(status);
        ServerFixture f;
        LogCapture logs;
        auto provider = f.makeProvider();
        const QString id = provider->installationIDProvider().installationID();
        // Credentials are stored beforehand so the test can see them deleted.
        f.storeCredentials(id, QStringLiteral("key-old"), QStringLiteral("c2VjcmV0"));
        f.server.enqueueReply("/api/alive/register", ScriptedReply::json(status, {{"error", "gone"}}));

        // registerInstallation is called directly and gives nothing for these statuses.
        EXPECT_FALSE(runTask(provider->registerInstallation(id, QStringLiteral("1.4.2"), QStringLiteral("ua"))));
        // Settings now hold a new 36-character identifier, and the old identifier's keyring item
        // is gone.
        EXPECT_NE(f.installationID(), id);
        EXPECT_EQ(f.installationID().size(), 36);
        EXPECT_FALSE(f.storedCredentials(id).has_value());
        // Exactly one log line names the status, and it shows only the first eight characters of
        // the identifier.
        EXPECT_EQ(logs.count("App auth registration failed (installation=" + id.left(8).toStdString() +
                             "\u2026, status=" + std::to_string(status) + ")"),
                  1);
    }
}

TEST(AppServerAuthProvider, OtherFailuresKeepTheIdentifierAndTheCredentials)
{
    ServerFixture f;
    LogCapture logs;
    auto provider = f.makeProvider();
    const QString id = provider->installationIDProvider().installationID();
    f.storeCredentials(id, QStringLiteral("key-old"), QStringLiteral("c2VjcmV0"));
    // Snapshot of the stored item, compared after each case to show it was left untouched.
    const auto before = f.storedCredentials(id);

    struct Case {
        const char *name;
        ScriptedReply reply;
        const char *logFragment;
    };
    // A 302 that points elsewhere; the last check of the test shows the Location target was never
    // requested.
    ScriptedReply redirect = ScriptedReply::text(302, "");
    redirect.headers = {{"Location", "/elsewhere"}};
    const Case cases[] = {
        {"500", ScriptedReply::json(500, {{"error", "boom"}}), "status=500"},
        {"redirect", redirect, "status=302"},
        {"non-JSON 200", ScriptedReply::text(200, "<html>ok</html>", "text/html"), "could not be read"},
        {"200 without secret", ScriptedReply::json(200, {{"keyId", "k"}}), "could not be read"},
        // Usable credentials beside a member nested deeper than any real reply.
        {"200 nested too deep",
         ScriptedReply::text(200, R"({"keyId":"k","secret":"c2VjcmV0","x":)" + std::string(100, '[') +
                                      std::string(100, ']') + "}",
                             "application/json"),
         "could not be read"},
    };
    // The cases run in sequence against one provider, identifier and keyring, so each case also
    // proves the one before it left them intact.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Three cases share the "could not be read" fragment, so counting before and after picks
        // out this case's own line.
        const int linesBefore = logs.count(c.logFragment);
        f.server.enqueueReply("/api/alive/register", c.reply);
        EXPECT_FALSE(runTask(provider->registerInstallation(id, QStringLiteral("1.4.2"), QStringLiteral("ua"))));
        EXPECT_EQ(f.installationID(), id);
        EXPECT_EQ(f.storedCredentials(id), before);
        EXPECT_EQ(logs.count(c.logFragment), linesBefore + 1);
    }
    EXPECT_EQ(f.server.requestCount("/elsewhere"), 0u);   // redirects are not followed
}

TEST(AppServerAuthProvider, UnusableIssuedCredentialsFailTheRegistrationAndStoreNothing)
{
    struct Case {
        const char *name;
        std::string keyId;
        std::string secret;
    };
    // Each row is a key id and secret the server issues on the next registration, and every one
    // has to be refused before anything is stored.
    const Case cases[] = {
        {"CR LF in key id", "key\r\nX-Evil: 1", "c2VjcmV0"},
        {"control character in key id", std::string("key") + '\x01', "c2VjcmV0"},
        {"empty key id", "", "c2VjcmV0"},
        {"empty secret", "key-1", ""},
        {"secret not Base64", "key-1", "s3cr3t!"},
        {"secret with white space", "key-1", "c2Vj cmV0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerFixture f;
        LogCapture logs;
        auto provider = f.makeProvider();
        const QString id = provider->installationIDProvider().installationID();
        // setNextCredentials makes the next registration reply carry exactly these two values.
        f.server.setNextCredentials(c.keyId, c.secret);
        EXPECT_FALSE(runTask(provider->signRequest(input(id), false)));
        // The keyring stays empty and exactly one failure line is logged for each row.
        EXPECT_EQ(f.keyring->itemCount(), 0u);
        EXPECT_EQ(logs.count("Failed to register app auth credentials"), 1);
    }
}

TEST(AppServerAuthProvider, TransportFailuresAndRefusedAddressesGiveNothing)
{
    ServerFixture f;
    LogCapture logs;
    // Set before makeProvider is called. The slow reply below waits 20 seconds, ten times this
    // 2000 ms.
    f.timeout = std::chrono::milliseconds(2000);
    // A reply that takes longer than the time-out.
    auto provider = f.makeProvider();
    const QString id = provider->installationIDProvider().installationID();
    ScriptedReply slow = ScriptedReply::json(200, {{"keyId", "k"}, {"secret", "c2VjcmV0"}});
    slow.delaySeconds = 20;
    f.server.enqueueReply("/api/alive/register", slow);
    EXPECT_FALSE(runTask(provider->registerInstallation(id, QStringLiteral("1"), QStringLiteral("ua"))));
    EXPECT_EQ(logs.count("Failed to register app auth credentials (installation="), 1);

    // Plain http to another computer is refused before anything is sent.
    auto remote = f.makeProvider(QStringLiteral("http://quillby.app"));
    // quillby.app over plain http is refused, and with no registration nothing reaches the
    // keyring.
    EXPECT_FALSE(runTask(remote->signRequest(input(id), false)));
    EXPECT_EQ(f.keyring->itemCount(), 0u);
}

// Runs one signing, writes its result through out, then counts itself finished in done, so the
// test can start two signings before waiting for either.
QCoro::Task<void> signInto(std::shared_ptr<AppServerAuthProvider> provider, QString id,
                           std::optional<AppServerAuthProvider::SignedHeaders> *out, int *done)
{
    *out = co_await provider->signRequest(input(id), false);
    ++*done;
}

TEST(AppServerAuthProvider, TwoCallersOnFirstUseRegisterOnce)
{
    ServerFixture f;
    f.server.setDelay(0.2);   // both are under way before the first registration answers
    // Two providers from one fixture share its settings and keyring, so both see the same
    // identifier.
    auto heartbeat = f.makeProvider();
    auto feedback = f.makeProvider();
    const QString id = heartbeat->installationIDProvider().installationID();
    ASSERT_EQ(feedback->installationIDProvider().installationID(), id);

    std::optional<AppServerAuthProvider::SignedHeaders> a, b;
    int done = 0;
    // Neither call is awaited here. The runTask below turns the event loop until both coroutines
    // have raised done to 2.
    signInto(heartbeat, id, &a, &done);
    signInto(feedback, id, &b, &done);
    runTask([](int *d) -> QCoro::Task<void> {
        while (*d < 2) {
            co_await nextEventLoopTurn();
        }
    }(&done));
    ASSERT_TRUE(a && b);
    // Only one registration reached the server, both callers got the same key id, and a single
    // item was stored.
    EXPECT_EQ(f.server.requestCount("/api/alive/register"), 1u);
    EXPECT_EQ(a->keyId, b->keyId);
    EXPECT_EQ(f.keyring->itemCount(), 1u);
    EXPECT_EQ(f.installationID(), id);
}

TEST(AppServerAuthProvider, EmptyStoredIdentifierIsReplacedAndResetOnlyMatchesTheStoredOne)
{
    ServerFixture f;
    // Uses the settings-backed identifier provider directly, with no server round trip.
    UserDefaultsInstallationIDProvider ids(f.defaults);
    ids.resetInstallationID(QStringLiteral("anything"));
    EXPECT_FALSE(f.defaults->contains(QStringLiteral("QuillbyInstallationID")));   // nothing stored: stores nothing
    // An empty stored value counts as no identifier: the next read makes a 36-character one and
    // keeps returning it.
    f.defaults->setValue(QStringLiteral("QuillbyInstallationID"), QString());
    const QString made = ids.installationID();
    EXPECT_EQ(made.size(), 36);
    EXPECT_EQ(ids.installationID(), made);
    // Reset acts only when its argument equals the stored identifier. A different value leaves the
    // identifier in place; the matching one replaces it.
    ids.resetInstallationID(QStringLiteral("another"));
    EXPECT_EQ(ids.installationID(), made);
    ids.resetInstallationID(made);
    EXPECT_NE(ids.installationID(), made);
}

// A settings file that cannot be written (a full disk, a read-only folder; here its folder is a
// file, which binds even for root) keeps no identifier: registering under one would happen
// again on every launch, each leaving a keyring item behind.
TEST(AppServerAuthProvider, IdentifierThatCouldNotBeSavedIsNeverRegistered)
{
    ServerFixture f;
    QStringList identifiers;
    // Two launches, each with a settings file that cannot be created; neither may send a
    // registration request.
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        // A file of its own for each launch: QSettings shares unsaved values within a process.
        const QString folder = f.directory.filePath(QStringLiteral("config%1").arg(launch));
        // Creates a plain file at the path the settings folder needs, so the .conf inside it can
        // never be written.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f.defaults = std::make_shared<QSettings>(folder + QStringLiteral("/Quillby.conf"), QSettings::IniFormat);
        auto provider = f.makeProvider();
        const QString id = provider->installationIDProvider().installationID();
        EXPECT_EQ(provider->installationIDProvider().installationID(), id) << "one identifier for the whole run";
        EXPECT_FALSE(provider->installationIDProvider().isInstallationIDSaved());
        // signRequest gives nothing, and no keyring item appears for the identifier.
        EXPECT_FALSE(runTask(provider->signRequest(input(id), false)).has_value());
        EXPECT_FALSE(f.storedCredentials(id).has_value());
        identifiers << id;
    }
    // No request reached the server in either launch.
    EXPECT_EQ(f.server.requestCount("/api/alive/register"), 0u);

    // Once the file can be written, the identifier is kept and registered as usual.
    f.defaults = std::make_shared<QSettings>(f.directory.filePath(QStringLiteral("Quillby.conf")), QSettings::IniFormat);
    auto provider = f.makeProvider();
    const QString id = provider->installationIDProvider().installationID();
    // With a writable file the identifier is saved, and the first signing registers it exactly
    // once.
    EXPECT_TRUE(provider->installationIDProvider().isInstallationIDSaved());
    EXPECT_TRUE(runTask(provider->signRequest(input(id), false)).has_value());
    EXPECT_EQ(f.server.requestCount("/api/alive/register"), 1u);
}

} // namespace
} // namespace quillby::test
