/*
 * Shows a 24-pixel indicator for history collection: a pie that fills with the collected share,
 * then a green checkmark once InsightsCollectionStatusState reaches its Complete phase. setInput
 * passes changed input to the shared state. Both setInput and the state's phaseChanged signal end
 * in refresh, which sets the tooltip and accessible description and moves the four
 * InsightsAnimatedValue fades and springs that paintEvent reads. A completion is acknowledged back
 * to the state after kCompletionDisplaySeconds, through a detached coroutine that a
 * std::stop_source can cancel, or at once when the view is destroyed.
 */
#include "insights_window/InsightsCollectionProgressView.h"

#include "core/async/RunDetached.h"
#include "insights_window/InsightsFormat.h"
#include "widgets/AccessibilityMarks.h"
#include "insights_window/InsightsSurfaces.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quillby {

namespace {
// Seconds the checkmark shows before its completion is acknowledged.
constexpr double kCompletionDisplaySeconds = 2.0;
}

// state_ is held by reference, so it must outlive the view, whose destructor still uses it. The
// sleeper is shared with each pending acknowledgement, so it stays alive while one waits.
InsightsCollectionProgressView::InsightsCollectionProgressView(InsightsCollectionStatusState &state,
                                                               std::shared_ptr<Sleeper> sleeper, QWidget *parent)
    : QWidget(parent)
    , state_(state)
    , sleeper_(std::move(sleeper))
    , pieOpacity_(new InsightsAnimatedValue(0, [this](double) { update(); }, this))
    , pieFill_(new InsightsAnimatedValue(0, [this](double) { update(); }, this))
    , checkOpacity_(new InsightsAnimatedValue(0, [this](double) { update(); }, this))
    , checkAppear_(new InsightsAnimatedValue(0, [this](double) { update(); }, this))
{
    setObjectName(QStringLiteral("insightsCollectionProgress"));
    setAccessibleName(QStringLiteral("History collection"));
    setFixedSize(24, 24);
    // A new phase can start or cancel the acknowledgement wait; refresh then redraws for that
    // phase.
    connect(&state_, &InsightsCollectionStatusState::phaseChanged, this, [this] {
        scheduleAcknowledgement();
        refresh();
    });
}

InsightsCollectionProgressView::~InsightsCollectionProgressView()
{
    // Going away during the notice ends it: reopening the window does not show it again.
    disconnect(&state_, nullptr, this, nullptr);
    // Cancels a pending acknowledgeLater. Its QPointer would also be null once the view is gone.
    acknowledgementStop_.request_stop();
    if (const auto id = completionID()) {
        state_.acknowledgeCompletion(*id);
    }
}

void InsightsCollectionProgressView::setInput(Input input, bool isSaving)
{
    // Compared before the move. isSaving_ is not part of the comparison, so a change in saving
    // alone refreshes the texts without updating the state.
    const bool changed = !input_ || *input_ != input;
    isSaving_ = isSaving;
    input_ = std::move(input);
    if (changed) {
        state_.update(input_->progress, input_->accountScope, input_->historyEpoch, input_->hasUnlockedInsights);
    }
    refresh();
}

std::optional<QUuid> InsightsCollectionProgressView::completionID() const
{
    if (const auto *complete = std::get_if<InsightsCollectionStatusState::Complete>(&state_.phase())) {
        return complete->id;
    }
    return std::nullopt;
}

// Visible only with input, with either progress or a Complete phase, with a phase other than
// Hidden, and with a state that matches the input's account scope and history epoch. A state left
// from another scope or epoch therefore draws nothing.
bool InsightsCollectionProgressView::isIndicatorVisible() const
{
    if (!input_) {
        return false;
    }
    const bool complete = completionID().has_value();
    return (input_->progress || complete) &&
           !std::holds_alternative<InsightsCollectionStatusState::Hidden>(state_.phase()) &&
           state_.matches(input_->accountScope, input_->historyEpoch);
}

std::optional<double> InsightsCollectionProgressView::fillFraction() const
{
    if (!input_ || !input_->progress) {
        return std::nullopt;
    }
    return input_->progress->progressFraction();
}

