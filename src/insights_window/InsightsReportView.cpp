/*
 * Builds the insights report: a row of headline cards, each with a value, unit and caption; a
 * fixed-width column of glucose-range rows, each with a share and a track; and the AGP chart
 * beside that column. The constructor builds the cards and the column and then fills everything
 * through setSummary. A later setSummary with a curve moves between the two summaries: card
 * numbers and band shares count, tracks slide, and a picture of the old chart fades out over the
 * new one. isAnimating and finishAnimations walk the same cards, bands and fade.
 */
#include "insights_window/InsightsReportView.h"

#include "insights_window/InsightsAGPView.h"
#include "insights_window/InsightsFormat.h"
#include "insights_window/InsightsNumberLabel.h"
#include "insights_window/InsightsSurfaces.h"
#include "widgets/AccessibilityMarks.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace quillby {

namespace {

// Shown in place of a glucose value that is missing or not finite, and for an unavailable GMI.
const QString kDash = QStringLiteral("—");

QFrame *verticalDivider(QWidget *parent)
{
    QFrame *line = makeSeparator(Qt::Vertical, parent);
    line->setFixedHeight(78);
    return line;
}

// The text of a percentage on its way from `shownText` to `finalText`: with a fraction digit
// when either has one, so the first step stays by the number it leaves (21.7 % counting to 0 %
// steps through 21.6 %, not 22 %).
InsightsNumberLabel::Format percentSteps(const QString &shownText, const QString &finalText)
{
    // The point of the current default locale, so the test matches the way the percent texts are
    // written.
    const QString point = QLocale().decimalPoint();
    const int digits = finalText.contains(point) || shownText.contains(point) ? 1 : 0;
    // The step gets a fraction, 0 to 1: 0.216 with one digit becomes 21.6 before the percent sign
    // is added.
    return [digits](double fraction) {
        return InsightsFormat::percentOfNumber(InsightsFormat::decimal(fraction * 100.0, digits));
    };
}

} // namespace

