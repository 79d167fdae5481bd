/*
 * Tests the controller that decides, from a first-launch date stored in settings, when a feedback
 * notification is due and posts it once through a fake desktop notification server on the session
 * bus. Each test builds the controller with a settings file in a temporary directory, a fake clock
 * and a sleeper that records requested waits instead of sleeping, so timing is driven by advancing
 * the clock or running recorded sleeps. Posting finishes asynchronously, so tests wait on
 * postAttemptFinished before checking what the server received or what was written to settings.
 */
#include "services/FeedbackPromptController.h"

#include "core/UserDefaults.h"
#include "platform/DesktopNotifications.h"

#include "FakeClock.h"
#include "FakeNotificationServer.h"
#include "ServicesTestSupport.h"
#include "VirtualTimeSleeper.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillby::test {
namespace {

// Seconds in a 24-hour day; offsets built from it differ from calendar days by the daylight-saving
// hour of the Berlin calendar used below.
constexpr double kDay = 86400;

class FeedbackPromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped rather than failed without a session bus, since the notification center talks to
        // the fake server over D-Bus.
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "needs a session bus (run under scripts/with-session.sh)";
        }
        server = std::make_unique<FakeNotificationServer>();
        // The fake server must own its bus name before the center is pointed at it, or posts go
        // unanswered as in the lonely-controller case.
        ASSERT_TRUE(server->isRegistered());
        center = std::make_shared<DesktopNotifications>(QDBusConnection::sessionBus(), server->service());
        FeedbackPromptController::Dependencies d;
        d.defaults = defaults;
        d.feedbackEligibilityDays = 90;
        d.notificationCenter = center;
        d.clock = clock;
        d.sleeper = sleeper;
        // A fixed zone makes the daylight-saving arithmetic in the tests the same whatever the
        // machine's own zone is.
        d.calendar = [] { return LocalCalendar(std::string("Europe/Berlin")); };
        controller = std::make_unique<FeedbackPromptController>(std::move(d));
    }

    // Writes the stored date directly, bypassing recordFirstLaunchIfNeeded, so tests can place the
    // first launch any distance in the past.
    void setFirstLaunch(Date date) { defaults::writeDate(*defaults, FeedbackPromptController::kFirstLaunchKey, date); }
    // Loops because one wait may return after fewer emissions than needed; each wait fails the
    // test after ten seconds with no signal.
    void waitForPost(QSignalSpy &spy, int count)
    {
        while (spy.count() < count) {
            ASSERT_TRUE(spy.wait(10000));
        }
    }

    // Declared before defaults, whose initializer uses its path; members are initialized in
    // declaration order.
    QTemporaryDir directory;
    std::shared_ptr<QSettings> defaults =
        std::make_shared<QSettings>(directory.filePath(QStringLiteral("Quillby.conf")), QSettings::IniFormat);
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'800'000'000.0);
    std::shared_ptr<VirtualTimeSleeper> sleeper = std::make_shared<VirtualTimeSleeper>(*clock);
    // Created in SetUp only after the session-bus check, so skipped tests never touch D-Bus.
    std::unique_ptr<FakeNotificationServer> server;
    std::shared_ptr<DesktopNotifications> center;
    std::unique_ptr<FeedbackPromptController> controller;
};

TEST_F(FeedbackPromptTest, WaitsForTheEligibleDateThenPostsOnce)
{
    controller->recordFirstLaunchIfNeeded();
    const auto first = defaults::readDate(*defaults, FeedbackPromptController::kFirstLaunchKey);
    ASSERT_TRUE(first);
    clock->advance(10);
    controller->recordFirstLaunchIfNeeded();   // a later launch keeps the first date
    EXPECT_EQ(defaults::readDate(*defaults, FeedbackPromptController::kFirstLaunchKey), first);

    // 89 days and 23 hours later (across a daylight-saving change: still 90 calendar days).
    setFirstLaunch(clock->now() - 90 * kDay + 3600);
    // Without this flag refreshing schedules nothing and shows nothing, as the third test checks.
    controller->canPresentPrompt = true;
    QSignalSpy posts(controller.get(), &FeedbackPromptController::postAttemptFinished);
    controller->refreshEligibility();
    EXPECT_FALSE(controller->isPromptVisible());
    // Not yet due, so the controller holds a pending task instead of posting.
    EXPECT_TRUE(controller->hasEligibilityTask());
    // Runs the task up to its sleep so the requested wait is recorded.
    VirtualTimeSleeper::drain();
    ASSERT_FALSE(sleeper->requests.empty());
    // The first launch sits one elapsed hour short of 90 days; the wait is that hour shifted by
    // the daylight-saving hour, so bounds of 0 to 7200 seconds cover either direction.
    const double wait = sleeper->requests.back();
    EXPECT_GE(wait, 3600 - 3600);   // up to an hour, give or take the daylight-saving hour
    EXPECT_LE(wait, 3600 + 3600);
    // Finishing the recorded sleep lets the task proceed to the post.
    ASSERT_TRUE(sleeper->runNext());
    waitForPost(posts, 1);
    EXPECT_TRUE(controller->isPromptVisible());
    ASSERT_EQ(server->notifications.size(), 1u);
    const auto &n = server->notifications.front();
    EXPECT_EQ(n.summary, FeedbackPromptController::kTitle);
    EXPECT_EQ(n.body, FeedbackPromptController::kBody);
    EXPECT_TRUE(n.actions.contains(FeedbackPromptController::kProvideAction));
    EXPECT_TRUE(n.actions.contains(FeedbackPromptController::kNeverShowAction));
    EXPECT_TRUE(n.actions.contains(QStringLiteral("Never show this notification again")));
    // The sent marker written here is why the later refresh posts nothing more.
    EXPECT_TRUE(defaults->contains(FeedbackPromptController::kNotificationSentKey));
    EXPECT_EQ(center->identifier(n.id), FeedbackPromptController::kPromptIdentifier);

    // Later refreshes keep it eligible but post nothing more.
    controller->refreshEligibility();
    // The second refresh still finishes a post attempt, yet the server keeps a single
    // notification.
    waitForPost(posts, 2);
    EXPECT_EQ(server->notifications.size(), 1u);
}

