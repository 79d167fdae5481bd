/*
 * Builds the spoken text of the profile chart. binDescription joins a bin's time span from
 * binLabel with one of three value texts: its percentile summary, a count of the days it has
 * together with the minimum it needs, or a note that it has none. activeBinDescription applies
 * this to the bin activeBin finds, and without one falls back to the profile's help text from
 * InsightsAGPView.
 */
#include "insights_window/InsightsAGPChart.h"

#include "insights_window/InsightsAGPView.h"
#include "insights_window/InsightsFormat.h"

// What screen readers hear of the profile chart: a quarter hour's time and its values.

namespace quillby {

QString InsightsAGPChart::binDescription(const InsightsAGPBin &bin) const
{
    QString values;
    // The cases are checked in order, so a bin with percentiles is always summarised, whatever its
    // reading count; the day count is spoken only for bins that have readings but no percentiles.
    if (bin.percentiles) {
        values = medianAccessibilityValue(bin, *bin.percentiles, unit_);
    } else if (bin.readingCount > 0) {
        values = QStringLiteral("Readings from ") + InsightsFormat::dayCount(bin.dayCount) +
                 QStringLiteral(". At least %1 are needed.").arg(kInsightsAGPMinimumDays);
    } else {
        values = QStringLiteral("No readings collected");
    }
    return binLabel(bin) + QStringLiteral(": ") + values;
}

QString InsightsAGPChart::activeBinDescription() const
{
    const auto bin = activeBin();
    return bin ? binDescription(*bin) : InsightsAGPView::profileHelpText(profile_);
}

QString InsightsAGPChart::binLabel(const InsightsAGPBin &bin)
{
    // The span runs from the bin's start to 15 minutes later; for the last bin, starting at 1425,
    // the end is 1440, which timeLabel receives as is.
    return InsightsFormat::timeLabel(bin.startMinute, true) + QStringLiteral("–") +
           InsightsFormat::timeLabel(bin.startMinute + 15, true);
}

QString InsightsAGPChart::medianAccessibilityValue(const InsightsAGPBin &bin, const InsightsAGPPercentiles &p,
                                                   GlucoseUnits unit)
{
    const auto v = [unit](double mgdl) { return InsightsFormat::glucose(mgdl, unit); };
    // The unit is named once, after the 90 percent range, and covers all five values before it.
    return QStringLiteral("Median %1; middle 50 percent %2 to %3; middle 90 percent %4 to %5 %6, from %7 and %8 "
                          "readings.")
        .arg(v(p.medianMgdl), v(p.p25Mgdl), v(p.p75Mgdl), v(p.p5Mgdl), v(p.p95Mgdl), InsightsFormat::unitText(unit),
             InsightsFormat::dayCount(bin.dayCount), InsightsFormat::integer(bin.readingCount));
}

} // namespace quillby
