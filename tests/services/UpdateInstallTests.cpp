#include "services/AppcastUpdateController.h"
#include "services/UpdateChecker.h"
#include "core/async/RunDetached.h"

#include "FakeClock.h"
#include "FakeLogind.h"
#include "FakePackageKit.h"
#include "RecordingHttpServer.h"
#include "ServicesTestSupport.h"
#include "TaskRunner.h"
#include "VirtualTimeSleeper.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace quillby::test {
namespace {

const QString kOrigin = QStringLiteral("quillby-stable-main");
const QString kUpdateId = QStringLiteral("quillby;1.5.0;amd64;quillby-stable-main");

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

struct InstallFixture {
    FeedServer server;
    QNetworkAccessManager network;
    QTemporaryDir directory;
    std::shared_ptr<QSettings> defaults =
        std::make_shared<QSettings>(directory.filePath(QStringLiteral("Quillby.conf")), QSettings::IniFormat);
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<VirtualTimeSleeper> sleeper = std::make_shared<VirtualTimeSleeper>(*clock);
    QString legacyDownloads = directory.filePath(QStringLiteral("cache/Quillby/updates"));
    std::unique_ptr<FakePackageKit> packageKit;
    QString owner = QStringLiteral("quillby");
    std::shared_ptr<int> ownerAsked = std::make_shared<int>(0);
    bool sourceConfigured = true;
    // The package's apt source, and apt's lists: what the Quillby repository offers, and what
    // another source the administrator added offers (none by default).
    QString sourceFile = directory.filePath(QStringLiteral("quillby.sources"));
    QString lists = directory.filePath(QStringLiteral("lists"));
    QStringList listed{QStringLiteral("1.4.1"), QStringLiteral("1.5.0")};
    QString otherOrigin;
    QStringList otherListed;
    int relaunches = 0;
    std::vector<SparkleUpdateState> reported;
    QStringList failureNotices;   // "<version>: <reason>" for each failure the person was told about
    std::vector<UpdateFailure> failures;
    QStringList listsNotices;     // "<version>: <reason>" for each "lists not refreshed" notice
    // Well above how long the stand-in takes to answer, well below the 30 s a call that may show a
    // password prompt is given.
    std::chrono::milliseconds packageKitAnswerTimeout{scaledTimeoutMs(5000)};

    explicit InstallFixture(bool withPackageKit = true)
    {
        privateSystemBusAddress();
        if (withPackageKit) {
            packageKit = std::make_unique<FakePackageKit>();
        }
        publish(QStringLiteral("1.5.0"));
    }

    static void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    static void writeSource(const QString &folder, const QString &prefix, const QString &origin,
                            const QStringList &versions)
    {
        write(folder + QLatin1Char('/') + prefix + QStringLiteral("InRelease"),
              "Origin: " + origin.toUtf8() + "\nSuite: stable\nComponents: main\n");
        QByteArray packages;
        for (const QString &version : versions) {
            packages += "Package: quillby\nVersion: " + version.toUtf8() + "\nArchitecture: amd64\n\n";
        }
        write(folder + QLatin1Char('/') + prefix + QStringLiteral("main_binary-amd64_Packages"), packages);
    }

    // apt's lists as an update would leave them.
    void writeLists()
    {
        QDir(lists).removeRecursively();
        QDir().mkpath(lists);
        writeSource(lists, QStringLiteral("apt.quillby.app_dists_stable_"), QStringLiteral("Quillby"), listed);
        if (!otherOrigin.isEmpty()) {
            writeSource(lists, QStringLiteral("packages.example.org_dists_stable_"), otherOrigin, otherListed);
        }
    }

    void publish(const QString &version)
    {
        server.feed = R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><item>)"
                      "<title>Quillby</title><link>https://quillby.app/download</link><sparkle:version>" +
                      version.toStdString() + "</sparkle:version></item></channel></rss>";
    }

    std::unique_ptr<AppcastUpdateController> make()
    {
        AppcastUpdateController::Dependencies d;
        d.network = &network;
        d.feedURL = QUrl(QString::fromStdString(server.origin()) + QStringLiteral("/appcast.xml"));
        d.currentVersion = QStringLiteral("1.4.2");
        d.defaults = defaults;
        d.timeout = std::chrono::milliseconds(scaledTimeoutMs(10000));
        d.clock = clock;
        d.sleeper = sleeper;
        d.packageName = QStringLiteral("quillby");
        d.packageOrigin = kOrigin;
        d.legacyDownloadFolder = legacyDownloads;
        d.packageKit = std::make_shared<PackageKitClient>(
            QDBusConnection::connectToBus(privateSystemBusAddress(), QStringLiteral("update-tests-client")));
        d.executablePath = QStringLiteral("/usr/bin/quillby");
        d.owningPackage = [owner = owner, asked = ownerAsked](const QString &) {
            ++*asked;
            return std::optional<QString>(owner);
        };
        write(sourceFile, "Types: deb\nURIs: https://apt.quillby.app\nSuites: stable\nComponents: main\n"
                          "Signed-By: /usr/share/keyrings/quillby-archive-keyring.gpg\n");
        writeLists();
        d.aptSourcePath = sourceFile;
        d.aptListsFolder = lists;
        d.aptSourceConfigured = [configured = sourceConfigured, path = sourceFile](const QString &asked) {
            EXPECT_EQ(asked, path);
            return configured;
        };
        d.relaunch = [this] { ++relaunches; };
        d.packageKitAnswerTimeout = packageKitAnswerTimeout;
        d.presentFailedDownload = [this](const AppcastItem &item, const UpdateFailure &failure) {
            failureNotices << item.version + QStringLiteral(": ") + failure.reason;
            failures.push_back(failure);
        };
        d.presentListsNotRefreshed = [this](const AppcastItem &item, const UpdateFailure &failure) {
            listsNotices << item.version + QStringLiteral(": ") + failure.reason;
        };
        auto controller = std::make_unique<AppcastUpdateController>(std::move(d));
        controller->updateStateDidChange = [this](SparkleUpdateState state) { reported.push_back(state); };
        return controller;
    }

