/*
 * Tests the update check against a local feed server. AppcastUpdateController fetches an RSS
 * update feed, appcast::parse reads it into items within fixed size and structure bounds,
 * appcast::compareVersions orders versions, and UpdateChecker schedules the checks. UpdateFixture
 * wires a controller to a FeedServer, a fake clock, a virtual-time sleeper, temporary settings and
 * an optional parse pool, and records the outcomes shown for user checks. Controller tests run
 * check() through runTask or through UpdateChecker and inspect the reported state and outcome.
 * Feed tests call the parser and the comparer directly with hand-built XML and version strings.
 */
#include "services/AppcastUpdateController.h"
#include "services/UpdateChecker.h"

#include "FakeClock.h"
#include "RecordingHttpServer.h"
#include "TaskRunner.h"
#include "VirtualTimeSleeper.h"

#include "WaitUntil.h"
#include "core/async/RunDetached.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillby::test {
namespace {

// Serves the feed text at /appcast.xml while it is non-empty and 404 for every other request, so
// an empty feed acts like a missing one. The server runs for the lifetime of the object.
class FeedServer final : public RecordingHttpServer {
public:
    FeedServer() { start(); }
    ~FeedServer() override { stop(); }
    std::string feed;

protected:
    ScriptedReply respond(const RecordedRequest &request) override
    {
        if (request.path == "/appcast.xml" && !feed.empty()) {
            return ScriptedReply::text(200, feed, "application/rss+xml");
        }
        return ScriptedReply::text(404, "not found");
    }
};

// Builds a feed with one item for each pair of machine version and display version. The display
// version goes into the title, download page, release-notes anchor and file name, so assertions
// can tell which item was chosen.
std::string appcast(const std::vector<std::pair<std::string, std::string>> &versions)
{
    std::string items;
    for (const auto &[version, shortVersion] : versions) {
        items += "<item><title>Quillby " + shortVersion + "</title>"
                 "<link>https://quillby.app/download/" + shortVersion + "</link>"
                 "<sparkle:releaseNotesLink>https://quillby.app/changelog#" + shortVersion + "</sparkle:releaseNotesLink>"
                 "<enclosure url=\"https://quillby.app/quillby_" + shortVersion + ".deb\" sparkle:version=\"" + version +
                 "\" sparkle:shortVersionString=\"" + shortVersion + "\" length=\"1\" type=\"application/octet-stream\"/>"
                 "</item>";
    }
    return R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Quillby</title>)" +
           items + "</channel></rss>";
}

// One flat internal entity referenced many times: a few kilobytes that would expand to tens of
// megabytes of version text.
const std::string kEntityFeed = [] {
    // Declares v as 1000 digits in the internal subset, then references it 2000 times inside one
    // version element.
    std::string feed = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY v ")" + std::string(1000, '9') +
                       R"(">]><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)"
                       "<item><sparkle:version>";
    for (int i = 0; i < 2000; ++i) {
        feed += "&v;";
    }
    return feed + "</sparkle:version></item></channel></rss>";
}();

// Members initialise in declaration order, and defaults uses directory's path, so the temporary
// folder has to stay declared above the settings.
struct UpdateFixture {
    FeedServer server;
    QNetworkAccessManager network;
    QTemporaryDir directory;
    std::shared_ptr<QSettings> defaults =
        std::make_shared<QSettings>(directory.filePath(QStringLiteral("Quillby.conf")), QSettings::IniFormat);
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<VirtualTimeSleeper> sleeper = std::make_shared<VirtualTimeSleeper>(*clock);
    std::vector<UpdateCheckOutcome> presented;
    // Stays null unless a test supplies its own pool.
    QThreadPool *parsePool = nullptr;

