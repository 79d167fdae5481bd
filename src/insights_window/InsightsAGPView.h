#pragma once

#include "core/GlucoseReading.h"
#include "insights/InsightsAGP.h"
#include "insights_window/InsightsAGPChart.h"

#include <QWidget>

#include <string>

class QLabel;

namespace quillby {

class Announcer;

// The profile card: header with the unit, the chart (or a placeholder while no bin has
// percentiles) and the legend with the note on gaps.
class InsightsAGPView : public QWidget {
    Q_OBJECT
public:
    InsightsAGPView(const InsightsAGP &profile, GlucoseUnits unit, QWidget *parent = nullptr);

    // Shows another profile or unit in the same card: the chart keeps its hover, selection and
    // keyboard focus; while no bin has percentiles the placeholder stands in for it.
    void setProfile(const InsightsAGP &profile, GlucoseUnits unit);
    void setAnnouncer(Announcer *announcer);

    // The chart, or none while the placeholder shows.
    InsightsAGPChart *chart() const;
    static QString profileHelpText(const InsightsAGP &profile);
    static QString timeZoneName(const std::string &identifier);

private:
    InsightsAGPChart *chart_ = nullptr;
    QWidget *placeholder_ = nullptr;
    QWidget *header_ = nullptr;
    QLabel *unitLabel_ = nullptr;
    QLabel *targetLegend_ = nullptr;
    QLabel *gapNote_ = nullptr;
    Announcer *announcer_ = nullptr;
};

} // namespace quillby