    // Finds out the install support, checks the feed and waits for the download it starts.
    void checkAndDownload(AppcastUpdateController &controller)
    {
        runTask(controller.resolveInstallSupport());
        QSignalSpy finished(&controller, &AppcastUpdateController::downloadFinished);
        runTask(controller.check());
        if (controller.isDownloading()) {
            ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
        }
    }

    QStringList methods() const
    {
        QStringList names;
        for (const auto &transaction : packageKit->transactions) {
            names << transaction.method;
        }
        return names;
    }
};

// Installs only ever name a package of the Quillby origin: no file, no path, nothing of the
// user's home reaches PackageKit.
void expectNoPathHandedOver(const FakePackageKit &packageKit)
{
    for (const QString &call : packageKit.calls) {
        EXPECT_FALSE(call.contains(QLatin1Char('/'))) << call.toStdString();
        EXPECT_FALSE(call.startsWith(QStringLiteral("InstallFiles"))) << call.toStdString();
    }
}

TEST(UpdateInstall, DownloadsFromTheRepositoryAndInstallsFromTheMenuThenStartsTheNewVersion)
{
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    // Another repository's "quillby", an older one of ours and another package are never taken.
    f.packageKit->offered = {QStringLiteral("quillby;9.0.0;amd64;elsewhere-stable-main"),
                             QStringLiteral("quillby;1.4.1;amd64;quillby-stable-main"), kUpdateId};
    // What versions that installed from downloaded files left behind goes at start.
    ASSERT_TRUE(QDir().mkpath(f.legacyDownloads + QStringLiteral("/partial")));
    auto controller = f.make();
    f.checkAndDownload(*controller);
    EXPECT_FALSE(QFileInfo::exists(f.legacyDownloads));
    EXPECT_EQ(f.packageKit->authorizationsAsked, QStringList{QStringLiteral("org.freedesktop.packagekit.system-update")})
        << "asked once at start, for Settings";
    f.packageKit->authorizationsAsked.clear();

    ASSERT_TRUE(controller->hasPendingInstallOnQuit());
    EXPECT_EQ(controller->installSupport(), UpdateInstallSupport::installs);
    EXPECT_EQ(controller->pendingPackageId(), kUpdateId);
    EXPECT_EQ(f.methods(), (QStringList{QStringLiteral("RefreshCache"), QStringLiteral("GetUpdates"),
                                        QStringLiteral("UpdatePackages")}));
    const auto downloads = f.packageKit->updates(true);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads.front().packageIds, QStringList{kUpdateId});
    EXPECT_EQ(downloads.front().flags, FakePackageKit::kOnlyTrusted | FakePackageKit::kOnlyDownload);
    EXPECT_EQ(downloads.front().hints, QStringList{QStringLiteral("interactive=false")});
    EXPECT_EQ(f.reported.back(), SparkleUpdateState::updateReady);

    UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
    auto &installer = static_cast<AppcastUpdateController &>(checker.sparkleController());
    QSignalSpy installed(&installer, &AppcastUpdateController::installFinished);
    ASSERT_TRUE(checker.installPendingUpdate());
    EXPECT_FALSE(checker.sparkleController().installPendingUpdate()) << "one-shot";
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_TRUE(installed.first().first().toBool());

    const auto installs = f.packageKit->updates(false);
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs.front().packageIds, QStringList{kUpdateId});
    EXPECT_EQ(installs.front().flags, FakePackageKit::kOnlyTrusted) << "only from a repository apt checked";
    EXPECT_EQ(installs.front().hints, QStringList{QStringLiteral("interactive=true")});
    EXPECT_TRUE(f.packageKit->authorizationsAsked.isEmpty()) << "the menu installs without asking first";
    EXPECT_EQ(f.relaunches, 1);
    EXPECT_FALSE(checker.sparkleController().hasPendingInstallOnQuit());
    EXPECT_FALSE(checker.isUpdateAvailable());
    expectNoPathHandedOver(*f.packageKit);
}

TEST(UpdateInstall, WithTheSwitchOffTheMenuFindsAndInstallsItAndTheSwitchDownloadsIt)
{
    {
    InstallFixture f;
    auto controller = f.make();
    f.checkAndDownload(*controller);
    EXPECT_FALSE(controller->hasPendingInstallOnQuit());
    EXPECT_TRUE(f.packageKit->transactions.empty()) << "reported only";

    QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
    EXPECT_FALSE(controller->installPendingUpdate());
    ASSERT_TRUE(controller->downloadAndInstallUpdate());
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_TRUE(installed.first().first().toBool());
    EXPECT_EQ(f.methods(), (QStringList{QStringLiteral("RefreshCache"), QStringLiteral("GetUpdates"),
                                        QStringLiteral("UpdatePackages"), QStringLiteral("Resolve")}))
        << "installed at once, without a separate download, then the installed version asked";
    ASSERT_EQ(f.packageKit->updates(false).size(), 1u);
    EXPECT_EQ(f.packageKit->updates(false).front().hints, QStringList{QStringLiteral("interactive=true")});
    EXPECT_EQ(f.relaunches, 1);

    }
    // Turned on while a newer version is known, the switch downloads it.
    InstallFixture g;
    auto later = g.make();
    g.checkAndDownload(*later);
    QSignalSpy downloaded(later.get(), &AppcastUpdateController::downloadFinished);
    later->setAutomaticallyDownloadsUpdates(true);
    ASSERT_TRUE(waitFor([&] { return !downloaded.isEmpty(); }));
    EXPECT_TRUE(later->hasPendingInstallOnQuit());
    EXPECT_EQ(g.packageKit->updates(true).size(), 1u);
}

