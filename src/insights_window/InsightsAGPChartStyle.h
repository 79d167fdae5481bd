#pragma once

// What the profile chart's plot, callout and legend share: its fixed measures and the colours
// that carry meaning, for the appearance of a palette.

#include "insights_window/InsightsSurfaces.h"
#include "platform/Appearance.h"

#include <QColor>
#include <QPalette>

namespace quillby::insights_agp {

inline constexpr double kDayMinutes = 1440;
inline constexpr double kTargetLowMgdl = 70;
inline constexpr double kTargetHighMgdl = 180;
inline constexpr int kChartHeight = 300;
// Room around the plot: x labels below, y labels at the trailing edge.
inline constexpr double kLeftMargin = 4;
inline constexpr double kTopMargin = 6;
inline constexpr double kRightMargin = 40;
inline constexpr double kBottomMargin = 22;

inline QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The colours that carry meaning, for the appearance of `palette`.
inline QColor medianColor(const QPalette &palette)
{
    return isDarkPalette(palette) ? QColor::fromRgbF(0.67f, 0.82f, 1.0f) : InsightsColors::systemBlue();
}
inline QColor outerBandColor(const QPalette &palette)
{
    return withAlpha(InsightsColors::systemBlue(), isDarkPalette(palette) ? 0.14 : 0.11);
}
inline QColor innerBandColor(const QPalette &palette)
{
    return withAlpha(InsightsColors::systemBlue(), isDarkPalette(palette) ? 0.30 : 0.24);
}
inline QColor primary(const QPalette &palette, double alpha)
{
    return withAlpha(palette.color(QPalette::WindowText), alpha);
}

} // namespace quillby::insights_agp