QString InsightsCollectionProgressView::statusText() const
{
    // Once Insights are unlocked this text wins over any progress, and it only adds whether
    // history saving is off.
    if (input_ && input_->hasUnlockedInsights) {
        return isSaving_ ? QStringLiteral("Initial 3-day collection complete")
                         : QStringLiteral("Initial 3-day collection complete. History saving is off");
    }
    if (!input_ || !input_->progress) {
        return {};
    }
    const auto &progress = *input_->progress;
    // The collected share shows as a percent with no decimals until the readiness gates are met.
    // ". History saving is off" is then appended whenever saving is off.
    QString text = progress.meetsReadinessGates()
                       ? QStringLiteral("Minimum dataset collected")
                       : QStringLiteral("Collecting history: %1 of the minimum dataset")
                             .arg(InsightsFormat::percent(progress.collectedShare(), 0));
    if (!isSaving_) {
        text += QStringLiteral(". History saving is off");
    }
    return text;
}

QString InsightsCollectionProgressView::coverageText() const
{
    if (!input_ || !input_->progress) {
        return {};
    }
    return InsightsFormat::percent(input_->progress->roundedDownCoverageFraction(), 1);
}

QString InsightsCollectionProgressView::collectionDaysText() const
{
    if (!input_ || !input_->progress) {
        return {};
    }
    return InsightsFormat::shortDecimal(input_->progress->roundedDownCollectionDays(), 1);
}

// The lines are joined with newlines, and the empty QString gives a blank line before the closing
// note. Before unlocking, the text lists days and coverage against their targets; after, it lists
// coverage only when progress exists.
QString InsightsCollectionProgressView::helpText() const
{
    QStringList lines;
    lines << statusText();
    if (!input_ || !input_->hasUnlockedInsights) {
        lines << QStringLiteral("Collection: %1 of 3 days").arg(collectionDaysText())
              << QStringLiteral("Latest 3 days: %1 saved (70% target)").arg(coverageText()) << QString()
              << QStringLiteral("Progress always uses the latest 3 days, regardless of the report period. Meeting "
                                "these targets does not guarantee representative data.");
    } else {
        if (input_->progress) {
            lines << QStringLiteral("Latest 3 days: %1 saved").arg(coverageText());
        }
        lines << QString()
              << QStringLiteral("Your report stays available if readings are missing. Individual metrics may need "
                                "more history.");
    }
    return lines.join(QLatin1Char('\n'));
}

void InsightsCollectionProgressView::setReduceMotion(bool reduce)
{
    reduceMotion_ = reduce;
    if (reduce) {
        // The pie's opacity and fill and the checkmark's scale jump to their targets.
        for (auto *value : {pieOpacity_, pieFill_, checkAppear_}) {
            value->finish();
        }
    }
}

bool InsightsCollectionProgressView::isAnimating() const
{
    return pieOpacity_->isAnimating() || pieFill_->isAnimating() || checkOpacity_->isAnimating() ||
           checkAppear_->isAnimating();
}

void InsightsCollectionProgressView::refresh()
{
    // A hidden indicator gets an empty tooltip and description.
    const bool visible = isIndicatorVisible();
    const QString help = visible ? helpText() : QString();
    if (toolTip() != help) {
        setToolTip(help);
    }
    if (accessibleDescription() != help) {
        setAccessibleDescription(help);
    }
    // A hidden indicator lets the mouse pass through, so hovering over it shows nothing.
    setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    // Nothing to say while it shows nothing: out of the tree.
    setHiddenFromAccessibility(this, !visible);

    // The spring gives way to reduced motion through reduceMotion_. The fades below pass false, so
    // they always animate.
    const auto spring = InsightsMotion::forWidget(this, reduceMotion_, InsightsMotion::spring(kSpringResponse));
    // Fades stay with reduced motion; they only need the indicator on screen.
    const auto fadeIn = InsightsMotion::forWidget(this, false, InsightsMotion::easeInOut());
    const auto fadeOut = InsightsMotion::forWidget(this, false, InsightsMotion::easeOut());

    const auto fraction = fillFraction();
    const bool pie = visible && !completionID() && fraction;
    if (pie) {
        // Arriving means the opacity was heading for 0, whether the pie was hidden or fading out.
        const bool arriving = pieOpacity_->target() == 0;
        // A pie that comes in comes in full size at its fill; one that is there moves its fill.
        pieFill_->moveTo(*fraction, arriving ? std::nullopt : spring);
        pieOpacity_->moveTo(1, spring);
    } else {
        pieOpacity_->moveTo(0, spring);
    }

    const bool checkmark = visible && completionID().has_value();
    // Arrival is detected by the checkmark's opacity target being 0, so a checkmark already shown
    // is left alone.
    if (checkmark && checkOpacity_->target() == 0) {
        // With reduced motion it appears at full size and only fades in. Otherwise it is fully
        // opaque at once and grows along the spring; resetting the scale to 0 first restarts the
        // growth even if an earlier appearance left it at 1.
        if (reduceMotion_) {
            checkAppear_->moveTo(1, std::nullopt);
            checkOpacity_->moveTo(1, fadeIn);
        } else {
            checkOpacity_->moveTo(1, std::nullopt);
            checkAppear_->moveTo(0, std::nullopt);
            checkAppear_->moveTo(1, spring);
        }
    } else if (!checkmark && checkOpacity_->target() == 1) {
        // Fades out only a checkmark still heading for full opacity, so a second refresh does not
        // restart the fade.
        checkOpacity_->moveTo(0, fadeOut);
    }
    update();
}