// Sleep and quit install only where PackageKit says no password would be asked.
TEST(UpdateInstall, SleepAndQuitInstallOnlyWhenNoPasswordIsNeeded)
{
    struct Case {
        const char *name;
        uint authorization;
        bool atQuit;
        bool installs;
    };
    const Case cases[] = {
        {"screen sleep, yes", 1, false, true},
        {"quit, yes", 1, true, true},
        {"screen sleep, interactive", 3, false, false},
        {"quit, interactive", 3, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        f.packageKit->authorization = c.authorization;
        auto controller = f.make();
        f.checkAndDownload(*controller);
        ASSERT_TRUE(controller->hasPendingInstallOnQuit());
        // Asked once at start, for what Settings says.
        EXPECT_EQ(controller->installAuthorization(), c.authorization == 1 ? UpdateInstallAuthorization::withoutPassword
                                                                           : UpdateInstallAuthorization::withPassword);
        f.packageKit->authorizationsAsked.clear();
        AppcastUpdateController *raw = controller.get();
        UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
        QSignalSpy installed(raw, &AppcastUpdateController::installFinished);
        if (c.atQuit) {
            runTask(checker.installDownloadedUpdateBeforeQuit());
        } else {
            checker.installDownloadedUpdateNow(QStringLiteral("display-sleep"));
            if (c.installs) {
                ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
            }
        }
        processQueuedEvents();
        EXPECT_TRUE(f.packageKit->authorizationsAsked.isEmpty()) << "the answer from start is kept";
        const auto installs = f.packageKit->updates(false);
        ASSERT_EQ(installs.size(), c.installs ? 1u : 0u);
        EXPECT_EQ(raw->hasPendingInstallOnQuit(), !c.installs) << "an update not installed waits for the menu";
        EXPECT_EQ(f.relaunches, c.installs && !c.atQuit ? 1 : 0) << "after quit nothing starts again";
        if (c.installs) {
            EXPECT_EQ(installs.front().packageIds, QStringList{kUpdateId});
            EXPECT_EQ(installs.front().flags, FakePackageKit::kOnlyTrusted);
            EXPECT_EQ(installs.front().hints, QStringList{QStringLiteral("interactive=false")});
        }
    }
}

// logind grants no lock once a sleep has begun, so the delay lock is taken while the update
// waits; at system sleep the install runs under it when logind's allowed delay covers one, and
// the lock goes when the install ends, or at once when nothing is installed.
TEST(UpdateInstall, AtSystemSleepTheInstallRunsUnderADelayLockTakenBeforeTheSleep)
{
    struct Case {
        const char *name;
        qulonglong allowedUSec;
        bool updateWaits;
        bool failInstall;
        bool installs;
    };
    const Case cases[] = {
        {"logind waits long enough", 60'000'000, true, false, true},
        {"logind's stock 5 s", 5'000'000, true, false, false},
        {"nothing waits", 60'000'000, false, false, false},
        {"the install fails", 60'000'000, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        FakeLogind logind;
        logind.inhibitDelayMaxUSec = c.allowedUSec;
        f.packageKit->failInstall = c.failInstall;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, c.updateWaits);
        auto controller = f.make();
        f.checkAndDownload(*controller);
        ASSERT_EQ(controller->hasPendingInstallOnQuit(), c.updateWaits);
        AppcastUpdateController *raw = controller.get();
        UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
        checker.setSleepDelay(std::make_shared<LogindSleepDelay>(QDBusConnection::connectToBus(
                                  privateSystemBusAddress(), QStringLiteral("update-tests-logind-client"))),
                              std::chrono::seconds(30));
        std::optional<bool> heldWhileInstalling;
        f.packageKit->whenInstalling = [&] { heldWhileInstalling = logind.isHeld(0); };
        QSignalSpy installed(raw, &AppcastUpdateController::installFinished);

        if (c.updateWaits) {
            // Taken as the update waits; one logind's delay cannot cover is let go at once.
            ASSERT_TRUE(waitFor([&] { return !logind.inhibits.isEmpty(); }));
            EXPECT_EQ(logind.inhibits, QStringList{QStringLiteral("sleep|Quillby|Installing a Quillby update|delay")});
            const bool coversAnInstall = c.allowedUSec >= 30'000'000;
            ASSERT_TRUE(waitFor([&] { return checker.holdsSleepDelayLock() == coversAnInstall; }));
            ASSERT_TRUE(waitFor([&] { return logind.isHeld(0) == coversAnInstall; }));
        }
        logind.beginSleep();
        checker.installDownloadedUpdateNow(QStringLiteral("system-sleep"));
        if (c.installs || c.failInstall) {
            ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
            EXPECT_EQ(installed.first().first().toBool(), c.installs);
            EXPECT_EQ(heldWhileInstalling, std::optional<bool>(true));
        }
        ASSERT_TRUE(waitFor([&] { return logind.proceeded() != FakeLogind::Proceeded::notYet; }));
        EXPECT_EQ(logind.proceeded(), FakeLogind::Proceeded::locksReleased) << "the sleep waits only for the install";
        processQueuedEvents();
        EXPECT_EQ(logind.refusedDuringSleep, 0) << "no lock is asked for during the sleep";
        EXPECT_EQ(f.packageKit->updates(false).size(), c.installs || c.failInstall ? 1u : 0u);
        EXPECT_EQ(raw->hasPendingInstallOnQuit(), c.updateWaits && !c.installs) << "left for Quit or the menu";
        EXPECT_EQ(f.relaunches, c.installs ? 1 : 0);

        // After the wake an update still waiting takes a new lock for the next sleep.
        logind.endSleep();
        checker.systemDidWake();
        if (c.failInstall) {
            ASSERT_TRUE(waitFor([&] { return logind.inhibits.size() == 2 && checker.holdsSleepDelayLock(); }));
            EXPECT_TRUE(logind.isHeld(1));
        } else {
            processQueuedEvents();
            EXPECT_EQ(logind.inhibits.size(), c.updateWaits ? 1 : 0);
        }
    }
}

// The delay lock is held only while an update waits: when a later check finds nothing newer, or
// the switch is turned off, the waiting update goes and so does the lock, so sleep never waits
// for Quillby for nothing.
TEST(UpdateInstall, TheDelayLockGoesWhenNothingWaitsAnyMore)
{
    InstallFixture f;
    FakeLogind logind;
    logind.inhibitDelayMaxUSec = 60'000'000;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    auto controller = f.make();
    f.checkAndDownload(*controller);
    ASSERT_TRUE(controller->hasPendingInstallOnQuit());
    AppcastUpdateController *raw = controller.get();
    UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
    checker.setSleepDelay(std::make_shared<LogindSleepDelay>(QDBusConnection::connectToBus(
                              privateSystemBusAddress(), QStringLiteral("update-tests-logind-release"))),
                          std::chrono::seconds(30));
    ASSERT_TRUE(waitFor([&] { return checker.holdsSleepDelayLock() && logind.isHeld(0); }));

    f.publish(QStringLiteral("1.4.2"));   // the release was withdrawn
    runTask(raw->check());
    EXPECT_FALSE(raw->hasPendingInstallOnQuit());
    EXPECT_FALSE(checker.holdsSleepDelayLock());
    ASSERT_TRUE(waitFor([&] { return !logind.isHeld(0); }));
    logind.beginSleep();
    checker.installDownloadedUpdateNow(QStringLiteral("system-sleep"));
    EXPECT_EQ(logind.proceeded(), FakeLogind::Proceeded::locksReleased) << "nothing to wait for";
    EXPECT_TRUE(f.packageKit->updates(false).empty());
}

// The fake keeps logind's rule: once a sleep has begun, a new sleep lock is refused.
TEST(UpdateInstall, LogindRefusesASleepLockDuringASleep)
{
    privateSystemBusAddress();
    FakeLogind logind;
    LogindSleepDelay delay(QDBusConnection::connectToBus(privateSystemBusAddress(), QStringLiteral("update-tests-logind-rule")));
    std::optional<SleepDelayLock> before = runTask(delay.take(QStringLiteral("before")));
    ASSERT_TRUE(before);
    logind.beginSleep();
    EXPECT_FALSE(runTask(delay.take(QStringLiteral("during"))));
    EXPECT_EQ(logind.refusedDuringSleep, 1);
    EXPECT_EQ(logind.proceeded(), FakeLogind::Proceeded::notYet) << "the sleep waits for the lock taken before";
    before->release();
    EXPECT_EQ(logind.proceeded(), FakeLogind::Proceeded::locksReleased);
    logind.endSleep();
    EXPECT_TRUE(runTask(delay.take(QStringLiteral("after"))));
}

// A failed install keeps the update, says why in the menu, and tells the person in one window,
// once: another click that fails the same way opens no second window.
TEST(UpdateInstall, AFailedInstallKeepsTheUpdateAndSaysWhyOnce)
{
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    f.packageKit->failInstall = true;
    f.packageKit->failureDetails = QStringLiteral("Dependency libfoo is not installable");
    auto controller = f.make();
    f.checkAndDownload(*controller);
    AppcastUpdateController *raw = controller.get();
    UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
    QSignalSpy failureChanged(&checker, &UpdateAvailabilityProviding::updateInstallFailureChanged);
    QSignalSpy installed(raw, &AppcastUpdateController::installFinished);
    LogCapture log;

    for (int click = 0; click < 2; ++click) {
        installed.clear();
        ASSERT_TRUE(checker.installPendingUpdate());
        ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
        EXPECT_FALSE(installed.first().first().toBool());
        EXPECT_TRUE(raw->hasPendingInstallOnQuit());
        EXPECT_TRUE(checker.isUpdateAvailable());
        EXPECT_EQ(checker.updateInstallFailure(), QStringLiteral("the package manager could not install it"));
    }
    EXPECT_FALSE(failureChanged.isEmpty());
    EXPECT_EQ(f.failureNotices, QStringList{QStringLiteral("1.5.0: the package manager could not install it")});
    EXPECT_EQ(f.failures.front().details, QStringLiteral("Dependency libfoo is not installable")) << "behind Details";
    EXPECT_EQ(log.count("Update install failed"), 2);
    EXPECT_EQ(f.relaunches, 0);

    // The next try from the menu succeeds and clears the reason.
    f.packageKit->failInstall = false;
    installed.clear();
    ASSERT_TRUE(checker.installPendingUpdate());
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_TRUE(installed.first().first().toBool());
    EXPECT_TRUE(checker.updateInstallFailure().isEmpty());
    EXPECT_EQ(f.relaunches, 1);
}

// Where updates cannot be installed, a newer version is only reported, whatever the switch says,
// and PackageKit is never asked for it.
TEST(UpdateInstall, WithoutPackageKitTheRepositoryOrThePackageUpdatesAreOnlyReported)
{
    struct Case {
        const char *name;
        bool packageKit;
        QString owner;
        bool sourceConfigured;
        UpdateInstallSupport support;
    };
    const Case cases[] = {
        {"no PackageKit on the bus", false, QStringLiteral("quillby"), true, UpdateInstallSupport::noPackageKit},
        {"run from the build folder", true, QString(), true, UpdateInstallSupport::notFromPackage},
        {"a file of another package", true, QStringLiteral("quillby-dev"), true, UpdateInstallSupport::notFromPackage},
        {"a package without the apt source", true, QStringLiteral("quillby"), false, UpdateInstallSupport::noRepository},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f(c.packageKit);
        f.owner = c.owner;
        f.sourceConfigured = c.sourceConfigured;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        auto controller = f.make();
        f.checkAndDownload(*controller);
        EXPECT_EQ(controller->installSupport(), c.support);
        EXPECT_EQ(f.reported.back(), SparkleUpdateState::updateReady);
        EXPECT_FALSE(controller->isDownloading());
        EXPECT_FALSE(controller->hasPendingInstallOnQuit());
        EXPECT_FALSE(controller->downloadAndInstallUpdate()) << "the menu falls back to the check and its download page";
        ASSERT_TRUE(controller->lastOutcome());
        EXPECT_FALSE(controller->lastOutcome()->installable);
        if (f.packageKit) {
            EXPECT_TRUE(f.packageKit->transactions.empty());
        }
    }
    // A build that knows no repository origin never installs either.
    InstallFixture f;
    AppcastUpdateController::Dependencies d;
    d.clock = f.clock;
    d.sleeper = f.sleeper;
    d.network = &f.network;
    AppcastUpdateController bare(std::move(d));
    EXPECT_EQ(runTask(bare.resolveInstallSupport()), UpdateInstallSupport::noRepository);
}

// What apt refuses (a repository signed by another key, a package whose hash does not match its
// index) or a repository that does not offer the version yet: asked for from the menu, the person
// is told once, in words of their own with apt's text behind Details; the next click does not try
// again but shows the same result.
TEST(UpdateInstall, WhatTheRepositoryCannotGiveIsToldOnceWithItsReason)
{
    struct Case {
        const char *name;
        QStringList offered;
        QString refreshFailure;
        bool failInstall;
        QString told;
    };
    const QString badSignature = QStringLiteral(
        "GPG error: http://127.0.0.1 stable InRelease: The following signatures were invalid: EDDSA");
    const QString hashMismatch = QStringLiteral("Failed to fetch quillby_1.5.0_amd64.deb  Hash Sum mismatch");
    const Case cases[] = {
        {"signed by another key", {}, badSignature, false,
         QStringLiteral("the Quillby repository\u2019s signature is not trusted on this computer")},
        {"not in the repository yet", {QStringLiteral("quillby;1.5.0;amd64;elsewhere-stable-main")}, {}, false,
         QStringLiteral("the repository does not offer a newer version yet")},
        {"a package whose hash differs", {kUpdateId}, {}, true, QStringLiteral("the download was damaged on the way")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        f.packageKit->offered = c.offered;
        f.packageKit->refreshFailure = c.refreshFailure;
        f.packageKit->failInstall = c.failInstall;
        f.packageKit->failureDetails = hashMismatch;
        auto controller = f.make();
        f.checkAndDownload(*controller);
        AppcastUpdateController *raw = controller.get();
        UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
        QSignalSpy finished(raw, &AppcastUpdateController::downloadFinished);
        QSignalSpy installed(raw, &AppcastUpdateController::installFinished);

        ASSERT_TRUE(checker.installPendingUpdate());
        ASSERT_TRUE(waitFor([&] { return f.failureNotices.size() == 1; }));
        EXPECT_EQ(f.failureNotices.front(), QStringLiteral("1.5.0: ") + c.told);
        EXPECT_EQ(f.relaunches, 0);
        if (!c.failInstall) {
            EXPECT_FALSE(checker.installPendingUpdate()) << "the next click shows the check result instead";
            const UpdateCheckOutcome outcome = runTask(raw->check());
            processQueuedEvents();
            EXPECT_FALSE(outcome.installable);
            EXPECT_EQ(outcome.manualInstallReason,
                      QStringLiteral("it could not be installed from the Quillby repository (%1)").arg(c.told));
            ASSERT_TRUE(outcome.installFailure);
            EXPECT_EQ(*outcome.installFailure, f.failures.front()) << "the same result as the notice";
            EXPECT_TRUE(f.packageKit->updates(false).empty());
        } else {
            ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
            ASSERT_TRUE(checker.installPendingUpdate()) << "the update stays for another try";
            ASSERT_TRUE(waitFor([&] { return installed.size() == 2; }));
            EXPECT_EQ(checker.updateInstallFailure(), c.told) << "shown in the menu";
            EXPECT_EQ(f.failures.front().details, hashMismatch);
        }
        EXPECT_EQ(f.failureNotices.size(), 1) << "told once";
        expectNoPathHandedOver(*f.packageKit);
    }
}

// Where PackageKit says this account may not install software, nothing is downloaded and the
// check result says why the update must be installed by hand.
TEST(UpdateInstall, WhereThisAccountMayNotInstallNothingIsDownloaded)
{
    InstallFixture f;
    f.packageKit->authorization = 2;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    auto controller = f.make();
    f.checkAndDownload(*controller);
    EXPECT_EQ(controller->installAuthorization(), UpdateInstallAuthorization::notAllowed);
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_FALSE(controller->hasPendingInstallOnQuit());
    EXPECT_FALSE(controller->downloadAndInstallUpdate()) << "the menu falls back to the download page";
    ASSERT_TRUE(controller->lastOutcome());
    EXPECT_EQ(controller->lastOutcome()->manualInstallReason, QStringLiteral("this account may not install software"));
    EXPECT_TRUE(f.packageKit->transactions.empty());
}

// Whether an install needs a password is asked with the short bound when first needed and again
// before each daily check, so a PackageKit that never answers holds up neither.
TEST(UpdateInstall, CanAuthorizeIsAskedWithTheShortBoundAtStartAndBeforeEachDailyCheck)
{
    InstallFixture f;
    f.packageKitAnswerTimeout = std::chrono::milliseconds(scaledTimeoutMs(2000));
    f.packageKit->silentOnCanAuthorize = true;
    auto controller = f.make();
    QSignalSpy checked(controller.get(), &AppcastUpdateController::checkFinished);
    controller->start();
    controller->installSupportNeeded();
    // Well below the 30 s an unbounded call would wait.
    ASSERT_TRUE(waitFor(
        [&] { return checked.size() == 1 && controller->installSupport() != UpdateInstallSupport::checking; }, 15));
    EXPECT_EQ(f.packageKit->unanswered, QStringList{QStringLiteral("CanAuthorize")});
    EXPECT_EQ(controller->installSupport(), UpdateInstallSupport::installs);
    EXPECT_EQ(controller->installAuthorization(), UpdateInstallAuthorization::unknown);

    // The next day's check asks again (and takes the answer that now comes).
    f.packageKit->silentOnCanAuthorize = false;
    f.packageKit->authorization = 3;
    ASSERT_TRUE(f.sleeper->runNext());
    ASSERT_TRUE(waitFor([&] { return checked.size() == 2; }, 15));
    EXPECT_EQ(f.packageKit->authorizationsAsked, QStringList{QStringLiteral("org.freedesktop.packagekit.system-update")});
    EXPECT_EQ(controller->installAuthorization(), UpdateInstallAuthorization::withPassword);

    f.packageKit->silentOnCanAuthorize = true;
    ASSERT_TRUE(f.sleeper->runNext());
    ASSERT_TRUE(waitFor([&] { return checked.size() == 3; }, 15));
    EXPECT_EQ(f.packageKit->unanswered.size(), 2);
    EXPECT_EQ(controller->installAuthorization(), UpdateInstallAuthorization::unknown);
}

// Quit never waits long for PackageKit: whether an install needs a password is asked at start
// with a short bound and kept, and the install's own calls are bounded the same way.
TEST(UpdateInstall, QuitWithASilentPackageKitEndsWithinTheShortBound)
{
    struct Case {
        const char *name;
        bool silentFromStart;
    };
    const Case cases[] = {
        {"silent from the start", true},
        {"silent once the update waits", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        f.packageKitAnswerTimeout = std::chrono::milliseconds(scaledTimeoutMs(3000));
        f.packageKit->silentOnCanAuthorize = c.silentFromStart;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        auto controller = f.make();
        f.checkAndDownload(*controller);
        EXPECT_EQ(controller->installAuthorization(),
                  c.silentFromStart ? UpdateInstallAuthorization::unknown : UpdateInstallAuthorization::withoutPassword);
        ASSERT_TRUE(controller->hasPendingInstallOnQuit());
        f.packageKit->silent = true;
        f.packageKit->unanswered.clear();
        AppcastUpdateController *raw = controller.get();
        UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});

        auto quit = std::make_shared<bool>(false);
        runDetached([](QPointer<UpdateChecker> checker, std::shared_ptr<bool> quit) -> QCoro::Task<void> {
            co_await checker->installDownloadedUpdateBeforeQuit();
            *quit = true;
        }(QPointer<UpdateChecker>(&checker), quit));
        // Within a few of the short answer times, below the 30 s a call that may show a password
        // prompt is given.
        ASSERT_TRUE(waitFor([&] { return *quit; }, 15));
        EXPECT_EQ(f.packageKit->unanswered,
                  c.silentFromStart ? QStringList{} : QStringList{QStringLiteral("CreateTransaction")})
            << "never CanAuthorize at Quit";
        EXPECT_TRUE(f.packageKit->updates(false).empty());
        EXPECT_TRUE(raw->hasPendingInstallOnQuit()) << "the update waits for the next start";
        EXPECT_EQ(f.relaunches, 0);
    }
}

// Sends signals on the private system bus from outside Quillby's connection: from dbus-send run
// as nobody where this test runs as root (another process, another user, another unique name),
// otherwise from another connection of this process (another unique name).
class ForeignSender {
public:
    ForeignSender()
    {
        const QString address = privateSystemBusAddress();
        if (::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() &&
            !QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty()) {
            // nobody must reach the bus's socket in its private folder.
            const QString socket = address.section(QStringLiteral("unix:path="), 1).section(QLatin1Char(','), 0, 0);
            asAnotherUser_ = QFile::setPermissions(QFileInfo(socket).path(), QFileDevice::ReadOwner |
                                                                                  QFileDevice::WriteOwner |
                                                                                  QFileDevice::ExeOwner |
                                                                                  QFileDevice::ExeGroup |
                                                                                  QFileDevice::ExeOther);
        }
        if (!asAnotherUser_) {
            connection_ = QDBusConnection::connectToBus(address, QStringLiteral("update-tests-foreign"));
        }
    }
    ~ForeignSender() { QDBusConnection::disconnectFromBus(QStringLiteral("update-tests-foreign")); }

    bool asAnotherUser() const { return asAnotherUser_; }

    void send(const QString &path, const QString &member, const QVariantList &arguments)
    {
        const QString interface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
        if (!asAnotherUser_) {
            QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
            signal.setArguments(arguments);
            ASSERT_TRUE(connection_.send(signal));
            return;
        }
        QStringList command{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("dbus-send"),
                            QStringLiteral("--bus=") + privateSystemBusAddress(), QStringLiteral("--type=signal"),
                            path, interface + QLatin1Char('.') + member};
        for (const QVariant &argument : arguments) {
            command << (argument.typeId() == QMetaType::UInt ? QStringLiteral("uint32:") : QStringLiteral("string:")) +
                           argument.toString();
        }
        ASSERT_EQ(QProcess::execute(QStringLiteral("setpriv"), command), 0)
            << command.join(QLatin1Char(' ')).toStdString();
    }

private:
    bool asAnotherUser_ = false;
    QDBusConnection connection_{QString()};
};

// Anyone on the system bus may send signals on a transaction's path (Debian's bus lets every
// user send signals). Quillby takes them only from the PackageKit that made the transaction: an
// update another user offers is never asked for, and another user's "finished" neither ends
// finding the update nor counts as installed.
TEST(UpdateInstall, TransactionSignalsFromAnotherSenderChangeNothing)
{
    struct Signal {
        QString member;
        QVariantList arguments;
    };
    const Signal offer{QStringLiteral("Package"),
                       {QVariant::fromValue(uint(11)), QStringLiteral("quillby;9.9.9;amd64;quillby-stable-main"),
                        QStringLiteral("an update")}};
    const Signal finished{QStringLiteral("Finished"), {QVariant::fromValue(uint(1)), QVariant::fromValue(uint(1))}};
    struct Case {
        const char *name;
        QString held;
        std::vector<Signal> sent;
        bool installFails;
    };
    const Case cases[] = {
        {"another sender finishes a failing install", QStringLiteral("UpdatePackages"), {finished}, true},
        {"another sender offers an update", QStringLiteral("GetUpdates"), {offer, finished}, false},
        {"another sender finishes the search with nothing", QStringLiteral("GetUpdates"), {finished}, false},
    };
    ForeignSender foreign;
    std::printf("signals sent %s\n", foreign.asAnotherUser() ? "by dbus-send as nobody" : "by another connection");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        f.packageKit->hold = {c.held};
        f.packageKit->failInstall = c.installFails;
        auto controller = f.make();
        f.checkAndDownload(*controller);
        QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
        ASSERT_TRUE(controller->downloadAndInstallUpdate());
        ASSERT_TRUE(waitFor([&] { return f.packageKit->holding(); }));
        const QString path = f.packageKit->transactions.back().path;
        for (const Signal &signal : c.sent) {
            foreign.send(path, signal.member, signal.arguments);
            // Seen on the bus: Quillby's connection has it queued before anything PackageKit sends next.
            const QString seen = signal.member + QLatin1Char(' ') + path;
            ASSERT_TRUE(waitFor([&] { return f.packageKit->foreignSignals.contains(seen); }));
        }
        processQueuedEvents();
        f.packageKit->release();
        ASSERT_TRUE(waitFor([&] { return !installed.isEmpty() || !f.failureNotices.isEmpty(); }));
        processQueuedEvents();
        for (const auto &install : f.packageKit->updates(false)) {
            EXPECT_EQ(install.packageIds, QStringList{kUpdateId}) << "only what PackageKit offered";
        }
        if (c.installFails) {
            EXPECT_EQ(f.failureNotices, QStringList{QStringLiteral("1.5.0: the package manager could not install it")})
                << "PackageKit's own outcome";
            EXPECT_EQ(f.relaunches, 0);
            EXPECT_TRUE(controller->hasPendingInstallOnQuit());
        } else {
            EXPECT_EQ(f.failureNotices, QStringList{});
            ASSERT_EQ(installed.size(), 1);
            EXPECT_TRUE(installed.first().first().toBool());
            EXPECT_EQ(f.relaunches, 1);
        }
    }
}

