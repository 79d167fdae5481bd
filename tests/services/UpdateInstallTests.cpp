#include "services/AppcastUpdateController.h"
#include "services/UpdateChecker.h"
#include "services/UpdateDownload.h"
#include "core/async/RunDetached.h"

#include "FakeClock.h"
#include "FakeLogind.h"
#include "FakePackageKit.h"
#include "RecordingHttpServer.h"
#include "ServicesTestSupport.h"
#include "TaskRunner.h"
#include "VirtualTimeSleeper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace quillby::test {
namespace {

// An Ed25519 key pair made for this test process.
class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    QByteArray publicKey() const
    {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return QByteArray(reinterpret_cast<const char *>(raw), static_cast<qsizetype>(length));
    }

    QByteArray sign(const QByteArray &data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char *>(data.constData()),
                       static_cast<size_t>(data.size()));
        return QByteArray(reinterpret_cast<const char *>(signature), static_cast<qsizetype>(length));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

const SigningKey &releaseKey()
{
    static const SigningKey key;
    return key;
}

// A small Debian package built with dpkg-deb (kept for the test process).
QByteArray debianPackage(const QString &name, const QString &version, const QString &architecture)
{
    static std::map<QString, QByteArray> built;
    static QTemporaryDir folder;
    const QString key = name + QLatin1Char('_') + version + QLatin1Char('_') + architecture;
    if (const auto found = built.find(key); found != built.end()) {
        return found->second;
    }
    const QString root = folder.filePath(key);
    QDir().mkpath(root + QStringLiteral("/DEBIAN"));
    QDir().mkpath(root + QStringLiteral("/usr/share/doc/") + name);
    QFile control(root + QStringLiteral("/DEBIAN/control"));
    EXPECT_TRUE(control.open(QIODevice::WriteOnly));
    control.write(QStringLiteral("Package: %1\nVersion: %2\nArchitecture: %3\nMaintainer: Tests <tests@quillby.app>\n"
                                 "Description: a package for the update tests\n")
                      .arg(name, version, architecture)
                      .toUtf8());
    control.close();
    QFile readme(root + QStringLiteral("/usr/share/doc/") + name + QStringLiteral("/README"));
    EXPECT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.write(QByteArray(4096, 'q'));
    readme.close();
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg-deb"),
               {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, root + QStringLiteral(".deb")});
    EXPECT_TRUE(dpkg.waitForFinished(60000) && dpkg.exitCode() == 0) << dpkg.readAllStandardError().toStdString();
    QFile deb(root + QStringLiteral(".deb"));
    EXPECT_TRUE(deb.open(QIODevice::ReadOnly));
    return built[key] = deb.readAll();
}

class ReleaseServer final : public RecordingHttpServer {
public:
    ReleaseServer() { start(); }
    ~ReleaseServer() override { stop(); }
    std::string feed;
    std::string package;
    std::optional<std::size_t> cutPackageAfter;   // the connection closes after this many bytes

protected:
    ScriptedReply respond(const RecordedRequest &request) override
    {
        if (request.path == "/appcast.xml" && !feed.empty()) {
            return ScriptedReply::text(200, feed, "application/rss+xml");
        }
        if (request.path == "/quillby.deb" && !package.empty()) {
            ScriptedReply reply = ScriptedReply::text(200, package, "application/vnd.debian.binary-package");
            return cutPackageAfter ? std::move(reply).cutShortAfter(*cutPackageAfter) : reply;
        }
        return ScriptedReply::text(404, "not found");
    }
};

struct Offer {
    QString version = QStringLiteral("1.5.0");
    qint64 length = -1;        // -1: the package's own length
    QByteArray signature;      // empty: the package's own signature
    QString path = QStringLiteral("/quillby.deb");
    bool withSignature = true;
    bool withLength = true;
    QString os = QStringLiteral("linux-amd64");
    QString url = {};   // a whole address in place of the server's path
};

struct InstallFixture {
    ReleaseServer server;
    QNetworkAccessManager network;
    QTemporaryDir directory;
    std::shared_ptr<QSettings> defaults =
        std::make_shared<QSettings>(directory.filePath(QStringLiteral("Quillby.conf")), QSettings::IniFormat);
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<VirtualTimeSleeper> sleeper = std::make_shared<VirtualTimeSleeper>(*clock);
    QString downloads = directory.filePath(QStringLiteral("cache/Quillby/updates"));
    std::unique_ptr<FakePackageKit> packageKit;
    QString owner = QStringLiteral("quillby");
    int relaunches = 0;
    std::vector<SparkleUpdateState> reported;
    QStringList refusalNotices;   // the versions the person was told about
    QStringList failureNotices;   // "<version>: <failure>" for each failed download the person was told about
    // Well above how long the stand-in takes to answer, well below the 30 s a call that may show a
    // password prompt is given.
    std::chrono::milliseconds packageKitAnswerTimeout{scaledTimeoutMs(5000)};

