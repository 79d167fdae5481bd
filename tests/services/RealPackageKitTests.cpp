#include "services/AppcastUpdateController.h"
#include "services/UpdateChecker.h"

#include "FakeClock.h"
#include "FakeLogind.h"
#include "FakePackageKit.h"
#include "ServicesTestSupport.h"
#include "TaskRunner.h"
#include "VirtualTimeSleeper.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// These run only inside tests/packagekit/real-packagekit.sh: a real packagekitd (apt backend) and
// polkitd on a private system bus, in a throwaway mount namespace, with a repository of a probe
// package built and signed at test time and served on loopback. The script changes the
// repository between them and checks dpkg's state afterwards.
namespace quillby::test {
namespace {

QString setting(const char *name)
{
    return qEnvironmentVariable(name);
}

struct RealPackageKit {
    QNetworkAccessManager network;
    QTemporaryDir directory;
    std::shared_ptr<QSettings> defaults =
        std::make_shared<QSettings>(directory.filePath(QStringLiteral("Quillby.conf")), QSettings::IniFormat);
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<VirtualTimeSleeper> sleeper = std::make_shared<VirtualTimeSleeper>(*clock);
    int relaunches = 0;
    QStringList failures;

    std::unique_ptr<AppcastUpdateController> make(bool automaticDownloads)
    {
        defaults->setValue(AppcastUpdateController::kAutomaticallyDownloadsKey, automaticDownloads);
        AppcastUpdateController::Dependencies d;
        d.network = &network;
        d.feedURL = QUrl(setting("QUILLBY_PROBE_FEED"));
        d.currentVersion = setting("QUILLBY_PROBE_INSTALLED");
        d.defaults = defaults;
        d.timeout = std::chrono::milliseconds(scaledTimeoutMs(30000));
        d.clock = clock;
        d.sleeper = sleeper;
        d.packageName = setting("QUILLBY_PROBE_PACKAGE");
        d.packageOrigin = setting("QUILLBY_PROBE_ORIGIN");
        d.aptSourcePath = setting("QUILLBY_PROBE_SOURCE");   // read by the real check
        d.packageKit = std::make_shared<PackageKitClient>(
            QDBusConnection::connectToBus(setting("QUILLBY_PACKAGEKIT_BUS"), QStringLiteral("real-packagekit")));
        d.executablePath = QStringLiteral("/usr/bin/quillby");
        // This test program is no package's file: the probe package stands for this program's own.
        d.owningPackage = [name = d.packageName](const QString &) { return std::optional<QString>(name); };
        d.relaunch = [this] { ++relaunches; };
        d.installTimeout = std::chrono::milliseconds(scaledTimeoutMs(120000));
        d.unattendedInstallTimeout = std::chrono::milliseconds(scaledTimeoutMs(120000));
        d.packageKitAnswerTimeout = std::chrono::milliseconds(scaledTimeoutMs(20000));
        // The reason a person reads, then apt's words behind Details.
        d.presentFailedDownload = [this](const AppcastItem &item, const UpdateFailure &failure) {
            failures << item.version + QStringLiteral(": ") + failure.reason + QStringLiteral(" | ") + failure.details;
        };
        return std::make_unique<AppcastUpdateController>(std::move(d));
    }
};

class RealPackageKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (setting("QUILLBY_PACKAGEKIT_BUS").isEmpty()) {
            GTEST_SKIP() << "runs inside tests/packagekit/real-packagekit.sh only";
        }
    }
    // Long enough for apt to fetch and dpkg to install on a loaded machine.
    static constexpr double kInstallSeconds = 180;
};

// From the menu: found in the repository, installed by PackageKit, the new version started.
TEST_F(RealPackageKitTest, MenuInstallsTheNewerSignedVersion)
{
    RealPackageKit f;
    auto controller = f.make(false);
    ASSERT_EQ(runTask(controller->resolveInstallSupport()), UpdateInstallSupport::installs);
    EXPECT_EQ(controller->installAuthorization(), UpdateInstallAuthorization::withoutPassword) << "root";
    const UpdateCheckOutcome outcome = runTask(controller->check());
    ASSERT_EQ(outcome.kind, UpdateCheckOutcome::Kind::newerVersion);
    ASSERT_TRUE(outcome.installable);
    QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
    ASSERT_TRUE(controller->downloadAndInstallUpdate());
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty() || !f.failures.isEmpty(); }, kInstallSeconds));
    EXPECT_EQ(f.failures, QStringList{});
    ASSERT_FALSE(installed.isEmpty());
    EXPECT_TRUE(installed.first().first().toBool()) << controller->installFailure().toStdString();
    EXPECT_EQ(f.relaunches, 1);
}