// An install counts as done only when PackageKit then reports the new version installed.
TEST(UpdateInstall, AnInstallCountsOnlyWhenPackageKitReportsTheNewVersionInstalled)
{
    InstallFixture f;
    f.packageKit->installsNothing = true;
    auto controller = f.make();
    f.checkAndDownload(*controller);
    QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
    ASSERT_TRUE(controller->downloadAndInstallUpdate());
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_FALSE(installed.first().first().toBool());
    EXPECT_EQ(f.methods().mid(2), (QStringList{QStringLiteral("UpdatePackages"), QStringLiteral("Resolve")}));
    EXPECT_EQ(f.relaunches, 0);
    EXPECT_TRUE(controller->hasPendingInstallOnQuit()) << "kept for another try";
    EXPECT_EQ(f.failureNotices,
              QStringList{QStringLiteral("1.5.0: the package manager reported it installed, but version 1.4.2 is "
                                         "installed")});
}

// Only a newer quillby is ever installed: not the running version or an older one, and not a
// package of another name, however new, that the repository offers beside it.
TEST(UpdateInstall, OnlyANewerQuillbyIsEverInstalled)
{
    struct Case {
        const char *name;
        QStringList offered;
        QStringList installed;   // the ids of the install, if any
    };
    const Case cases[] = {
        {"the running version and an older one",
         {QStringLiteral("quillby;1.4.2;amd64;quillby-stable-main"),
          QStringLiteral("quillby;1.4.1;amd64;quillby-stable-main")},
         {}},
        {"a newer package of another name",
         {QStringLiteral("quillby-plugins;9.0.0;amd64;quillby-stable-main"), kUpdateId},
         {kUpdateId}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        f.packageKit->offered = c.offered;
        auto controller = f.make();
        f.checkAndDownload(*controller);
        QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
        ASSERT_TRUE(controller->downloadAndInstallUpdate());
        ASSERT_TRUE(waitFor([&] { return !installed.isEmpty() || !f.failureNotices.isEmpty(); }));
        processQueuedEvents();
        const auto installs = f.packageKit->updates(false);
        if (c.installed.isEmpty()) {
            EXPECT_TRUE(installs.empty());
            EXPECT_EQ(f.failureNotices,
                      QStringList{QStringLiteral("1.5.0: the repository does not offer a newer version yet")});
        } else {
            ASSERT_EQ(installs.size(), 1u);
            EXPECT_EQ(installs.front().packageIds, c.installed);
        }
    }
}

// When the package lists cannot be refreshed but the lists apt verified before offer the update,
// the person is told so before it installs: the menu's first click says it (once), the next
// installs that update. Whether it was downloaded ahead or is asked for from the menu.
TEST(UpdateInstall, AFailedRefreshIsToldBeforeTheUpdateOfTheEarlierListsInstalls)
{
    const QString noPubkey = QStringLiteral(
        "W: GPG error: http://127.0.0.1/repo stable InRelease: The following signatures couldn't be verified because "
        "the public key is not available: NO_PUBKEY 0123456789ABCDEF\\nE: The repository 'http://127.0.0.1/repo "
        "stable InRelease' is not signed.\\nW: Some index files failed to download. They have been ignored, or old "
        "ones used instead.");
    for (const bool downloadsAhead : {false, true}) {
        SCOPED_TRACE(downloadsAhead ? "downloaded ahead" : "asked for from the menu");
        InstallFixture f;
        f.packageKit->refreshFailure = noPubkey;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, downloadsAhead);
        auto controller = f.make();
        f.checkAndDownload(*controller);
        AppcastUpdateController *raw = controller.get();
        UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
        QSignalSpy installed(raw, &AppcastUpdateController::installFinished);

        ASSERT_TRUE(checker.installPendingUpdate());
        ASSERT_TRUE(waitFor([&] { return !f.listsNotices.isEmpty(); }));
        processQueuedEvents();
        EXPECT_EQ(f.listsNotices,
                  QStringList{QStringLiteral(
                      "1.5.0: the Quillby repository\u2019s signature is not trusted on this computer")});
        EXPECT_TRUE(f.packageKit->updates(false).empty()) << "nothing installed before the person was told";
        EXPECT_TRUE(raw->hasPendingInstallOnQuit()) << "downloaded and waiting";

        ASSERT_TRUE(checker.installPendingUpdate());
        ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
        EXPECT_TRUE(installed.first().first().toBool());
        EXPECT_EQ(f.packageKit->updates(false).size(), 1u);
        EXPECT_EQ(f.listsNotices.size(), 1) << "told once";
        EXPECT_EQ(f.relaunches, 1);
    }
}