    explicit InstallFixture(bool withPackageKit = true)
    {
        privateSystemBusAddress();
        if (withPackageKit) {
            packageKit = std::make_unique<FakePackageKit>();
        }
    }

    // The feed offers `offer` for amd64 (with an arm64 file beside it) and the server holds `package`.
    void publish(const QByteArray &package, const Offer &offer = {})
    {
        server.package = package.toStdString();
        const QByteArray signature = offer.signature.isEmpty() ? releaseKey().sign(package) : offer.signature;
        const qint64 length = offer.length >= 0 ? offer.length : package.size();
        const std::string origin = server.origin();
        server.feed = R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><item>)"
                      "<title>Quillby</title><link>https://quillby.app/download</link><sparkle:version>" +
                      offer.version.toStdString() +
                      "</sparkle:version>"
                      "<enclosure url=\"" + origin + "/arm64.deb\" sparkle:os=\"linux-arm64\" length=\"10\" "
                      "sparkle:edSignature=\"" + QByteArray(64, 'x').toBase64().toStdString() + "\"/>"
                      "<enclosure url=\"" + (offer.url.isEmpty() ? origin + offer.path.toStdString() : offer.url.toStdString()) +
                      "\" sparkle:os=\"" +
                      offer.os.toStdString() + "\"" +
                      (offer.withLength ? " length=\"" + std::to_string(length) + "\"" : std::string()) +
                      (offer.withSignature ? " sparkle:edSignature=\"" + signature.toBase64().toStdString() + "\""
                                           : std::string()) +
                      "/></item></channel></rss>";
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
        d.publicKey = releaseKey().publicKey();
        d.packageName = QStringLiteral("quillby");
        d.architecture = QStringLiteral("amd64");
        d.downloadFolder = downloads;
        d.packageKit = std::make_shared<PackageKitClient>(
            QDBusConnection::connectToBus(privateSystemBusAddress(), QStringLiteral("update-tests-client")));
        d.executablePath = QStringLiteral("/usr/bin/quillby");
        d.owningPackage = [owner = owner](const QString &) { return std::optional<QString>(owner); };
        d.relaunch = [this] { ++relaunches; };
        d.packageKitAnswerTimeout = packageKitAnswerTimeout;
        d.presentRefusedUpdate = [this](const AppcastItem &item) { refusalNotices << item.version; };
        d.presentFailedDownload = [this](const AppcastItem &item, const QString &failure) {
            failureNotices << item.version + QStringLiteral(": ") + failure;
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

    QStringList downloadedFiles() const
    {
        return QDir(downloads).entryList(QDir::Files | QDir::Hidden);
    }
};

QByteArray goodPackage()
{
    return debianPackage(QStringLiteral("quillby"), QStringLiteral("1.5.0"), QStringLiteral("amd64"));
}

TEST(UpdateInstall, DownloadsChecksAndInstallsFromTheMenuThenStartsTheNewVersion)
{
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    f.publish(goodPackage());
    auto controller = f.make();
    f.checkAndDownload(*controller);
    f.packageKit->authorizationsAsked.clear();   // asked once at start, for Settings

    ASSERT_TRUE(controller->hasPendingInstallOnQuit());
    EXPECT_EQ(controller->installSupport(), UpdateInstallSupport::installs);
    EXPECT_EQ(f.server.requestCount("/arm64.deb"), 0u) << "only this architecture's file is fetched";
    const QString path = controller->pendingInstallPath();
    // Owner, group and other bits (Qt's "user" bits repeat the owner's for the running user).
    constexpr int kModeBits = 0x7077;
    EXPECT_EQ(QFileInfo(path).permissions() & kModeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFileInfo(f.downloads).permissions() & kModeBits,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(f.downloadedFiles(), QStringList{QFileInfo(path).fileName()});
    EXPECT_EQ(f.reported.back(), SparkleUpdateState::updateReady);

    UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
    auto &installer = static_cast<AppcastUpdateController &>(checker.sparkleController());
    QSignalSpy installed(&installer, &AppcastUpdateController::installFinished);
    ASSERT_TRUE(checker.installPendingUpdate());
    EXPECT_FALSE(checker.sparkleController().installPendingUpdate()) << "one-shot";
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_TRUE(installed.first().first().toBool());

    ASSERT_EQ(f.packageKit->installs.size(), 1u);
    const auto &install = f.packageKit->installs.front();
    // PackageKit gets a private copy of the bytes checked just before, not the download.
    ASSERT_EQ(install.files.size(), 1);
    EXPECT_NE(install.files.front(), path);
    EXPECT_TRUE(install.filesExisted);
    EXPECT_EQ(install.content, goodPackage());
    EXPECT_FALSE(QFile::exists(install.files.front())) << "the copy goes when the install ends";
    EXPECT_EQ(QDir(f.downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    EXPECT_EQ(install.flags, 0u) << "a local file is never 'only trusted'";
    EXPECT_EQ(install.hints, QStringList{QStringLiteral("interactive=true")});
    EXPECT_TRUE(f.packageKit->authorizationsAsked.isEmpty()) << "the menu installs without asking first";
    EXPECT_EQ(f.relaunches, 1);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(checker.sparkleController().hasPendingInstallOnQuit());
    EXPECT_FALSE(checker.isUpdateAvailable());
}

TEST(UpdateInstall, WithTheSwitchOffTheMenuDownloadsThenInstalls)
{
    InstallFixture f;
    f.publish(goodPackage());
    auto controller = f.make();
    f.checkAndDownload(*controller);
    EXPECT_FALSE(controller->hasPendingInstallOnQuit());
    EXPECT_EQ(f.server.requestCount("/quillby.deb"), 0u) << "reported only";

    QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
    EXPECT_FALSE(controller->installPendingUpdate());
    ASSERT_TRUE(controller->downloadAndInstallUpdate());
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_TRUE(installed.first().first().toBool());
    EXPECT_EQ(f.packageKit->installs.size(), 1u);
    EXPECT_EQ(f.relaunches, 1);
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
        f.publish(goodPackage());
        auto controller = f.make();
        f.checkAndDownload(*controller);
        ASSERT_TRUE(controller->hasPendingInstallOnQuit());
        // Asked once at start, for what Settings says.
        EXPECT_EQ(controller->installAuthorization(), c.authorization == 1 ? UpdateInstallAuthorization::withoutPassword
                                                                           : UpdateInstallAuthorization::withPassword);
        f.packageKit->authorizationsAsked.clear();
        const QString path = controller->pendingInstallPath();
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
        EXPECT_EQ(f.packageKit->installs.size(), c.installs ? 1u : 0u);
        EXPECT_EQ(raw->hasPendingInstallOnQuit(), !c.installs) << "an update not installed waits for the menu";
        EXPECT_EQ(QFile::exists(path), !c.installs);
        EXPECT_EQ(f.relaunches, c.installs && !c.atQuit ? 1 : 0) << "after quit nothing starts again";
        if (c.installs) {
            EXPECT_EQ(f.packageKit->installs.front().hints, QStringList{QStringLiteral("interactive=false")});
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
        f.publish(goodPackage());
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
        EXPECT_EQ(f.packageKit->installs.size(), c.installs || c.failInstall ? 1u : 0u);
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

TEST(UpdateInstall, AFailedTransactionKeepsTheUpdateAndSaysWhy)
{
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    f.packageKit->failInstall = true;
    f.packageKit->failureDetails = QStringLiteral("Dependency libfoo is not installable");
    f.publish(goodPackage());
    auto controller = f.make();
    f.checkAndDownload(*controller);
    const QString path = controller->pendingInstallPath();
    AppcastUpdateController *raw = controller.get();
    UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
    QSignalSpy failureChanged(&checker, &UpdateAvailabilityProviding::updateInstallFailureChanged);
    QSignalSpy installed(raw, &AppcastUpdateController::installFinished);
    LogCapture log;

    ASSERT_TRUE(checker.installPendingUpdate());
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_FALSE(installed.first().first().toBool());
    EXPECT_TRUE(raw->hasPendingInstallOnQuit());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(checker.isUpdateAvailable());
    EXPECT_EQ(checker.updateInstallFailure(), QStringLiteral("Dependency libfoo is not installable"));
    EXPECT_FALSE(failureChanged.isEmpty());
    EXPECT_EQ(log.count("Update install failed"), 1);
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

// Where updates cannot be installed, a newer version is only reported, whatever the switch says.
TEST(UpdateInstall, WithoutPackageKitOrOutsideThePackageUpdatesAreOnlyReported)
{
    struct Case {
        const char *name;
        bool packageKit;
        QString owner;
        UpdateInstallSupport support;
    };
    const Case cases[] = {
        {"no PackageKit on the bus", false, QStringLiteral("quillby"), UpdateInstallSupport::noPackageKit},
        {"run from the build folder", true, QString(), UpdateInstallSupport::notFromPackage},
        {"a file of another package", true, QStringLiteral("quillby-dev"), UpdateInstallSupport::notFromPackage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f(c.packageKit);
        f.owner = c.owner;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        f.publish(goodPackage());
        auto controller = f.make();
        f.checkAndDownload(*controller);
        EXPECT_EQ(controller->installSupport(), c.support);
        EXPECT_EQ(f.reported.back(), SparkleUpdateState::updateReady);
        EXPECT_FALSE(controller->isDownloading());
        EXPECT_FALSE(controller->hasPendingInstallOnQuit());
        EXPECT_FALSE(controller->downloadAndInstallUpdate()) << "the menu falls back to the check and its download page";
        EXPECT_EQ(f.server.requestCount("/quillby.deb"), 0u);
    }
    // A build without a signing key never downloads either.
    InstallFixture f;
    AppcastUpdateController::Dependencies d;
    d.clock = f.clock;
    d.sleeper = f.sleeper;
    d.network = &f.network;
    AppcastUpdateController unsigned_(std::move(d));
    EXPECT_EQ(runTask(unsigned_.resolveInstallSupport()), UpdateInstallSupport::notSigned);
}

// A file that fails any check is deleted, logged once and never reaches PackageKit.
TEST(UpdateInstall, RefusedDownloadsNeverReachTheInstaller)
{
    const QByteArray good = goodPackage();
    struct Case {
        const char *name;
        QByteArray package;
        Offer offer;
        std::optional<ScriptedReply> reply;
        const char *logged;
        bool refused = true;   // the file broke a rule (the person is told); false: the transfer failed
    };
    Offer longer;
    longer.length = good.size() - 100;   // the server sends more than stated
    Offer wrongSignature;
    wrongSignature.signature = releaseKey().sign(good + "x");
    Offer moved;
    moved.path = QStringLiteral("/moved.deb");
    const Case cases[] = {
        {"cut short", good, {}, ScriptedReply::text(200, good.toStdString()).cutShortAfter(good.size() / 2),
         "Update download failed", false},
        {"larger than stated", good, longer, std::nullopt, "larger than stated"},
        {"redirected to plain http", good, moved, std::nullopt, "redirect to a non-https address was refused"},
        {"not found", good, {}, ScriptedReply::text(404, "gone"), "status 404", false},
        {"bad signature", good, wrongSignature, std::nullopt, "signature does not match"},
        {"wrong architecture", debianPackage(QStringLiteral("quillby"), QStringLiteral("1.5.0"), QStringLiteral("arm64")),
         {}, std::nullopt, "built for arm64"},
        {"older version inside", debianPackage(QStringLiteral("quillby"), QStringLiteral("1.3.0"), QStringLiteral("amd64")),
         {}, std::nullopt, "is version 1.3.0"},
        {"another package", debianPackage(QStringLiteral("notquillby"), QStringLiteral("1.5.0"), QStringLiteral("amd64")),
         {}, std::nullopt, "is the package notquillby"},
        {"not a package", QByteArray(5000, 'z'), {}, std::nullopt, "not a Debian package"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        f.publish(c.package, c.offer);
        if (c.reply) {
            f.server.enqueueReply("/quillby.deb", *c.reply);
        }
        ScriptedReply redirect = ScriptedReply::text(302, "");
        redirect.headers = {{"Location", "http://quillby.invalid/quillby.deb"}};
        f.server.enqueueReply("/moved.deb", redirect);
        auto controller = f.make();
        LogCapture log;
        QSignalSpy finished(controller.get(), &AppcastUpdateController::downloadFinished);
        f.checkAndDownload(*controller);
        ASSERT_EQ(finished.size(), 1);
        EXPECT_FALSE(finished.first().first().toBool());
        EXPECT_FALSE(controller->hasPendingInstallOnQuit());
        EXPECT_FALSE(controller->installPendingUpdate());
        EXPECT_EQ(f.downloadedFiles(), QStringList{}) << "nothing is left behind";
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.count(c.logged), 1) << (log.lines().empty() ? std::string() : log.lines().front());
        EXPECT_TRUE(f.packageKit->installs.empty());
        EXPECT_EQ(f.reported.back(), SparkleUpdateState::updateReady) << "the newer version is still reported";
        EXPECT_EQ(f.refusalNotices, c.refused ? QStringList{QStringLiteral("1.5.0")} : QStringList{});
        // A refused version is not fetched again: the menu falls back to the download page.
        EXPECT_EQ(controller->downloadAndInstallUpdate(), !c.refused);
        controller.reset();
    }
}

// From the menu, a refusal is told once, and choosing the entry again offers the download page
// instead of fetching the same file again.
TEST(UpdateInstall, ARefusalFromTheMenuIsToldOnceAndTheMenuFallsBackToTheDownloadPage)
{
    InstallFixture f;
    Offer wrongSignature;
    wrongSignature.signature = releaseKey().sign(goodPackage() + "x");
    f.publish(goodPackage(), wrongSignature);
    auto controller = f.make();
    f.checkAndDownload(*controller);
    AppcastUpdateController *raw = controller.get();
    UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
    QSignalSpy finished(raw, &AppcastUpdateController::downloadFinished);

    ASSERT_TRUE(checker.installPendingUpdate());
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(f.refusalNotices, QStringList{QStringLiteral("1.5.0")});
    EXPECT_FALSE(checker.installPendingUpdate()) << "the menu shows the check result with the download page";
    runTask(raw->check());
    processQueuedEvents();
    EXPECT_EQ(f.server.requestCount("/quillby.deb"), 1u);
    EXPECT_EQ(f.refusalNotices.size(), 1) << "told once";
    ASSERT_TRUE(raw->lastOutcome());
    EXPECT_FALSE(raw->lastOutcome()->installable) << "the check result names the download page";
    EXPECT_TRUE(checker.isUpdateAvailable());
    EXPECT_TRUE(f.packageKit->installs.empty());
}

// The waiting file is read again, without following a link, just before PackageKit gets it:
// a file changed or replaced since its check never reaches the installer.
TEST(UpdateInstall, AFileChangedAfterItsCheckIsRefusedBeforeTheInstall)
{
    enum class Swap { unsignedPackage, linkToTheCheckedFile };
    const std::pair<const char *, Swap> cases[] = {
        {"replaced by an unsigned package", Swap::unsignedPackage},
        {"replaced by a link to the checked bytes", Swap::linkToTheCheckedFile},
    };
    for (const auto &[name, swap] : cases) {
        SCOPED_TRACE(name);
        InstallFixture f;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        f.publish(goodPackage());
        auto controller = f.make();
        f.checkAndDownload(*controller);
        ASSERT_TRUE(controller->hasPendingInstallOnQuit());
        const QString path = controller->pendingInstallPath();
        const QString elsewhere = f.directory.filePath(QStringLiteral("checked.deb"));
        ASSERT_TRUE(QFile::rename(path, elsewhere));
        if (swap == Swap::unsignedPackage) {
            QFile replaced(path);
            ASSERT_TRUE(replaced.open(QIODevice::WriteOnly));
            replaced.write(debianPackage(QStringLiteral("quillby"), QStringLiteral("1.5.0"), QStringLiteral("all")));
        } else if (swap == Swap::linkToTheCheckedFile) {
            ASSERT_TRUE(QFile::link(elsewhere, path));
        }
        LogCapture log;
        QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
        ASSERT_TRUE(controller->installPendingUpdate());
        ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
        EXPECT_FALSE(installed.first().first().toBool());
        EXPECT_TRUE(f.packageKit->installs.empty()) << "PackageKit is never asked";
        EXPECT_EQ(log.count("Update package refused before install"), 1);
        EXPECT_EQ(f.refusalNotices, QStringList{QStringLiteral("1.5.0")});
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        EXPECT_FALSE(controller->hasPendingInstallOnQuit());
        EXPECT_FALSE(controller->downloadAndInstallUpdate());
        EXPECT_EQ(f.reported.back(), SparkleUpdateState::updateReady);
        EXPECT_EQ(f.relaunches, 0);
    }
}

// At start only a download of a newer version stays, and the next check takes it only after
// checking it again; everything else left by an earlier run goes.
TEST(UpdateInstall, AtStartTheFolderKeepsOnlyANewerDownloadWhichIsCheckedAgain)
{
    for (const bool keptIsGood : {true, false}) {
        SCOPED_TRACE(keptIsGood ? "the kept file passes" : "the kept file fails its checks");
        InstallFixture f;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        f.publish(goodPackage());
        ASSERT_TRUE(QDir().mkpath(f.downloads + QStringLiteral("/install-abc123")));
        const auto put = [&](const QString &name, const QByteArray &content) {
            QFile file(f.downloads + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        put(QStringLiteral("install-abc123/quillby_1.5.0_amd64.deb"), goodPackage());
        put(QStringLiteral("quillby_1.4.2_amd64.deb"), goodPackage());   // the running version
        put(QStringLiteral("quillby_1.3.0_amd64.deb"), goodPackage());
        put(QStringLiteral("quillby_1.6.0_arm64.deb"), goodPackage());
        put(QStringLiteral(".quillby_1.5.0_amd64.deb.part"), "half");
        put(QStringLiteral("notes.txt"), "stray");
        put(QStringLiteral("quillby_1.5.0_amd64.deb"), keptIsGood ? goodPackage() : QByteArray("tampered"));
        ASSERT_TRUE(QFile::link(f.downloads + QStringLiteral("/quillby_1.5.0_amd64.deb"),
                                f.downloads + QStringLiteral("/quillby_1.7.0_amd64.deb")));

        auto controller = f.make();
        runTask(controller->resolveInstallSupport());
        EXPECT_EQ(QDir(f.downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("quillby_1.5.0_amd64.deb")});

        f.checkAndDownload(*controller);
        ASSERT_TRUE(controller->hasPendingInstallOnQuit());
        EXPECT_EQ(f.server.requestCount("/quillby.deb"), keptIsGood ? 0u : 1u);
        QFile waiting(controller->pendingInstallPath());
        ASSERT_TRUE(waiting.open(QIODevice::ReadOnly));
        EXPECT_EQ(waiting.readAll(), goodPackage());
        EXPECT_TRUE(f.refusalNotices.isEmpty());
    }
}

// An item the checks cannot work with is reported with the reason it must be installed by hand,
// logged once, and never fetched.
TEST(UpdateInstall, AnItemWithoutWhatTheChecksNeedIsLoggedOnceAndSaysWhy)
{
    struct Case {
        const char *name;
        Offer offer;
        const char *reason;
    };
    Offer unsigned_;
    unsigned_.withSignature = false;
    Offer noLength;
    noLength.withLength = false;
    Offer otherSystem;
    otherSystem.os = QStringLiteral("linux-riscv64");
    Offer plainHttp;
    plainHttp.url = QStringLiteral("http://quillby.app/quillby.deb");
    const Case cases[] = {
        {"a plain-http address", plainHttp, "the update feed gives its package an address that is not secure (https)"},
        {"no signature", unsigned_, "its package carries no signature"},
        {"no length", noLength, "the size of its package is not stated"},
        {"no package for this system", otherSystem, "the update feed offers no package of it for this computer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        f.publish(goodPackage(), c.offer);
        auto controller = f.make();
        LogCapture log;
        runTask(controller->resolveInstallSupport());
        const UpdateCheckOutcome outcome = runTask(controller->check());
        runTask(controller->check());
        EXPECT_FALSE(outcome.installable);
        EXPECT_EQ(outcome.manualInstallReason, QString::fromUtf8(c.reason));
        EXPECT_EQ(log.count(std::string("Update 1.5.0 must be installed by hand: ") + c.reason), 1) << "logged once";
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_FALSE(controller->isDownloading());
        EXPECT_FALSE(controller->downloadAndInstallUpdate()) << "the menu falls back to the download page";
        EXPECT_EQ(f.server.requestCount("/quillby.deb"), 0u);
        EXPECT_EQ(f.reported.back(), SparkleUpdateState::updateReady);
    }
}

TEST(UpdateInstall, RedirectsNeverMoveDownToPlainHttp)
{
    const auto url = [](const char *text) { return QUrl(QString::fromLatin1(text)); };
    EXPECT_TRUE(isAllowedDownloadRedirect(url("https://quillby.app/a.deb"), url("https://cdn.quillby.app/a.deb")));
    EXPECT_FALSE(isAllowedDownloadRedirect(url("https://quillby.app/a.deb"), url("http://cdn.quillby.app/a.deb")));
    EXPECT_FALSE(isAllowedDownloadRedirect(url("https://quillby.app/a.deb"), url("http://127.0.0.1:8080/a.deb")));
    EXPECT_TRUE(isAllowedDownloadRedirect(url("http://127.0.0.1:8080/a.deb"), url("http://localhost:8081/b.deb")));
    EXPECT_FALSE(isAllowedDownloadRedirect(url("http://127.0.0.1:8080/a.deb"), url("http://quillby.app/a.deb")));
    EXPECT_FALSE(isAllowedDownloadRedirect(url("https://quillby.app/a.deb"), url("ftp://quillby.app/a.deb")));

    // A redirect on loopback is followed.
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    Offer moved;
    moved.path = QStringLiteral("/moved.deb");
    f.publish(goodPackage(), moved);
    ScriptedReply redirect = ScriptedReply::text(302, "");
    redirect.headers = {{"Location", f.server.origin() + "/quillby.deb"}};
    f.server.enqueueReply("/moved.deb", redirect);
    auto controller = f.make();
    f.checkAndDownload(*controller);
    EXPECT_TRUE(controller->hasPendingInstallOnQuit());
}

// Counts the requests it is asked to send.
class CountingNetworkAccessManager final : public QNetworkAccessManager {
public:
    int requests = 0;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        ++requests;
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

// A download address that is neither https nor plain http on this machine is refused before
// anything is sent or written.
TEST(UpdateInstall, ADownloadFromAPlainHttpAddressSendsNothingAndLeavesNoFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("quillby.deb"));
    for (const char *address : {"http://updates.example.invalid/quillby.deb", "http://127.0.0.1.example.invalid/q.deb",
                                "ftp://updates.example.invalid/quillby.deb"}) {
        SCOPED_TRACE(address);
        CountingNetworkAccessManager manager;
        UpdateDownloadLimits limits;
        limits.maximumBytes = 1 << 20;
        const UpdateDownloadResult result = runTask(downloadFile(&manager, QUrl(QString::fromLatin1(address)), path,
                                                                 limits, "Quillby/1.0", {}));
        // Refused, not failed: trying the same address again could never be safer.
        EXPECT_EQ(result.kind, UpdateDownloadResult::Kind::refused);
        EXPECT_EQ(result.failure, QStringLiteral("the download address is not https"));
        EXPECT_EQ(manager.requests, 0);
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST(UpdateInstall, TheSwitchStartsAndCancelsTheDownload)
{
    InstallFixture f;
    f.publish(goodPackage());
    ScriptedReply slow = ScriptedReply::text(200, goodPackage().toStdString());
    slow.delaySeconds = 600;   // held until the test ends it
    f.server.enqueueReply("/quillby.deb", slow);
    auto controller = f.make();
    f.checkAndDownload(*controller);
    ASSERT_FALSE(controller->isDownloading());

    QSignalSpy finished(controller.get(), &AppcastUpdateController::downloadFinished);
    controller->setAutomaticallyDownloadsUpdates(true);
    ASSERT_TRUE(controller->isDownloading());
    ASSERT_TRUE(waitFor([&] { return f.server.requestCount("/quillby.deb") == 1; }));
    controller->setAutomaticallyDownloadsUpdates(false);
    EXPECT_FALSE(controller->isDownloading());
    ASSERT_TRUE(waitFor([&] { return f.downloadedFiles().isEmpty(); }));
    processQueuedEvents();
    EXPECT_TRUE(finished.isEmpty()) << "a cancelled download reports nothing";
    EXPECT_FALSE(controller->hasPendingInstallOnQuit());

    // On again: the next request gets the whole file.
    controller->setAutomaticallyDownloadsUpdates(true);
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(controller->hasPendingInstallOnQuit());
    EXPECT_EQ(f.downloadedFiles().size(), 1);
}

TEST(UpdateInstall, ACheckThatFindsNothingDropsTheWaitingUpdate)
{
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    f.publish(goodPackage());
    auto controller = f.make();
    f.checkAndDownload(*controller);
    ASSERT_TRUE(controller->hasPendingInstallOnQuit());

    f.publish(goodPackage(), Offer{QStringLiteral("1.4.2"), -1, {}, QStringLiteral("/quillby.deb")});
    runTask(controller->check());
    EXPECT_FALSE(controller->hasPendingInstallOnQuit());
    EXPECT_EQ(f.downloadedFiles(), QStringList{});
    EXPECT_EQ(f.reported.back(), SparkleUpdateState::none);
    EXPECT_FALSE(controller->installPendingUpdate());
}

// A download the menu asked for that fails is told once, with why, and is not fetched again on
// the next click: the menu then shows the check result, which names the failure and the page.
TEST(UpdateInstall, AFailedDownloadFromTheMenuIsToldOnceAndNotFetchedOnEveryClick)
{
    struct Case {
        const char *name;
        bool cutShort;
        const char *path;
    };
    const Case cases[] = {
        {"cut short at half its length", true, "/quillby.deb"},
        {"not found", false, "/missing.deb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        Offer offer;
        offer.path = QString::fromUtf8(c.path);
        f.publish(goodPackage(), offer);
        if (c.cutShort) {
            f.server.cutPackageAfter = goodPackage().size() / 2;
        }
        auto controller = f.make();
        f.checkAndDownload(*controller);
        AppcastUpdateController *raw = controller.get();
        UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
        QSignalSpy finished(raw, &AppcastUpdateController::downloadFinished);

        ASSERT_TRUE(checker.installPendingUpdate());
        ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
        ASSERT_EQ(f.failureNotices.size(), 1);
        EXPECT_TRUE(f.failureNotices.front().startsWith(QStringLiteral("1.5.0: ")));
        EXPECT_GT(f.failureNotices.front().size(), 8) << "with the reason";
        EXPECT_FALSE(checker.installPendingUpdate()) << "the next click shows the check result instead";
        const UpdateCheckOutcome outcome = runTask(raw->check());
        processQueuedEvents();
        EXPECT_FALSE(outcome.installable);
        EXPECT_TRUE(outcome.manualInstallReason.startsWith(QStringLiteral("its download failed (")))
            << outcome.manualInstallReason.toStdString();
        EXPECT_EQ(f.server.requestCount(c.path), 1u) << "fetched once";
        EXPECT_EQ(f.failureNotices.size(), 1) << "told once";
        EXPECT_TRUE(f.downloadedFiles().isEmpty());
        EXPECT_TRUE(f.packageKit->installs.empty());
    }
}

// Where PackageKit says this account may not install software, nothing is downloaded and the
// check result says why the update must be installed by hand.
TEST(UpdateInstall, WhereThisAccountMayNotInstallNothingIsDownloaded)
{
    InstallFixture f;
    f.packageKit->authorization = 2;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    f.publish(goodPackage());
    auto controller = f.make();
    f.checkAndDownload(*controller);
    EXPECT_EQ(controller->installAuthorization(), UpdateInstallAuthorization::notAllowed);
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_FALSE(controller->hasPendingInstallOnQuit());
    EXPECT_FALSE(controller->downloadAndInstallUpdate()) << "the menu falls back to the download page";
    ASSERT_TRUE(controller->lastOutcome());
    EXPECT_EQ(controller->lastOutcome()->manualInstallReason, QStringLiteral("this account may not install software"));
    EXPECT_EQ(f.server.requestCount("/quillby.deb"), 0u);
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
        f.packageKit->silent = c.silentFromStart;
        f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
        f.publish(goodPackage());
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
        EXPECT_TRUE(f.packageKit->installs.empty());
        EXPECT_TRUE(raw->hasPendingInstallOnQuit()) << "the update waits for the next start";
        EXPECT_EQ(f.relaunches, 0);
    }
}

// PackageKit reads the private copy by its path after the checks, so a program of this user can
// replace it meanwhile. That cannot be prevented here; a replacement still in place when the
// install ends is reported, and the new version is not started.
TEST(UpdateInstall, ACopyReplacedWhilePackageKitInstallsIsReportedAndNothingStarts)
{
    InstallFixture f;
    f.defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, true);
    f.publish(goodPackage());
    auto controller = f.make();
    f.checkAndDownload(*controller);
    ASSERT_TRUE(controller->hasPendingInstallOnQuit());
    const QByteArray unsigned_ = debianPackage(QStringLiteral("quillby"), QStringLiteral("1.5.0"), QStringLiteral("all"));
    f.packageKit->whenInstalling = [&] {
        // Renamed over the copy, as a process watching the folder would.
        const QString copy = f.packageKit->installs.back().files.value(0);
        const QString swap = copy + QStringLiteral(".swap");
        QFile file(swap);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(unsigned_);
        file.close();
        ASSERT_TRUE(QFile::remove(copy) && QFile::rename(swap, copy));
    };
    LogCapture log;
    QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
    ASSERT_TRUE(controller->installPendingUpdate());
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }));
    EXPECT_FALSE(installed.first().first().toBool());
    EXPECT_EQ(f.packageKit->installs.size(), 1u);
    EXPECT_EQ(f.relaunches, 0) << "the new version is not started";
    EXPECT_TRUE(controller->installFailure().contains(QStringLiteral("replaced")));
    EXPECT_EQ(log.count("the file PackageKit was given was replaced while it installed"), 1);
    EXPECT_TRUE(controller->hasPendingInstallOnQuit()) << "the checked download stays for another install";
    EXPECT_FALSE(QFile::exists(f.packageKit->installs.back().files.value(0)));
}

} // namespace
} // namespace quillby::test