    std::unique_ptr<AppcastUpdateController> make(QString feedURL = {})
    {
        AppcastUpdateController::Dependencies d;
        d.network = &network;
        // An empty argument points the controller at this fixture's server.
        d.feedURL = QUrl(feedURL.isEmpty() ? QString::fromStdString(server.origin()) + QStringLiteral("/appcast.xml") : feedURL);
        // Every version case below is judged against this current version, 1.4.2.
        d.currentVersion = QStringLiteral("1.4.2");
        d.defaults = defaults;
        d.timeout = std::chrono::milliseconds(5000);
        d.clock = clock;
        d.sleeper = sleeper;
        d.parsePool = parsePool;
        // Results meant for the user are recorded here instead of shown; scheduled checks have to
        // leave this list empty.
        d.presentUserCheckResult = [this](const UpdateCheckOutcome &outcome) { presented.push_back(outcome); };
        return std::make_unique<AppcastUpdateController>(std::move(d));
    }
};

TEST(AppcastUpdateController, ReportsANewerVersionAndNothingElse)
{
    using Kind = UpdateCheckOutcome::Kind;
    struct Case {
        const char *name;
        std::string feed;
        Kind kind;
        SparkleUpdateState state;
    };
    // The newer row also lists 1.4.1, so 1.5.0 has to be picked over it. In the older row, 1.4.2b1
    // is a pre-release of the current version and ranks below it.
    const Case cases[] = {
        {"newer", appcast({{"1.4.1", "1.4.1"}, {"1.5.0", "1.5"}}), Kind::newerVersion, SparkleUpdateState::updateReady},
        {"same", appcast({{"1.4.2", "1.4.2"}}), Kind::upToDate, SparkleUpdateState::none},
        {"older", appcast({{"1.3.9", "1.3.9"}, {"1.4.2b1", "1.4.2 beta"}}), Kind::upToDate, SparkleUpdateState::none},
        {"pre-release of this version", appcast({{"1.4.2.0b1", "1.4.2 beta"}}), Kind::upToDate, SparkleUpdateState::none},
        {"entity declarations", kEntityFeed, Kind::failed, SparkleUpdateState::none},
        {"larger than a feed", appcast({{"1.5.0", "1.5"}}) + "<!--" + std::string(3 << 20, 'x') + "-->", Kind::failed,
         SparkleUpdateState::none},
        {"malformed", "<rss><channel><item>", Kind::failed, SparkleUpdateState::none},
        {"not a feed", "{\"version\": \"9.9\"}", Kind::failed, SparkleUpdateState::none},
        {"unreachable", "", Kind::failed, SparkleUpdateState::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        // A fresh fixture for each case, so state reports and check dates never carry over between
        // cases.
        f.server.feed = c.feed;
        // Only the unreachable case uses another address, port 1 on loopback, instead of the
        // fixture server.
        auto controller = f.make(std::string(c.name) == "unreachable" ? QStringLiteral("http://127.0.0.1:1/appcast.xml")
                                                                       : QString());
        std::vector<SparkleUpdateState> reported;
        // Each check reports exactly one state change, whatever its outcome.
        controller->updateStateDidChange = [&reported](SparkleUpdateState s) { reported.push_back(s); };
        const UpdateCheckOutcome outcome = runTask(controller->check());
        EXPECT_EQ(outcome.kind, c.kind);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported.front(), c.state);
        // The check date is stamped from the fake clock even when the check fails.
        EXPECT_EQ(controller->lastUpdateCheckDate(), f.clock->now());
        EXPECT_FALSE(controller->hasPendingInstallOnQuit());
        // No case leaves an install pending, so installPendingUpdate gives false.
        EXPECT_FALSE(controller->installPendingUpdate());
        if (c.kind == Kind::newerVersion) {
            ASSERT_TRUE(outcome.item);
            // The chosen item carries its display version and both https links from the feed.
            EXPECT_EQ(outcome.item->displayVersion(), QStringLiteral("1.5"));
            EXPECT_EQ(outcome.item->downloadLink, QUrl(QStringLiteral("https://quillby.app/download/1.5")));
            EXPECT_EQ(outcome.item->releaseNotesLink, QUrl(QStringLiteral("https://quillby.app/changelog#1.5")));
        }
    }
}