// Nothing on the way to the first value asks dpkg or PackageKit: start() only reads the feed.
// Whether updates install here is found out once, when first needed (the composition root asks
// once the first value is shown), and a newer version the check found meanwhile is downloaded then.
TEST(UpdateInstall, WhetherUpdatesInstallHereIsAskedOnceAndOnlyWhenNeeded)
{
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    auto controller = f.make();
    QSignalSpy checked(controller.get(), &AppcastUpdateController::checkFinished);
    QSignalSpy downloaded(controller.get(), &AppcastUpdateController::downloadFinished);
    controller->start();
    ASSERT_TRUE(waitFor([&] { return checked.size() == 1; }));
    processQueuedEvents();
    EXPECT_EQ(controller->installSupport(), UpdateInstallSupport::checking);
    EXPECT_EQ(*f.ownerAsked, 0);
    EXPECT_TRUE(f.packageKit->authorizationsAsked.isEmpty());
    EXPECT_TRUE(f.packageKit->transactions.empty());
    EXPECT_EQ(f.reported.back(), SparkleUpdateState::updateReady) << "the newer version is told all the same";
    EXPECT_FALSE(controller->isDownloading());

    controller->installSupportNeeded();
    controller->installSupportNeeded();
    runTask(controller->resolveInstallSupport());   // a third asker waits for the same answer
    EXPECT_EQ(controller->installSupport(), UpdateInstallSupport::installs);
    ASSERT_TRUE(waitFor([&] { return !downloaded.isEmpty(); }));
    EXPECT_TRUE(downloaded.first().first().toBool());
    EXPECT_EQ(controller->pendingPackageId(), kUpdateId);
    EXPECT_EQ(*f.ownerAsked, 1) << "asked once per launch";
    EXPECT_EQ(f.packageKit->authorizationsAsked.size(), 1);
}