// Downloaded in the background (only-download), then installed at system sleep under the delay
// lock taken while it waited.
TEST_F(RealPackageKitTest, SystemSleepInstallsTheDownloadedVersionUnderTheDelayLock)
{
    RealPackageKit f;
    FakeLogind logind;   // on a bus of its own: only the sleep is faked
    logind.inhibitDelayMaxUSec = 600'000'000;
    auto controller = f.make(true);
    ASSERT_EQ(runTask(controller->resolveInstallSupport()), UpdateInstallSupport::installs);
    QSignalSpy downloaded(controller.get(), &AppcastUpdateController::downloadFinished);
    runTask(controller->check());
    ASSERT_TRUE(waitFor([&] { return !downloaded.isEmpty(); }, kInstallSeconds));
    ASSERT_TRUE(downloaded.first().first().toBool()) << "downloaded and waiting";
    ASSERT_TRUE(controller->hasPendingInstallOnQuit());
    AppcastUpdateController *raw = controller.get();
    UpdateChecker checker(UpdateChecker::Dependencies{std::move(controller), {}, {}, {}, {}, {}});
    checker.setSleepDelay(std::make_shared<LogindSleepDelay>(QDBusConnection::connectToBus(
                              privateSystemBusAddress(), QStringLiteral("real-packagekit-logind"))),
                          std::chrono::seconds(30));
    ASSERT_TRUE(waitFor([&] { return checker.holdsSleepDelayLock(); }));
    QSignalSpy installed(raw, &AppcastUpdateController::installFinished);
    logind.beginSleep();
    checker.installDownloadedUpdateNow(QStringLiteral("system-sleep"));
    ASSERT_TRUE(waitFor([&] { return !installed.isEmpty(); }, kInstallSeconds));
    EXPECT_TRUE(installed.first().first().toBool()) << raw->installFailure().toStdString();
    ASSERT_TRUE(waitFor([&] { return logind.proceeded() != FakeLogind::Proceeded::notYet; }));
    EXPECT_EQ(logind.proceeded(), FakeLogind::Proceeded::locksReleased) << "the sleep waited for the install only";
    EXPECT_EQ(f.relaunches, 1);
}

// What apt refuses (the script makes the repository so: InRelease signed by another key, or a
// package whose hash differs from Packages) is told to the person once, and nothing installs.
TEST_F(RealPackageKitTest, ARefusedRepositoryIsToldAndNothingInstalls)
{
    RealPackageKit f;
    auto controller = f.make(false);
    ASSERT_EQ(runTask(controller->resolveInstallSupport()), UpdateInstallSupport::installs);
    const UpdateCheckOutcome outcome = runTask(controller->check());
    ASSERT_EQ(outcome.kind, UpdateCheckOutcome::Kind::newerVersion);
    QSignalSpy installed(controller.get(), &AppcastUpdateController::installFinished);
    ASSERT_TRUE(controller->downloadAndInstallUpdate());
    ASSERT_TRUE(waitFor([&] { return !f.failures.isEmpty(); }, kInstallSeconds));
    processQueuedEvents();
    ASSERT_EQ(f.failures.size(), 1);
    std::printf("told: %s\n", qPrintable(f.failures.front()));
    // The reason in a person's words (before the " | " of apt's own).
    const QRegularExpression expected(QStringLiteral("^[^|]*") + setting("QUILLBY_PROBE_REFUSAL"),
                                      QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(f.failures.front().contains(expected))
        << f.failures.front().toStdString() << " does not name " << expected.pattern().toStdString();
    EXPECT_TRUE(installed.isEmpty() || !installed.first().first().toBool());
    EXPECT_EQ(f.relaunches, 0);
}

} // namespace
} // namespace quillby::test