TEST(AppcastUpdateController, ChecksOnStartThenDailyAndShowsUserChecks)
{
    UpdateFixture f;
    f.server.feed = appcast({{"1.5.0", "1.5"}});
    auto controller = f.make();
    UpdateChecker::Dependencies d;
    auto *raw = controller.get();
    // The checker takes ownership of the controller; raw stays usable for the signal spy while
    // checker lives.
    d.sparkleController = std::move(controller);
    UpdateChecker checker(std::move(d));
    QSignalSpy checks(raw, &AppcastUpdateController::checkFinished);
    // start runs a first check at once, and the spy waits for its checkFinished.
    checker.start();
    ASSERT_TRUE(checks.wait(10000));
    EXPECT_TRUE(checker.isUpdateAvailable());
    EXPECT_TRUE(f.presented.empty());   // a scheduled check shows nothing
    // After drain, the latest sleep the checker asked for is 86400 seconds, one day.
    VirtualTimeSleeper::drain();
    ASSERT_EQ(f.sleeper->requests.back(), 86400.0);

    f.server.feed = appcast({{"1.4.2", "1.4.2"}});
    // runNext ends that sleep in virtual time, so the daily check runs now against the up-to-date
    // feed.
    ASSERT_TRUE(f.sleeper->runNext());
    ASSERT_TRUE(checks.wait(10000));
    EXPECT_FALSE(checker.isUpdateAvailable());
    // Two fetches in all: the one at start and the daily one.
    EXPECT_EQ(f.server.requestCount("/appcast.xml"), 2u);

    // The menu's "Update available" entry: nothing to install, so a check the user sees.
    EXPECT_FALSE(checker.installPendingUpdate());
    // With nothing to install, checkForUpdates starts a check whose result goes to
    // presentUserCheckResult.
    checker.checkForUpdates();
    ASSERT_TRUE(checks.wait(10000));
    ASSERT_EQ(f.presented.size(), 1u);
    EXPECT_EQ(f.presented.front().kind, UpdateCheckOutcome::Kind::upToDate);
    checker.stop();
}

TEST(AppcastUpdateController, ReadsTheFeedOffTheMainThread)
{
    UpdateFixture f;
    f.server.feed = appcast({{"1.5.0", "1.5"}});
    // The pool's one thread is busy until the test lets it go, so the feed waits to be read.
    QSemaphore busy;
    QThreadPool pool;
    // Declared after busy and pool, so it runs first on any exit: it frees the blocked thread and
    // waits for the pool before either object is destroyed.
    const auto letGo = qScopeGuard([&] {
        busy.release();
        pool.waitForDone();
    });
    pool.setMaxThreadCount(1);
    f.parsePool = &pool;
    // Occupies the single thread until busy is released.
    pool.start([&busy] { busy.acquire(); });
    auto controller = f.make();
    QSignalSpy checks(controller.get(), &AppcastUpdateController::checkFinished);
    // Started without waiting, so the test can watch the check while it is held up.
    runDetached(controller->check());
    // Waits until the feed request has reached the server.
    ASSERT_TRUE(waitUntil([&] { return f.server.requestCount("/appcast.xml") == 1; }));
    // The main loop keeps turning while the feed waits for the pool.
    EXPECT_FALSE(checks.wait(300));
    busy.release();
    // Once the thread is free the parse runs, and the check finishes with the newer version.
    ASSERT_TRUE(checks.wait(scaledTimeoutMs(10000)));
    ASSERT_TRUE(controller->lastOutcome());
    EXPECT_EQ(controller->lastOutcome()->kind, UpdateCheckOutcome::Kind::newerVersion);
}