// Only the Quillby repository that quillby.sources names may offer the update, as apt's lists
// show it: another source the administrator added that calls itself Quillby (so PackageKit's
// package id carries our origin), or that offers quillby at the same or a newer version, makes
// Quillby install nothing and say which source it is.
TEST(UpdateInstall, AnotherSourceOfferingQuillbyIsNamedAndNothingIsInstalled)
{
    struct Case {
        const char *name;
        QString otherOrigin;
        QStringList otherListed;
        QStringList offered;   // what PackageKit offers
        QString told;
    };
    const Case cases[] = {
        {"it calls itself Quillby", QStringLiteral("Quillby"), {QStringLiteral("1.5.0")}, {kUpdateId},
         QStringLiteral("another apt source, packages.example.org/dists/stable, also calls itself Quillby")},
        {"it offers a newer quillby", QStringLiteral("Example"), {QStringLiteral("9.0.0")},
         {QStringLiteral("quillby;9.0.0;amd64;example-stable-main")},
         QStringLiteral("another apt source, packages.example.org/dists/stable, offers quillby 9.0.0")},
        {"it offers the same version", QStringLiteral("Example"), {QStringLiteral("1.5.0")}, {kUpdateId},
         QStringLiteral("another apt source, packages.example.org/dists/stable, offers quillby 1.5.0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        f.otherOrigin = c.otherOrigin;
        f.otherListed = c.otherListed;
        f.packageKit->offered = c.offered;
        auto controller = f.make();
        f.checkAndDownload(*controller);
        QSignalSpy finished(controller.get(), &AppcastUpdateController::downloadFinished);
        ASSERT_TRUE(controller->downloadAndInstallUpdate());
        ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
        processQueuedEvents();
        EXPECT_EQ(f.failureNotices, QStringList{QStringLiteral("1.5.0: ") + c.told});
        EXPECT_TRUE(f.packageKit->updates(false).empty());
        EXPECT_TRUE(f.packageKit->updates(true).empty());
        EXPECT_EQ(f.relaunches, 0);
    }

    // A source that turns up after the download: the waiting update is not installed.
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    auto controller = f.make();
    f.checkAndDownload(*controller);
    ASSERT_TRUE(controller->hasPendingInstallOnQuit());
    f.otherOrigin = QStringLiteral("Quillby");
    f.writeLists();
    QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
    ASSERT_TRUE(controller->installPendingUpdate());
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_FALSE(installed.first().first().toBool());
    EXPECT_EQ(controller->installFailure(),
              QStringLiteral("another apt source, packages.example.org/dists/stable, also calls itself Quillby"));
    EXPECT_TRUE(f.packageKit->updates(false).empty());
    EXPECT_EQ(f.relaunches, 0);
}

} // namespace
} // namespace quillby::test