// Compares the Complete id with the one already scheduled. The same id, or none twice, returns, so
// repeated phaseChanged signals do not restart the 2-second wait. Otherwise it cancels any pending
// wait and, for a new id, starts one.
void InsightsCollectionProgressView::scheduleAcknowledgement()
{
    const auto id = completionID();
    if (id == scheduledFor_) {
        return;
    }
    acknowledgementStop_.request_stop();
    // A std::stop_source stays stopped once requested, so a fresh one is made for the next wait.
    acknowledgementStop_ = std::stop_source();
    scheduledFor_ = id;
    if (id) {
        runDetached(acknowledgeLater(QPointer<InsightsCollectionProgressView>(this), *id, sleeper_, acknowledgementStop_.get_token()));
    }
}

// Works through self rather than this, because the view may be gone when the sleep ends; the
// QPointer is then null.
QCoro::Task<void> InsightsCollectionProgressView::acknowledgeLater(QPointer<InsightsCollectionProgressView> self,
                                                                   QUuid id, std::shared_ptr<Sleeper> sleeper,
                                                                   std::stop_token stop)
{
    co_await sleeper->sleep(kCompletionDisplaySeconds, stop);
    // Either case stops it: the view was destroyed, or a newer schedule or the destructor
    // requested a stop.
    if (!self || stop.stop_requested()) {
        co_return;
    }
    self->state_.acknowledgeCompletion(id);
}

void InsightsCollectionProgressView::paintEvent(QPaintEvent *)
{
    const double checkmark = checkmarkOpacity();
    const double pie = pieOpacity();
    // Nothing is drawn while both layers are fully transparent.
    if (checkmark <= 0 && pie <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel, so the antialiased edge of the 24×24 disc stays inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (pie > 0) {
        p.setOpacity(std::min(pie, 1.0));
        const double fraction = std::clamp(pieFill(), 0.0, 1.0);
        QColor blue = InsightsColors::systemBlue();
        blue.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawEllipse(r);
        if (fraction > 0) {
            blue.setAlphaF(0.8f);
            p.setBrush(blue);
            // A full fill is drawn as the whole disc rather than as a sector.
            if (fraction >= 1) {
                p.drawEllipse(r);
            } else {
                QPainterPath sector;
                sector.moveTo(r.center());
                // Starts at 90°, the top, and a negative sweep runs clockwise. A fill of 0.5
                // sweeps -180° and fills the right half.
                sector.arcTo(r, 90.0, -fraction * 360.0);
                sector.closeSubpath();
                p.drawPath(sector);
            }
        }
        blue.setAlphaF(0.25f);
        p.setPen(QPen(blue, 0.75));
        p.setBrush(Qt::NoBrush);
        // Inset by 0.375, half the 0.75 pen, so the outline's stroke stays inside r.
        p.drawEllipse(r.adjusted(0.375, 0.375, -0.375, -0.375));
    }
    if (checkmark > 0) {
        // Grows out of its centre as it appears.
        const double scale = std::clamp(checkmarkScale(), 0.0, 1.0);
        p.setOpacity(std::min(checkmark, 1.0));
        // Scales about the centre: at scale 0.5 the 24-pixel symbol covers the middle 12 pixels.
        p.translate(QRectF(rect()).center());
        p.scale(scale, scale);
        p.translate(-QRectF(rect()).center());
        insightsSymbol(QStringLiteral("checkmark.circle.fill"), InsightsColors::green()).paint(&p, rect());
    }
}

} // namespace quillby