TEST(AppcastFeed, VersionsCompareAsReleaseNumbers)
{
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    // Each pair is checked both ways, so every row also asserts the reverse result. Parts compare
    // as numbers, so 1.10 beats 1.9 (10 > 9). 1.007 equals 1.7, and 1.4 equals 1.4.0. 2.0b1 sits
    // below 2.0. Letter case and the separator before a word make no difference.
    const Case cases[] = {
        {"1.10", "1.9", 1},     {"1.4.2", "1.4.2", 0}, {"1.4", "1.4.0", 0},   {"2.0b1", "2.0", -1},
        {"2.0", "2.0rc1", 1},   {"1.0.1", "1.0b", 1},  {"10", "9", 1},        {"1.4.3", "1.4.20", -1},
        {"2.0b2", "2.0b10", -1}, {"27", "1.4", 1},      {"1", "1.0", 0},       {"1.0a", "1", -1},
        {"1.0a", "1.0", -1},    {"1.0.0.0b1", "1.0.0", -1}, {"1.0.0.0.1", "1.0.0", 1}, {"1.007", "1.7", 0},
        {"1.0B1", "1.0b1", 0},  {"2.0 beta", "2.0-beta", 0}, {"2.0alpha", "2.0beta", -1},
        // Only ASCII digits are release numbers: an Arabic-Indic three is a word, below any number.
        {"1.\u0663", "1.2", -1}, {"1.\u0663", "1", -1}, {"\u0661\u0660", "9", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(appcast::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected);
        EXPECT_EQ(appcast::compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected);
    }
}

TEST(AppcastFeed, VersionOrderIsATotalOrder)
{
    // Twenty strings that mix empty parts, leading dots, letters, separators, non-ASCII characters
    // and zero padding.
    const QStringList versions = {
        QStringLiteral("1"),       QStringLiteral("1.0"),     QStringLiteral("1.0.0"),   QStringLiteral("1.0a"),
        QStringLiteral("1a"),      QStringLiteral("1.0.0.0b1"), QStringLiteral("1.0b"),  QStringLiteral("1.0.1"),
        QStringLiteral("1..0"),    QStringLiteral(".1"),      QStringLiteral("a"),       QStringLiteral(""),
        QStringLiteral("0"),       QStringLiteral("1.0-0"),   QStringLiteral("1-a"),     QStringLiteral("1.a.0"),
        QStringLiteral("1.\u0663"), QStringLiteral("1.\u00e9"), QStringLiteral("1.0A"),  QStringLiteral("00.1"),
    };
    for (const QString &a : versions) {
        SCOPED_TRACE(a.toStdString());
        // The order has to be reflexive and antisymmetric. Over all 20×20×20 triples it also has
        // to be transitive, both for less-or-equal and for equality.
        EXPECT_EQ(appcast::compareVersions(a, a), 0);
        for (const QString &b : versions) {
            SCOPED_TRACE(b.toStdString());
            const int ab = appcast::compareVersions(a, b);
            EXPECT_EQ(ab, -appcast::compareVersions(b, a));
            for (const QString &c : versions) {
                const int bc = appcast::compareVersions(b, c);
                const int ac = appcast::compareVersions(a, c);
                if (ab <= 0 && bc <= 0) {
                    EXPECT_LE(ac, 0) << c.toStdString();
                }
                if (ab == 0 && bc == 0) {
                    EXPECT_EQ(ac, 0) << c.toStdString();
                }
            }
        }
    }
}

TEST(AppcastFeed, ReadsOnlyPlainBoundedTextsAndHttpsPages)
{
    const char *head = R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)";
    // Wraps the body in the rss and channel elements with the namespace declared, so each test
    // string holds only the items.
    const auto parse = [head](const std::string &body) {
        return appcast::parse(QByteArray::fromStdString(head + body + "</channel></rss>"));
    };
    // Items without a version, or with one no release has, are left out.
    const auto items = parse("<item><title>no version</title></item>"
                             "<item><sparkle:version>" + std::string(65, '1') + "</sparkle:version></item>"
                             "<item><sparkle:version>4.0</sparkle:version>"
                             "<sparkle:shortVersionString>4.0&#10;Click here</sparkle:shortVersionString></item>"
                             "<item><sparkle:version>5.0&#x202E;</sparkle:version></item>"
                             "<item><sparkle:version>3.1</sparkle:version><link>javascript:alert(1)</link>"
                             "<sparkle:releaseNotesLink>file:///etc/passwd</sparkle:releaseNotesLink></item>"
                             "<item><sparkle:version>3.2</sparkle:version><link>http://quillby.app/download</link>"
                             "<enclosure url=\"https://quillby.app/quillby_3.2.deb\"/></item>");
    // Only 3.1 and 3.2 survive. The item with no version, the 65-digit version, the short version
    // with a newline and the version ending in a character reference are all dropped.
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(items->at(0).version, QStringLiteral("3.1"));
    // The javascript: and file: links are cleared, but the item is kept.
    EXPECT_TRUE(items->at(0).downloadLink.isEmpty());
    EXPECT_TRUE(items->at(0).releaseNotesLink.isEmpty());
    // The plain-http link to another host is not used; the download link is the https enclosure
    // address.
    EXPECT_EQ(items->at(1).downloadLink, QUrl(QStringLiteral("https://quillby.app/quillby_3.2.deb")));

    // A document type declaration is refused whatever it declares.
    for (const char *doctype : {R"(<!DOCTYPE rss [<!ENTITY v "1.0">]>)", R"(<!DOCTYPE rss SYSTEM "https://x/rss.dtd">)",
                                "<!DOCTYPE rss>"}) {
        SCOPED_TRACE(doctype);
        EXPECT_FALSE(appcast::parse(QByteArray(doctype) + head + "<item><sparkle:version>1.0</sparkle:version></item>"
                                    "</channel></rss>"));
    }
    // The entity feed is refused as well, since it carries a document type declaration.
    EXPECT_FALSE(appcast::parse(QByteArray::fromStdString(kEntityFeed)));

    // Files: https, or plain http on this machine only; a signature is 64 bytes of Base64.
    const QByteArray signature = QByteArray(64, '\x5a').toBase64();
    // Four enclosures: https with a valid length and signature; loopback http with a negative
    // length and a short signature; and two plain-http addresses elsewhere, one whose host only
    // begins with 127.0.0.1.
    const auto files = parse("<item><sparkle:version>3.3</sparkle:version>"
                             "<enclosure url=\"https://quillby.app/a.deb\" sparkle:os=\"linux-amd64\" length=\"1200\" "
                             "sparkle:edSignature=\"" + signature.toStdString() + "\"/>"
                             "<enclosure url=\"http://127.0.0.1:8080/b.deb\" sparkle:os=\"linux-arm64\" length=\"-3\" "
                             "sparkle:edSignature=\"c2hvcnQ=\"/>"
                             "<enclosure url=\"http://quillby.app/c.deb\"/>"
                             "<enclosure url=\"http://127.0.0.1.quillby.app/d.deb\"/></item>");
    ASSERT_TRUE(files);
    const AppcastItem &item = files->at(0);
    // Files at other plain-http addresses are kept without their address, so a check can say why.
    ASSERT_EQ(item.enclosures.size(), 4u);
    for (const std::size_t insecure : {2u, 3u}) {
        EXPECT_TRUE(item.enclosures[insecure].url.isEmpty());
        EXPECT_TRUE(item.enclosures[insecure].insecureURL);
    }
    // Loopback http keeps its address and is not marked insecure.
    EXPECT_FALSE(item.enclosures[1].insecureURL);
    EXPECT_EQ(item.enclosures[0].length, 1200);
    EXPECT_EQ(item.enclosures[0].edSignature, QByteArray(64, '\x5a'));
    // A negative length reads as -1, and a signature that does not decode to 64 bytes is dropped.
    EXPECT_EQ(item.enclosures[1].length, -1);
    EXPECT_TRUE(item.enclosures[1].edSignature.isEmpty());
    // enclosureFor matches the requested architecture against the os attribute: arm64 finds the
    // loopback file, and riscv64 finds none.
    EXPECT_EQ(appcast::enclosureFor(item, QStringLiteral("arm64"))->url, QUrl(QStringLiteral("http://127.0.0.1:8080/b.deb")));
    EXPECT_FALSE(appcast::enclosureFor(item, QStringLiteral("riscv64")));
}

