/*
 * Builds the profile card: a header that shows the unit, a placeholder while no bin has
 * percentiles, the chart made when first needed, and a legend of swatches, a target-range label
 * and a note about gaps. setProfile drives the card after construction: it swaps chart and
 * placeholder, renews the unit, target and tooltip texts, and shows the gap note when any bin
 * lacks percentiles. Once made, the chart sits at layout index 1, between header and placeholder,
 * and is hidden rather than removed. timeZoneName and profileHelpText build the header's tooltip,
 * which the chart also speaks when no bin is active.
 */
#include "insights_window/InsightsAGPView.h"

#include "insights_window/InsightsAGPChartStyle.h"
#include "insights_window/InsightsFormat.h"
#include "insights_window/InsightsSurfaces.h"
#include "widgets/AccessibilityMarks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace quillby {

using namespace insights_agp;

namespace {

// A small painted swatch for the legend.
class Swatch : public QWidget {
public:
    enum class Kind { median, inner, outer, target };
    Swatch(Kind kind, QWidget *parent) : QWidget(parent), kind_(kind)
    {
        // The median swatch is a thin 14 by 3 bar like the drawn line; the others are 12 by 10
        // boxes.
        setFixedSize(kind == Kind::median ? QSize(14, 3) : QSize(12, 10));
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = rect();
        switch (kind_) {
        case Kind::median:
            p.setBrush(medianColor(palette()));
            p.drawRoundedRect(r, 1.5, 1.5);
            break;
        case Kind::inner:
            p.setBrush(innerBandColor(palette()));
            p.drawRoundedRect(r, 2, 2);
            break;
        case Kind::outer:
            p.setBrush(outerBandColor(palette()));
            p.drawRoundedRect(r, 2, 2);
            break;
        case Kind::target:
            p.setBrush(withAlpha(InsightsColors::green(), 0.18));
            p.drawRoundedRect(r, 2, 2);
            p.setPen(QPen(withAlpha(InsightsColors::green(), 0.6), 1));
            // Half a point inward puts each 1-point edge line on a whole pixel row, marking the
            // target's bounds as on the chart.
            p.drawLine(QPointF(r.left(), r.top() + 0.5), QPointF(r.right(), r.top() + 0.5));
            p.drawLine(QPointF(r.left(), r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
            break;
        }
    }

private:
    Kind kind_;
};

// The swatch is hidden from screen readers, so the label carries the item alone, its accessible
// name spelling out shorthand such as "25–75%".
QWidget *legendItem(Swatch::Kind kind, const QString &text, const QString &accessibleLabel, QWidget *parent)
{
    auto *item = new QWidget(parent);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto *swatch = new Swatch(kind, item);
    hideFromAccessibility(swatch);
    row->addWidget(swatch, 0, Qt::AlignVCenter);
    auto *label = plainLabel(text, item);
    label->setAccessibleName(accessibleLabel);
    row->addWidget(label);
    return item;
}

} // namespace

InsightsAGPView::InsightsAGPView(const InsightsAGP &profile, GlucoseUnits unit, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    // The text set here is replaced by setProfile at the end of the constructor.
    unitLabel_ = plainLabel(InsightsFormat::unitText(unit), this);
    useSecondaryText(unitLabel_);
    header_ = new InsightsCardHeader(QStringLiteral("Ambulatory glucose profile"), QString(), unitLabel_, this);
    column->addWidget(header_);

    placeholder_ = new QWidget(this);
    placeholder_->setObjectName(QStringLiteral("insightsAGPCollecting"));
    // The placeholder has the fixed height kChartHeight from the chart style.
    placeholder_->setFixedHeight(kChartHeight);
    auto *row = new QHBoxLayout(placeholder_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *icon = new QLabel(placeholder_);
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(insightsSymbol(QStringLiteral("chart.xyaxis.line"), InsightsColors::tertiaryText(InsightsColors::palette()))
                          .pixmap(28, 28));
    hideFromAccessibility(icon);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto *title = plainLabel(QStringLiteral("Collecting a daily profile"), placeholder_);
    scaleFont(title, 1.0, QFont::Medium);
    texts->addWidget(title);
    auto *detail = plainLabel(QStringLiteral("Each time of day needs readings from at least %1 days. The profile "
                                             "will appear as more history is saved.")
                                  .arg(kInsightsAGPMinimumDays),
                              placeholder_);
    detail->setWordWrap(true);
    useSecondaryText(detail);
    texts->addWidget(detail);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    column->addWidget(placeholder_);

    auto *legend = new QWidget(this);
    auto *legendColumn = new QVBoxLayout(legend);
    legendColumn->setContentsMargins(0, 0, 0, 0);
    legendColumn->setSpacing(8);
    auto *items = new QHBoxLayout();
    items->setSpacing(14);
    items->addWidget(legendItem(Swatch::Kind::median, QStringLiteral("Median"), QStringLiteral("Median"), legend));
    items->addWidget(legendItem(Swatch::Kind::inner, QStringLiteral("25–75%"),
                                QStringLiteral("25th to 75th percentile, the middle 50 percent"), legend));
    items->addWidget(legendItem(Swatch::Kind::outer, QStringLiteral("5–95%"),
                                QStringLiteral("5th to 95th percentile, the middle 90 percent"), legend));
    // The target item starts with no text: its bounds depend on the unit, so setProfile writes
    // them.
    QWidget *target = legendItem(Swatch::Kind::target, QString(), QString(), legend);
    // legendItem makes exactly one QLabel in each item, so this finds the target's label.
    targetLegend_ = target->findChild<QLabel *>();
    items->addWidget(target);
    items->addStretch(1);
    legendColumn->addLayout(items);
    gapNote_ = plainLabel(QStringLiteral("Gaps: fewer than %1 days of readings").arg(kInsightsAGPMinimumDays), legend);
    gapNote_->setObjectName(QStringLiteral("insightsAGPGapNote"));
    useSecondaryText(gapNote_);
    // Hidden, the gap note keeps its space, so the legend's height does not change when gaps come
    // and go.
    QSizePolicy keepSpace = gapNote_->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    gapNote_->setSizePolicy(keepSpace);
    legendColumn->addWidget(gapNote_);
    // This runs once, after every legend label, the gap note included, has been added.
    for (auto *label : legend->findChildren<QLabel *>()) {
        scaleFont(label, 0.85);
    }
    column->addWidget(legend);
    // Called last because it uses the unit label, header, target label and gap note made above.
    setProfile(profile, unit);
}

void InsightsAGPView::setAnnouncer(Announcer *announcer)
{
    announcer_ = announcer;
    if (chart_) {
        chart_->setAnnouncer(announcer);
    }
}

InsightsAGPChart *InsightsAGPView::chart() const
{
    // A hidden chart is reported as none, so callers only ever get the chart on screen.
    return chart_ && !chart_->isHidden() ? chart_ : nullptr;
}

void InsightsAGPView::setProfile(const InsightsAGP &profile, GlucoseUnits unit)
{
    unitLabel_->setText(InsightsFormat::unitText(unit));
    header_->setToolTip(profileHelpText(profile));
    // The chart is shown only when at least one bin has percentiles; otherwise the placeholder
    // takes its place.
    const bool hasPoints = std::any_of(profile.bins.begin(), profile.bins.end(),
                                       [](const InsightsAGPBin &bin) { return bin.percentiles.has_value(); });
    if (hasPoints && !chart_) {
        // A new chart already gets this profile in its constructor, so only an existing one needs
        // setProfile.
        chart_ = new InsightsAGPChart(profile, unit, this);
        chart_->setAnnouncer(announcer_);
        // Index 0 is the header, so the chart goes before the placeholder.
        static_cast<QVBoxLayout *>(layout())->insertWidget(1, chart_);
    } else if (chart_) {
        // Hidden behind the placeholder, the chart keeps its hover and selection for when the
        // profile comes back.
        chart_->setProfile(profile, unit);
    }
    if (chart_) {
        chart_->setVisible(hasPoints);
    }
    placeholder_->setVisible(!hasPoints);
    // The target bounds are fixed at 70 and 180 mg/dL and formatted in the view's unit.
    const QString low = InsightsFormat::glucose(kTargetLowMgdl, unit);
    const QString high = InsightsFormat::glucose(kTargetHighMgdl, unit);
    targetLegend_->setText(QStringLiteral("Target %1–%2").arg(low, high));
    updateAccessibleName(targetLegend_, QStringLiteral("Target %1 to %2 %3").arg(low, high, InsightsFormat::unitText(unit)));
    const bool hasGaps = std::any_of(profile.bins.begin(), profile.bins.end(),
                                     [](const InsightsAGPBin &bin) { return !bin.percentiles.has_value(); });
    gapNote_->setVisible(hasGaps);
}

QString InsightsAGPView::timeZoneName(const std::string &identifier)
{
    // An invalid zone, or a zone with no display name, falls back to the identifier itself.
    const QTimeZone zone(QByteArray::fromStdString(identifier));
    if (!zone.isValid()) {
        return QString::fromStdString(identifier);
    }
    // The generic short name in the default locale is used, rather than a name for standard or
    // daylight time.
    const QString name = zone.displayName(QTimeZone::GenericTime, QTimeZone::ShortName, QLocale());
    return name.isEmpty() ? QString::fromStdString(identifier) : name;
}

QString InsightsAGPView::profileHelpText(const InsightsAGP &profile)
{
    // The day count is the profile's contributing days, and the zone is named as timeZoneName
    // gives it.
    return QStringLiteral("%1 combined into a single day, using %2.")
        .arg(InsightsFormat::dayCount(profile.contributingDayCount), timeZoneName(profile.timeZoneIdentifier));
}

} // namespace quillby