// A headline card's value and unit on the value's baseline: the unit `spacing` points after the
// value. The value keeps its reserved width where there is room and shrinks where there is not.
class InsightsValueLine : public QWidget {
public:
    InsightsValueLine(InsightsNumberLabel *value, QLabel *unit, QWidget *parent)
        : QWidget(parent), value_(value), unit_(unit)
    {
        // The line owns both labels and places them itself with setGeometry, without a layout.
        value_->setParent(this);
        unit_->setParent(this);
        unit_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Fixed vertically: the height is whatever sizeHint works out for the value and the unit.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // After the value's or the unit's text, font or visibility changed as well.
    void setSpacing(int spacing)
    {
        spacing_ = spacing;
        updateGeometry();
        place();
    }

    QSize sizeHint() const override
    {
        // The value at its full reserved width, and the unit after it.
        const QSize value = value_->sizeHint();
        return {value.width() + unitWidth(), heightFor(value.width(), value.height())};
    }
    QSize minimumSizeHint() const override
    {
        const QSize value = value_->sizeHint();
        // The value may give up width down to its shrink limit, but the height is still the full
        // one.
        return {value_->minimumSizeHint().width() + unitWidth(), heightFor(value.width(), value.height())};
    }

protected:
    bool event(QEvent *event) override
    {
        // A child's size hint changed, for example new text or a new font, so the hint is passed
        // up and both labels are placed again.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    // A hidden unit takes no width, and no spacing either.
    int unitWidth() const { return unit_->isHidden() ? 0 : spacing_ + unit_->sizeHint().width(); }
    int unitBaseline() const
    {
        // The unit is aligned to its top, so its baseline sits at its top margin plus the font's
        // ascent.
        return unit_->contentsMargins().top() + unit_->margin() + QFontMetrics(unit_->font()).ascent();
    }
    // The common baseline and the two tops for a value of this size.
    struct Placement {
        int valueTop = 0;
        int unitTop = 0;
    };
    Placement placementFor(int valueWidth, int valueHeight) const
    {
        const int valueBaseline = value_->baselineFor(valueWidth, valueHeight);
        // The lower of the two baselines is shared, so neither top goes negative: a value baseline
        // of 40 and a unit baseline of 14 give value top 0 and unit top 26.
        const int baseline = std::max(valueBaseline, unit_->isHidden() ? 0 : unitBaseline());
        return {baseline - valueBaseline, baseline - unitBaseline()};
    }
    int heightFor(int valueWidth, int valueHeight) const
    {
        const Placement at = placementFor(valueWidth, valueHeight);
        // The line is as high as the lower bottom of the two labels.
        int height = at.valueTop + valueHeight;
        if (!unit_->isHidden()) {
            height = std::max(height, at.unitTop + unit_->sizeHint().height());
        }
        return height;
    }
    void place()
    {
        const QSize wanted = value_->sizeHint();
        const int valueWidth =
            std::max(value_->minimumSizeHint().width(), std::min(wanted.width(), width() - unitWidth()));
        // The baseline is taken at the width chosen, since a narrower value draws a smaller font
        // with a smaller ascent.
        const Placement at = placementFor(valueWidth, wanted.height());
        value_->setGeometry(0, at.valueTop, valueWidth, wanted.height());
        if (!unit_->isHidden()) {
            // The unit starts after the width the value actually got, so it follows the value when
            // the value shrinks.
            unit_->setGeometry(valueWidth + spacing_, at.unitTop, unit_->sizeHint().width(), unit_->sizeHint().height());
        }
    }

    InsightsNumberLabel *value_;
    QLabel *unit_;
    // Points between value and unit; showHighlight sets 1 for a percent sign and 5 for other
    // units.
    int spacing_ = 5;
};

InsightsReportView::Card InsightsReportView::highlightCard(const Highlight &highlight, QWidget *parent)
{
    Card c;
    c.card = new QWidget(parent);
    // The highlight's id makes each card's name unique, for example insightsHighlight_mean.
    c.card->setObjectName(QStringLiteral("insightsHighlight_") + highlight.id);
    auto *column = new QVBoxLayout(c.card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    c.title = plainLabel(highlight.title, c.card);
    useSecondaryText(c.title);
    column->addWidget(c.title);

    c.value = new InsightsNumberLabel(c.card);
    c.value->setObjectName(QStringLiteral("value"));
    QFont valueFont = c.value->font();
    // A pixel size, so the shrinking in InsightsNumberLabel works on whole pixels.
    valueFont.setPixelSize(36);
    valueFont.setWeight(QFont::DemiBold);
    valueFont.setStyleHint(QFont::SansSerif);
    c.value->setFont(valueFont);
    // Where the card is too narrow for it, the value draws smaller, to 0.8 of its size at most.
    c.value->setShrinkLimit(0.8);
    // Empty until showHighlight sets the unit.
    c.unit = plainLabel(QString(), c.card);
    c.unit->setObjectName(QStringLiteral("unit"));
    c.valueLine = new InsightsValueLine(c.value, c.unit, c.card);
    column->addWidget(c.valueLine);
    c.caption = plainLabel(QString(), c.card);
    c.caption->setObjectName(QStringLiteral("caption"));
    useSecondaryText(c.caption);
    scaleFont(c.caption, 0.85);
    column->addWidget(c.caption);
    // The stretch keeps title, value and caption together at the top when the card is taller.
    column->addStretch(1);
    c.card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // One element for assistive technologies: its texts are read once, together.
    combineAccessibleChildren(c.card);
    return c;
}

void InsightsReportView::showHighlight(Card &c, const Highlight &highlight, GlucoseUnits unit,
                                       const std::optional<InsightsCurve> &curve)
{
    c.title->setText(highlight.title);
    InsightsNumberLabel::Format steps;
    // GMI counts with one decimal; every other card counts as glucose in the chosen unit.
    if (highlight.id == QStringLiteral("gmi")) {
        steps = [](double percent) { return InsightsFormat::decimal(percent, 1); };
    } else {
        steps = [unit](double mgdl) { return formatGlucose(mgdl, unit); };
    }
    // With no number, or with no number shown before, the value jumps to its text without
    // counting.
    c.value->setNumber(highlight.number, highlight.value, std::move(steps), curve);
    const bool percent = highlight.unit == QStringLiteral("%");
    c.unit->setVisible(highlight.unit.has_value());
    c.unit->setText(highlight.unit.value_or(QString()));
    if (percent) {
        // A percent sign takes the value's font and main colour, so it reads as part of the
        // number; other units take the view's font in secondary text.
        c.unit->setFont(c.value->font());
        c.unit->setForegroundRole(QPalette::WindowText);
    } else {
        c.unit->setFont(font());
        useSecondaryText(c.unit);
    }
    // Called after the unit's text, font and visibility are set, because setSpacing places both
    // labels again from their current size hints.
    c.valueLine->setSpacing(percent ? 1 : 5);
    c.caption->setVisible(highlight.caption.has_value());
    c.caption->setText(highlight.caption.value_or(QString()));
    c.card->setToolTip(highlight.help);
    // One element for assistive technologies, with the final numbers only.
    QStringList spoken{highlight.title, highlight.value};
    if (highlight.unit) {
        spoken << *highlight.unit;
    }
    if (highlight.caption) {
        spoken << *highlight.caption;
    }
    updateAccessibleName(c.card, spoken.join(QLatin1Char(' ')));
}

QString InsightsReportView::formatGlucose(double mgdl, GlucoseUnits unit)
{
    return InsightsFormat::glucose(mgdl, unit);
}

std::vector<InsightsReportView::Highlight> InsightsReportView::highlights(const InsightsSummary &summary,
                                                                          GlucoseUnits unit)
{
    const QString unitText = InsightsFormat::unitText(unit);
    // NaN or infinite values show as a dash rather than as a formatted number.
    const auto glucose = [&](const std::optional<double> &value) {
        return value && std::isfinite(*value) ? formatGlucose(*value, unit) : kDash;
    };
    std::vector<Highlight> result;
    // The same test, so a value shown as a dash never has a number to count from or to.
    const auto number = [](const std::optional<double> &value) {
        return value && std::isfinite(*value) ? value : std::nullopt;
    };
    // The order here is the order of the cards: setSummary matches highlights to cards by index,
    // and the constructor puts no divider after gmi, so gmi stays last.
    result.push_back({QStringLiteral("mean"), QStringLiteral("Average"), glucose(summary.meanMgdl), unitText,
                      std::nullopt, QStringLiteral("Mean glucose weighted by observed time over the selected period."),
                      number(summary.meanMgdl)});
    result.push_back({QStringLiteral("standardDeviation"), QStringLiteral("Standard deviation"),
                      glucose(summary.standardDeviationMgdl), unitText, std::nullopt,
                      QStringLiteral("Spread of glucose readings around the average, weighted by observed time."),
                      number(summary.standardDeviationMgdl)});
    // GMI starts out unavailable, with a dash, no unit and no number; a finite percent then fills
    // it in.
    Highlight gmi{QStringLiteral("gmi"), QStringLiteral("Estimated GMI"), kDash, std::nullopt, std::nullopt, QString(),
                  std::nullopt};
    if (const auto percent = summary.gmi.percent(); percent && std::isfinite(*percent)) {
        gmi.value = InsightsFormat::decimal(*percent, 1);
        gmi.number = *percent;
        gmi.unit = QStringLiteral("%");
        gmi.caption = QStringLiteral("Not a lab HbA1c result");
    } else {
        // When no reason is given, the unavailable GMI is explained as having no readings.
        switch (summary.gmi.unavailableReason().value_or(InsightsGMIUnavailableReason::noReadings)) {
        case InsightsGMIUnavailableReason::noReadings:
            gmi.caption = QStringLiteral("Needs saved readings");
            gmi.help = QStringLiteral("GMI needs saved readings, 14 days of history, and at least 70% collected coverage.");
            break;
        case InsightsGMIUnavailableReason::collectingHistory:
            gmi.caption = QStringLiteral("Needs 14 days of history");
            gmi.help = QStringLiteral("Available after 14 days of history with at least 70% collected coverage.");
            break;
        case InsightsGMIUnavailableReason::shortInterval:
            gmi.caption = QStringLiteral("Needs a 14-day period");
            gmi.help = QStringLiteral("Choose a period of at least 14 days.");
            break;
        case InsightsGMIUnavailableReason::insufficientCoverage:
            gmi.caption = QStringLiteral("Needs 70% coverage");
            // The current coverage with one fraction digit, so the help text says how far it is
            // from the 70% needed.
            gmi.help = QStringLiteral("Coverage is %1. At least 70% of the selected period is needed.")
                           .arg(InsightsFormat::percent(summary.coverage.fraction(), 1));
            break;
        }
    }
    result.push_back(gmi);
    return result;
}

QString InsightsReportView::bandName(InsightsBand band)
{
    switch (band) {
    case InsightsBand::veryLow:
        return QStringLiteral("Very low");
    case InsightsBand::low:
        return QStringLiteral("Low");
    case InsightsBand::inRange:
        return QStringLiteral("In range");
    case InsightsBand::high:
        return QStringLiteral("High");
    case InsightsBand::veryHigh:
        return QStringLiteral("Very high");
    }
    // Reached only by a value outside the enumerators: an empty name.
    return {};
}

QString InsightsReportView::bandRangeText(InsightsBand band, GlucoseUnits unit)
{
    // The consensus limits as fixed texts: they keep their points in every locale.
    const bool mg = unit == GlucoseUnits::mgdL;
    switch (band) {
    case InsightsBand::veryLow:
        return mg ? QStringLiteral("<54") : QStringLiteral("<3.0");
    case InsightsBand::low:
        return mg ? QStringLiteral("54–<70") : QStringLiteral("3.0–<3.9");
    case InsightsBand::inRange:
        return mg ? QStringLiteral("70–180") : QStringLiteral("3.9–10.0");
    case InsightsBand::high:
        return mg ? QStringLiteral(">180–250") : QStringLiteral(">10.0–13.9");
    case InsightsBand::veryHigh:
        return mg ? QStringLiteral(">250") : QStringLiteral(">13.9");
    }
    // A value outside the enumerators gives an empty text.
    return {};
}

QColor InsightsReportView::bandColor(InsightsBand band, const QPalette &palette)
{
    switch (band) {
    case InsightsBand::veryLow:
        return InsightsColors::veryLow(palette);
    case InsightsBand::low:
        return InsightsColors::red();
    case InsightsBand::inRange:
        return InsightsColors::green();
    case InsightsBand::high:
        return InsightsColors::yellow();
    case InsightsBand::veryHigh:
        return InsightsColors::orange();
    }
    // A value outside the enumerators gives a default, invalid colour.
    return {};
}

InsightsReportView::BandRow InsightsReportView::bandRow(const InsightsBandSummary &band, GlucoseUnits unit)
{
    BandRow b;
    b.band = band.band;
    // The row belongs to the ranges column and is deleted with it, or by setSummary when the bands
    // change.
    b.row = new QWidget(ranges_);
    b.row->setObjectName(QStringLiteral("insightsBand_") + QString::fromStdString(rawValue(band.band)));
    auto *column = new QVBoxLayout(b.row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *top = new QHBoxLayout();
    top->setSpacing(12);
    auto *names = new QVBoxLayout();
    names->setSpacing(1);
    auto *name = plainLabel(bandName(band.band), b.row);
    scaleFont(name, 1.0, QFont::Medium);
    names->addWidget(name);
    b.range = plainLabel(QString(), b.row);
    useSecondaryText(b.range);
    scaleFont(b.range, 0.85);
    names->addWidget(b.range);
    top->addLayout(names);
    top->addStretch(1);
    b.percent = new InsightsNumberLabel(b.row);
    b.percent->setObjectName(QStringLiteral("percent"));
    scaleFont(b.percent, 1.0, QFont::Medium);
    // Aligned to the top, so the share sits beside the band's name rather than centred against the
    // two lines of names.
    top->addWidget(b.percent, 0, Qt::AlignTop);
    column->addLayout(top);
    // The track starts at the band's share, so the row shows it before any animation runs.
    b.track = new InsightsRangeTrack(band.fraction, bandColor(band.band, InsightsColors::palette()), b.row);
    hideFromAccessibility(b.track);
    column->addWidget(b.track);
    // The row is one element: name, range and share read together.
    combineAccessibleChildren(b.row);
    InsightsRangeTrack *track = b.track;
    // Moves the track's fraction over time; it is a child of the row, so deleting the row deletes
    // it too.
    b.trackFraction = new InsightsAnimatedValue(band.fraction, [track](double f) { track->setFraction(f); }, b.row);
    // Without a curve the texts and the share appear at once.
    showBand(b, band, unit, std::nullopt);
    return b;
}

void InsightsReportView::showBand(BandRow &b, const InsightsBandSummary &band, GlucoseUnits unit,
                                  const std::optional<InsightsCurve> &curve)
{
    const QString range = bandRangeText(band.band, unit) + QLatin1Char(' ') + InsightsFormat::unitText(unit);
    b.range->setText(range);
    const QString percent = InsightsFormat::percent(band.fraction, 1);
    // A share that is not finite is drawn and counted as 0, while its text still comes from the
    // raw value.
    const double fraction = std::isfinite(band.fraction) ? band.fraction : 0.0;
    // The step format is built from the text shown before this call, so the count starts with the
    // digits it leaves.
    b.percent->setNumber(fraction, percent, percentSteps(b.percent->text(), percent), curve);
    b.trackFraction->moveTo(fraction, curve);
    updateAccessibleName(b.row, bandName(band.band) + QLatin1Char(' ') + range + QStringLiteral(", ") + percent);
}

void InsightsReportView::showProfile(const InsightsAGP &profile, GlucoseUnits unit,
                                     const std::optional<InsightsCurve> &curve)
{
    // The same profile in the same unit changes nothing, so a repeated summary neither restarts
    // the fade nor resets the chart.
    if (profile_ && shownProfile_ == profile && shownUnit_ == unit) {
        return;
    }
    shownProfile_ = profile;
    shownUnit_ = unit;
    // An earlier fade is ended before a new picture is put in its place.
    if (leavingOpacity_) {
        leavingOpacity_->finish();
    }
    // A fade needs a chart that exists and is visible, and a curve; otherwise the chart simply
    // changes.
    if (profile_ && curve && profile_->isVisible()) {
        // The old chart as it is on screen, over the new one, fading out.
        auto *leaving = new QLabel(this);
        leaving->setObjectName(QStringLiteral("insightsAGPLeaving"));
        leaving->setPixmap(profile_->grab());
        // The picture lies exactly over the chart, which then draws the new profile underneath it.
        leaving->setGeometry(profile_->geometry());
        // Mouse events pass through the picture to the new chart.
        leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
        hideFromAccessibility(leaving);
        // Fully opaque in the first frame, covering the new chart: the grab is filled with the
        // window's background, so the picture is marked opaque and the chart under it is not
        // drawn until the fade lets it show through. The opacity effect is added with the first
        // frame below 1, since a widget with an effect always counts as see-through.
        leaving->setAttribute(Qt::WA_OpaquePaintEvent, !profile_->testAttribute(Qt::WA_NoSystemBackground) &&
                                                           profile_->palette().brush(QPalette::Window).isOpaque());
        leaving->show();
        leaving->raise();
        leavingProfile_ = leaving;
        leavingOpacity_ = new InsightsAnimatedValue(1, [leaving](double opacity) {
            auto *effect = qobject_cast<QGraphicsOpacityEffect *>(leaving->graphicsEffect());
            if (!effect) {
                if (opacity >= 1) {
                    return;
                }
                leaving->setAttribute(Qt::WA_OpaquePaintEvent, false);
                effect = new QGraphicsOpacityEffect(leaving);
                leaving->setGraphicsEffect(effect);
            }
            effect->setOpacity(opacity);
        }, leaving);
        connect(leavingOpacity_, &InsightsAnimatedValue::finished, leaving, [this, leaving] {
            // The members are cleared only if they still point at this fade, since a later
            // showProfile may already have started another.
            if (leavingProfile_ == leaving) {
                leavingProfile_ = nullptr;
                leavingOpacity_ = nullptr;
            }
            leaving->deleteLater();
        });
        leavingOpacity_->moveTo(0, curve);
        if (!leavingOpacity_->isAnimating()) {
            delete leaving;   // a curve of no length: at once
            // The members are cleared as well, so isAnimating and finishAnimations do not reach
            // the deleted picture.
            leavingProfile_ = nullptr;
            leavingOpacity_ = nullptr;
        }
    }
    if (profile_) {
        // The same card shows the new profile: its hover, selection and focus stay.
        profile_->setProfile(profile, unit);
    } else {
        profile_ = new InsightsAGPView(profile, unit, this);
        profile_->setMinimumWidth(500);
        // Inserted first in the row, so the chart stands before the ranges column and takes the
        // row's stretch.
        secondRow_->insertWidget(0, profile_, 1, Qt::AlignTop);
    }
}

void InsightsReportView::setAnnouncer(Announcer *announcer)
{
    // Before the first profile there is no chart, and the announcer is not kept.
    if (profile_) {
        profile_->setAnnouncer(announcer);
    }
}

InsightsReportView::InsightsReportView(const InsightsSummary &summary, GlucoseUnits unit, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(48);

    auto *headline = new QWidget(this);
    headline->setObjectName(QStringLiteral("insightsHighlights"));
    auto *headlineRow = new QHBoxLayout(headline);
    headlineRow->setContentsMargins(0, 0, 0, 0);
    headlineRow->setSpacing(28);
    // One card for each highlight, and a divider after every card but gmi's, which comes last.
    for (const auto &highlight : highlights(summary, unit)) {
        cards_.push_back(highlightCard(highlight, headline));
        headlineRow->addWidget(cards_.back().card, 1, Qt::AlignTop);
        if (highlight.id != QStringLiteral("gmi")) {
            headlineRow->addWidget(verticalDivider(headline), 0, Qt::AlignTop);
        }
    }
    column->addWidget(headline);

    secondRow_ = new QHBoxLayout();
    secondRow_->setSpacing(56);
    ranges_ = new QWidget(this);
    ranges_->setObjectName(QStringLiteral("insightsTimeInRanges"));
    // A fixed width, so the chart beside it takes whatever width is left.
    ranges_->setFixedWidth(280);
    ranges_->setToolTip(QStringLiteral("Share of observed time. Ranges are fixed and separate from your alert thresholds."));
    rangesColumn_ = new QVBoxLayout(ranges_);
    rangesColumn_->setContentsMargins(0, 0, 0, 0);
    rangesColumn_->setSpacing(22);
    auto *heading = plainLabel(QStringLiteral("Glucose ranges"), ranges_);
    scaleFont(heading, 1.25, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("insightsTimeInRangesHeading"));
    markAccessibleHeading(heading);
    rangesColumn_->addWidget(heading);
    // The trailing stretch stays last: band rows are inserted before it.
    rangesColumn_->addStretch(1);
    secondRow_->addWidget(ranges_, 0, Qt::AlignTop);
    column->addLayout(secondRow_);
    // No curve: everything appears at once. bands_ is empty here, so rows are built for whatever
    // bands the summary has.
    setSummary(summary, unit, std::nullopt);
}

void InsightsReportView::setSummary(const InsightsSummary &summary, GlucoseUnits unit,
                                    const std::optional<InsightsCurve> &curve)
{
    const auto shown = highlights(summary, unit);
    // Matched by index, up to the smaller of the two counts.
    for (std::size_t i = 0; i < shown.size() && i < cards_.size(); ++i) {
        showHighlight(cards_[i], shown[i], unit, curve);
    }
    // The same ranges in the same order move; another set of ranges is laid out afresh.
    bool sameBands = bands_.size() == summary.bands.size();
    for (std::size_t i = 0; sameBands && i < bands_.size(); ++i) {
        sameBands = bands_[i].band == summary.bands[i].band;
    }
    if (sameBands) {
        for (std::size_t i = 0; i < bands_.size(); ++i) {
            showBand(bands_[i], summary.bands[i], unit, curve);
        }
    } else {
        for (auto &row : bands_) {
            // Deleting a row deletes its labels, its track and its trackFraction too, since all of
            // them are its children.
            delete row.row;
        }
        bands_.clear();
        for (const auto &band : summary.bands) {
            bands_.push_back(bandRow(band, unit));
            // count() - 1 is the trailing stretch, so each new row goes just above it, in the
            // summary's order.
            rangesColumn_->insertWidget(rangesColumn_->count() - 1, bands_.back().row);
        }
    }
    // The chart comes last, after the card and range texts are set.
    showProfile(summary.agp, unit, curve);
}

bool InsightsReportView::isAnimating() const
{
    // True as long as any card value, band share, track or chart fade is still moving.
    for (const auto &card : cards_) {
        if (card.value->isAnimating()) {
            return true;
        }
    }
    for (const auto &band : bands_) {
        if (band.percent->isAnimating() || band.trackFraction->isAnimating()) {
            return true;
        }
    }
    return leavingOpacity_ && leavingOpacity_->isAnimating();
}

void InsightsReportView::finishAnimations()
{
    // Every count and slide ends on its final value, and the chart fade ends too.
    for (auto &card : cards_) {
        card.value->finishAnimation();
    }
    for (auto &band : bands_) {
        band.percent->finishAnimation();
        band.trackFraction->finish();
    }
    if (leavingOpacity_) {
        leavingOpacity_->finish();
    }
}

} // namespace quillby