// A feed is bounded before it is read: size, elements, attributes on one element, namespace
// declarations and depth. Just inside each bound it is read; one more is refused.
TEST(AppcastFeed, RefusesFeedsBeyondItsBoundsBeforeReadingThem)
{
    const std::string head = R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)";
    const std::string item = "<item><sparkle:version>2.0</sparkle:version>";
    // Every case shares the head and one item with version 2.0; the bytes under test go inside
    // that item.
    const auto feed = [&](const std::string &inside) {
        return QByteArray::fromStdString(head + item + inside + "</item></channel></rss>");
    };
    // An enclosure with count attributes in all: its url plus count - 1 more named prefix1,
    // prefix2 and so on. With the prefix xmlns:n, each extra attribute is a namespace declaration.
    const auto enclosureWith = [](int count, const char *prefix) {
        std::string tag = "<enclosure url=\"https://quillby.app/q.deb\"";
        for (int i = 1; i < count; ++i) {
            tag += std::string(" ") + prefix + std::to_string(i) + "=\"urn:v\"";
        }
        return tag + "/>";
    };
    // Nests depth n elements, closed in the reverse order they were opened.
    const auto nested = [](int depth) {
        std::string open;
        std::string close;
        for (int i = 0; i < depth; ++i) {
            open += "<n>";
            close = "</n>" + close;
        }
        return open + close;
    };
    // Declarations counted over the whole feed, on elements that each stay far below the
    // attribute bound.
    const auto spreadDeclarations = [](int count) {
        std::string elements;
        // Loops until count declarations are written, starting a new x element after every 8.
        for (int declared = 0; declared < count;) {
            std::string tag = "<x";
            for (int i = 0; i < 8 && declared < count; ++i, ++declared) {
                tag += " xmlns:s" + std::to_string(declared) + "=\"urn:s\"";
            }
            elements += tag + "/>";
        }
        return elements;
    };
    // Adds count empty x elements.
    const auto many = [](int count) {
        std::string elements;
        for (int i = 0; i < count; ++i) {
            elements += "<x/>";
        }
        return elements;
    };
    // rss, channel and item are open around what each case adds, and rss declares one namespace.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool read;
    };
    // The offsets follow from what the wrapper adds. For depth, rss, channel and item make 3
    // levels, so nested(kMaximumDepth - 3) reaches exactly kMaximumDepth. For elements, rss,
    // channel, item and sparkle:version make 4, so many(kMaximumElements - 4) lands exactly on the
    // bound. For declarations, rss adds one, so kMaximumNamespaceDeclarations - 1 more reach the
    // bound. Attributes inside a comment are not counted.
    const Case cases[] = {
        {"attributes at the bound", feed(enclosureWith(appcast::kMaximumAttributesPerElement, "a")), true},
        {"one attribute more", feed(enclosureWith(appcast::kMaximumAttributesPerElement + 1, "a")), false},
        {"namespace declarations at the bound", feed(enclosureWith(appcast::kMaximumNamespaceDeclarations, "xmlns:n")), true},
        {"one declaration more", feed(enclosureWith(appcast::kMaximumNamespaceDeclarations + 1, "xmlns:n")), false},
        {"declarations spread to the bound", feed(spreadDeclarations(appcast::kMaximumNamespaceDeclarations - 1)), true},
        {"one spread declaration more", feed(spreadDeclarations(appcast::kMaximumNamespaceDeclarations)), false},
        {"depth at the bound", feed(nested(appcast::kMaximumDepth - 3)), true},
        {"one level deeper", feed(nested(appcast::kMaximumDepth - 2)), false},
        {"elements at the bound", feed(many(appcast::kMaximumElements - 4)), true},
        {"one element more", feed(many(appcast::kMaximumElements - 3)), false},
        {"larger than 2 MiB", feed("<!--" + std::string(appcast::kMaximumFeedBytes, ' ') + "-->"), false},
        {"attributes hidden in a comment", feed("<!--" + enclosureWith(100, "a") + "-->"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = appcast::parse(c.bytes);
        // In every readable case the single 2.0 item comes through intact.
        EXPECT_EQ(items.has_value(), c.read);
        if (items) {
            ASSERT_EQ(items->size(), 1u);
            EXPECT_EQ(items->front().version, QStringLiteral("2.0"));
        }
    }
    // A stop requested while the feed is read ends the read without a result.
    std::stop_source stop;
    // The stop is requested before parse begins, so parse gives no result even for this small
    // valid feed.
    stop.request_stop();
    EXPECT_FALSE(appcast::parse(feed(""), stop.get_token()));
}

} // namespace
} // namespace quillby::test