TEST_F(FeedbackPromptTest, RefreshesInQuickSuccessionPostOneNotification)
{
    // 100 days back is past due with margin, so each refresh tries to post at once.
    setFirstLaunch(clock->now() - 100 * kDay);
    controller->canPresentPrompt = true;
    QSignalSpy posts(controller.get(), &FeedbackPromptController::postAttemptFinished);
    controller->refreshEligibility();
    controller->refreshEligibility();   // while the first post is still asking the server
    controller->refreshEligibility();
    // Three attempts finish but only one notification reaches the server.
    waitForPost(posts, 3);
    VirtualTimeSleeper::drain();
    EXPECT_EQ(server->notifications.size(), 1u);
}

TEST_F(FeedbackPromptTest, NotPostedWhileNotAllowedOrWithoutAServer)
{
    setFirstLaunch(clock->now() - 90 * kDay);   // exactly at the eligible date
    // With presentation disallowed, even an eligible date schedules no task and shows nothing.
    controller->canPresentPrompt = false;
    controller->refreshEligibility();
    EXPECT_FALSE(controller->isPromptVisible());
    EXPECT_FALSE(controller->hasEligibilityTask());

    controller->canPresentPrompt = true;
    // 90 calendar days in the local time zone: an hour more here, where winter time began between.
    const auto eligible = controller->eligibleDate();
    ASSERT_TRUE(eligible);
    // Eligibility counts calendar days, so with a winter-time change in the span it lands 3600
    // seconds after exactly 90 × 86400 seconds from the first launch.
    EXPECT_EQ(*eligible, clock->now() + 3600);
    clock->setNow(*eligible);
    EXPECT_TRUE(controller->isEligible(clock->now()));   // the comparison includes equality
    EXPECT_FALSE(controller->isEligible(clock->now() - 0.001));

    // No notification server answers: nothing posted, nothing recorded.
    FeedbackPromptController::Dependencies d;
    d.defaults = defaults;
    // No process owns this bus name, so the post fails; the attempt still emits
    // postAttemptFinished.
    d.notificationCenter = std::make_shared<DesktopNotifications>(
        QDBusConnection::sessionBus(), QStringLiteral("org.quillby.test.NobodyHome"));
    d.clock = clock;
    d.sleeper = sleeper;
    FeedbackPromptController lonely(std::move(d));
    lonely.canPresentPrompt = true;
    QSignalSpy posts(&lonely, &FeedbackPromptController::postAttemptFinished);
    lonely.refreshEligibility();
    waitForPost(posts, 1);
    EXPECT_TRUE(server->notifications.empty());
    // A failed post leaves the sent marker unset.
    EXPECT_FALSE(defaults->contains(FeedbackPromptController::kNotificationSentKey));

    defaults->setValue(FeedbackPromptController::kFirstLaunchKey, 42);   // not a date: never eligible
    EXPECT_FALSE(controller->isEligible(clock->now() + 1000 * kDay));
}

TEST_F(FeedbackPromptTest, DismissalAndSubmissionEndThePromptForGood)
{
    // Same checks for dismissal and for submission; settings are cleared each pass while the
    // controller is reused.
    for (const bool submitted : {false, true}) {
        SCOPED_TRACE(submitted);
        defaults->clear();
        setFirstLaunch(clock->now() - 120 * kDay);
        controller->canPresentPrompt = true;
        QSignalSpy posts(controller.get(), &FeedbackPromptController::postAttemptFinished);
        controller->refreshEligibility();
        waitForPost(posts, 1);
        ASSERT_FALSE(server->notifications.empty());
        const quint32 id = server->notifications.back().id;
        // Cleared so only the close request caused by this pass is counted.
        server->closeRequests.clear();
        if (submitted) {
            controller->recordSubmission();
        } else {
            controller->recordDismissal();
        }
        // The close request reaches the server asynchronously over D-Bus, hence the polled wait.
        ASSERT_TRUE(waitFor([&] { return server->closeRequests.size() == 1; }));
        EXPECT_EQ(server->closeRequests.front(), id);
        EXPECT_FALSE(controller->isPromptVisible());
        EXPECT_FALSE(controller->hasEligibilityTask());
        // Ending is permanent: even 1000 days on, the controller is not eligible.
        EXPECT_FALSE(controller->isEligible(clock->now() + 1000 * kDay));
    }
    // Submitting before the 90 days also ends it.
    defaults->clear();
    // A first launch of now is 90 days short of eligibility, so nothing was posted or scheduled.
    setFirstLaunch(clock->now());
    controller->recordSubmission();
    EXPECT_FALSE(controller->hasEligibilityTask());
}

} // namespace
} // namespace quillby::test
