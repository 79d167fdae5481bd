// The report's texts as drawn: the headline values and their units on one baseline, and the
// range limits, fixed texts that keep their points in a locale with a decimal comma.

#include "InkMeasure.h"

#include "insights_window/InsightsNumberLabel.h"
#include "insights_window/InsightsReportView.h"

#include <QLabel>
#include <QLocale>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace quillby::test {
namespace {

InsightsSummary summary()
{
    InsightsSummary s;
    s.readingCount = 100;
    s.meanMgdl = 142;
    s.standardDeviationMgdl = 38;
    s.gmi = InsightsGMI::available(6.7);
    const InsightsBand bands[] = {InsightsBand::veryLow, InsightsBand::low, InsightsBand::inRange, InsightsBand::high,
                                  InsightsBand::veryHigh};
    const double fractions[] = {0.01, 0.04, 0.667, 0.2, 0.083};
    for (std::size_t i = 0; i < 5; ++i) {
        s.bands.push_back({bands[i], 0, fractions[i]});
    }
    return s;
}

QStringList shownTexts(const QWidget &root)
{
    QStringList texts;
    for (const auto *label : root.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&root)) {
            continue;
        }
        if (label->textFormat() == Qt::PlainText) {
            texts << label->text();
        } else {
            QTextDocument document;
            document.setHtml(label->text());
            texts << document.toPlainText();
        }
    }
    return texts;
}

// The lowest inked row of the first glyph drawn in `area`: the baseline of a glyph without a
// descender (a digit, "m", "%").
int firstGlyphBaseline(const QImage &image, const QRect &area, QRgb background)
{
    const auto columns = inkRuns(image, area, background, false);
    if (columns.empty()) {
        return -1;
    }
    const QRect glyph(columns.front().first, area.top(), columns.front().second - columns.front().first + 1,
                      area.height());
    return inkBounds(image, glyph, background).bottom();
}

// Each headline value and its unit stand on the value's baseline: "mg/dL" small and "%" in
// the value's size alike, in mg/dL and in mmol/L.
TEST(InsightsReportText, HeadlineValuesAndUnitsShareTheBaseline)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const GlucoseUnits unit : {GlucoseUnits::mgdL, GlucoseUnits::mmolL}) {
        InsightsReportView view(summary(), unit);
        view.resize(1000, 700);
        view.show();
        for (const char *id : {"mean", "standardDeviation", "gmi"}) {
            SCOPED_TRACE(id);
            auto *card = view.findChild<QWidget *>(QStringLiteral("insightsHighlight_") + id);
            auto *value = card->findChild<InsightsNumberLabel *>("value");
            auto *unitLabel = card->findChild<QLabel *>("unit");
            ASSERT_TRUE(value && unitLabel && unitLabel->isVisible());
            const QImage image = card->grab().toImage();
            const QRgb background = image.pixel(card->width() - 1, card->height() - 1);
            const QRect valueArea(value->mapTo(card, QPoint(0, 0)), value->size());
            const QRect unitArea(unitLabel->mapTo(card, QPoint(0, 0)), unitLabel->size());
            const int valueBaseline = firstGlyphBaseline(image, valueArea, background);
            const int unitBaseline = firstGlyphBaseline(image, unitArea, background);
            ASSERT_GE(valueBaseline, 0);
            ASSERT_GE(unitBaseline, 0);
            EXPECT_NEAR(unitBaseline, valueBaseline, 1);
            // The unit 5 points after the value (1 for "%").
            EXPECT_EQ(unitArea.left() - valueArea.right() - 1, unitLabel->text() == QStringLiteral("%") ? 1 : 5);
        }
    }
}

// In a locale with a decimal comma the numbers follow it, while the range limits of mmol/L keep
// their points: they are fixed texts (the explanation's are checked with its sections).
TEST(InsightsReportText, FixedTextsKeepTheirPointsInGerman)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    InsightsReportView report(summary(), GlucoseUnits::mmolL);
    const QStringList texts = shownTexts(report);
    for (const char *range : {"<3.0 mmol/L", "3.0–<3.9 mmol/L", "3.9–10.0 mmol/L", ">10.0–13.9 mmol/L", ">13.9 mmol/L"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(range))) << range;
    }
    // The numbers computed are the locale's: 142 mg/dL is 7,9 mmol/L, 66.7 % is 66,7 %.
    const auto *mean = report.findChild<QWidget *>("insightsHighlight_mean")->findChild<InsightsNumberLabel *>("value");
    EXPECT_EQ(mean->finalText(), QStringLiteral("7,9"));
    EXPECT_TRUE(report.findChild<QWidget *>("insightsBand_inRange")
                    ->findChild<InsightsNumberLabel *>("percent")
                    ->finalText()
                    .startsWith(QStringLiteral("66,7")));

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

} // namespace
} // namespace quillby::test
