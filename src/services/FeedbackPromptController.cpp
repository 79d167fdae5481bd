/*
 * Decides when the feedback prompt may appear and posts it as a desktop notification at most once.
 * The settings hold the first-launch, dismissal, submission and sent dates. refreshEligibility
 * checks them against the clock and tells the owner when visibility flips. It then either starts a
 * detached post or arms a stoppable sleep that calls refreshEligibility again at the eligible
 * date. Dismissal and submission write their date, close the notification and refresh, which ends
 * any wait. Detached tasks hold the controller through a QPointer, so they stop touching it once
 * it is destroyed.
 */
#include "services/FeedbackPromptController.h"
#include "core/async/RunDetached.h"

#include "core/UserDefaults.h"
#include "platform/DesktopNotifications.h"

#include <cmath>
#include <exception>

namespace quillby {

FeedbackPromptController::FeedbackPromptController(Dependencies dependencies, QObject *parent)
    : QObject(parent), deps_(std::move(dependencies))
{
    Q_ASSERT(deps_.clock && deps_.sleeper);
}

FeedbackPromptController::~FeedbackPromptController()
{
    // Requests stop on any pending wait, so the sleeping task skips its refresh.
    cancelEligibilityTask();
}

bool FeedbackPromptController::hasValue(const QString &key) const
{
    return deps_.defaults->contains(key);
}

void FeedbackPromptController::recordFirstLaunchIfNeeded()
{
    // Written only once, so later launches keep the date the eligibility days count from.
    if (!hasValue(kFirstLaunchKey)) {
        defaults::writeDate(*deps_.defaults, kFirstLaunchKey, deps_.clock->now());
    }
}

std::optional<Date> FeedbackPromptController::eligibleDate() const
{
    const auto firstLaunch = defaults::readDate(*deps_.defaults, kFirstLaunchKey);
    if (!firstLaunch) {
        return std::nullopt;
    }
    const LocalCalendar calendar = deps_.calendar();
    const auto local = calendar.components(*firstLaunch);
    if (!local) {
        return std::nullopt;
    }
    // The calendar takes whole seconds, so the fraction is split off and added back once the date
    // is built; 12.75 s gives 12 to the calendar and adds 0.75 afterwards.
    const double wholeSecond = std::floor(local->second);
    // The days go into the local day field with the first launch's hour and minute, not as a fixed
    // count of seconds.
    const auto date = calendar.date(local->year, local->month, local->day + deps_.feedbackEligibilityDays, local->hour,
                                    local->minute, static_cast<int>(wholeSecond));
    if (!date) {
        return std::nullopt;
    }
    return *date + (local->second - wholeSecond);
}

bool FeedbackPromptController::isEligible(Date date) const
{
    // Dismissal or submission ends eligibility for good; a sent notification does not, so the
    // in-app prompt stays visible after posting.
    if (!canPresentPrompt || hasValue(kDismissedKey) || hasValue(kSubmittedKey)) {
        return false;
    }
    const auto eligible = eligibleDate();
    return eligible && date >= *eligible;
}

void FeedbackPromptController::cancelEligibilityTask()
{
    if (eligibilityTask_) {
        eligibilityTask_->request_stop();
        eligibilityTask_.reset();
    }
}

void FeedbackPromptController::refreshEligibility()
{
    ++refreshCount_;
    cancelEligibilityTask();
    const bool eligible = isEligible(deps_.clock->now());
    // The callback fires only when visibility changes, not on every refresh.
    if (eligible != isPromptVisible_) {
        isPromptVisible_ = eligible;
        if (onPromptVisibilityChange) {
            onPromptVisibilityChange(eligible);
        }
    }
    if (eligible) {
        runDetached(runPost(QPointer<FeedbackPromptController>(this)));
    } else {
        // Arms a wait for the eligible date; none is armed when dismissed, submitted, not
        // presentable or without a first launch.
        scheduleEligibilityTask();
    }
}

QCoro::Task<void> FeedbackPromptController::runPost(QPointer<FeedbackPromptController> self)
{
    try {
        co_await self->postNotificationIfEligible();
    } catch (const std::exception &) {
        // Refused: nothing was recorded, so a later refresh tries again.
    }
    // The controller may have been destroyed while the post was suspended.
    if (self) {
        emit self->postAttemptFinished();
    }
}

QCoro::Task<void> FeedbackPromptController::postNotificationIfEligible()
{
    QPointer<FeedbackPromptController> self(this);
    // One post at a time: a refresh while one is in flight adds nothing.
    if (hasValue(kNotificationSentKey) || posting_ || !deps_.notificationCenter) {
        co_return;
    }
    posting_ = true;
    std::shared_ptr<DesktopNotifications> center = deps_.notificationCenter;
    // Clears posting_ on every exit from the coroutine, including a throw from notify, and only if
    // the controller still exists.
    struct Reset {
        QPointer<FeedbackPromptController> self;
        ~Reset()
        {
            if (self) {
                self->posting_ = false;
            }
        }
    } reset{self};

    // "Allowed" on this desktop: a notification server answers.
    const auto server = co_await center->serverInformation(true);
    // Checked again after the await: the controller may be gone, or a dismissal, submission or
    // another post may have happened meanwhile.
    if (!self || !server || hasValue(kNotificationSentKey) || !isEligible(deps_.clock->now())) {
        co_return;
    }
    DesktopNotificationRequest request;
    request.identifier = kPromptIdentifier;
    request.title = kTitle;
    request.body = kBody;
    request.actions = {{DesktopNotifications::kDefaultAction, QStringLiteral("Give feedback")},
                       {kProvideAction, QStringLiteral("Give feedback")},
                       {kNeverShowAction, QStringLiteral("Never show this notification again")}};
    // A refusal throws here, so the sent date below is never written and a later refresh tries
    // again.
    co_await center->notify(request);
    if (self) {
        // Written and synced at once so a restart does not post a second time.
        defaults::writeDate(*deps_.defaults, kNotificationSentKey, deps_.clock->now());
        deps_.defaults->sync();
    }
}

void FeedbackPromptController::scheduleEligibilityTask()
{
    if (!canPresentPrompt || hasValue(kDismissedKey) || hasValue(kSubmittedKey)) {
        return;
    }
    const auto eligible = eligibleDate();
    if (!eligible) {
        return;
    }
    // Rounded up and at least one second, so a date already past still waits a second instead of
    // refreshing at once; 0.2 s left gives 1.
    const double delay = std::max(std::ceil(*eligible - deps_.clock->now()), 1.0);
    cancelEligibilityTask();
    eligibilityTask_.emplace();
    runDetached(waitForEligibility(QPointer<FeedbackPromptController>(this), deps_.sleeper, delay, eligibilityTask_->get_token()));
}

QCoro::Task<void> FeedbackPromptController::waitForEligibility(QPointer<FeedbackPromptController> self,
                                                               std::shared_ptr<Sleeper> sleeper, double seconds,
                                                               std::stop_token stop)
{
    co_await sleeper->sleep(seconds, stop);
    // Stop can be requested during the sleep; checking it keeps a cancelled wait from refreshing.
    if (self && !stop.stop_requested()) {
        self->refreshEligibility();
    }
}

void FeedbackPromptController::removePrompt()
{
    if (deps_.notificationCenter) {
        runDetached(deps_.notificationCenter->close(kPromptIdentifier));
    }
}

void FeedbackPromptController::recordDismissal()
{
    // The refresh that follows hides the prompt and cancels the wait, since isEligible now returns
    // false.
    defaults::writeDate(*deps_.defaults, kDismissedKey, deps_.clock->now());
    deps_.defaults->sync();
    removePrompt();
    refreshEligibility();
}

void FeedbackPromptController::recordSubmission()
{
    defaults::writeDate(*deps_.defaults, kSubmittedKey, deps_.clock->now());
    deps_.defaults->sync();
    removePrompt();
    refreshEligibility();
}

} // namespace quillby
