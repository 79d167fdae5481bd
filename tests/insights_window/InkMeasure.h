#pragma once

// Where a widget's drawing puts ink: measured on its picture, so a test checks what is drawn,
// not how the code meant to draw it.

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quillby::test {

// A pixel carries ink when it is clearly away from the background colour.
inline bool isInk(const QImage &image, int x, int y, QRgb background, int threshold = 90)
{
    const QRgb p = image.pixel(x, y);
    return std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
               std::abs(qBlue(p) - qBlue(background)) >
           threshold;
}

// The smallest rectangle of `area` that holds all its ink (empty when there is none).
inline QRect inkBounds(const QImage &image, const QRect &area, QRgb background)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (isInk(image, x, y, background)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// Runs [first, last] of consecutive rows (or columns) of `area` that hold ink.
inline std::vector<std::pair<int, int>> inkRuns(const QImage &image, const QRect &area, QRgb background, bool rows)
{
    std::vector<std::pair<int, int>> runs;
    const int from = rows ? area.top() : area.left();
    const int to = rows ? area.bottom() : area.right();
    bool inRun = false;
    for (int i = from; i <= to; ++i) {
        bool ink = false;
        const int across = rows ? area.right() : area.bottom();
        for (int j = rows ? area.left() : area.top(); j <= across && !ink; ++j) {
            ink = rows ? isInk(image, j, i, background) : isInk(image, i, j, background);
        }
        if (ink && !inRun) {
            runs.push_back({i, i});
        } else if (ink) {
            runs.back().second = i;
        }
        inRun = ink;
    }
    return runs;
}

// A font whose digits differ in width, and its narrowest digit.
struct ProportionalDigits {
    QString family;
    QChar narrow;        // the narrowest digit
    double widest = 0;   // the widest digit's advance
    double gap = 0;      // how much narrower `narrow` is than the widest digit
};

// The installed family with the largest difference between its widest and its narrowest digit
// at `pixelSize` and `weight`. Most text fonts' digits are all equally wide; the base-35 fonts'
// dingbats (fonts-urw-base35) are not, which is all these tests need.
inline ProportionalDigits proportionalDigits(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    ProportionalDigits best;
    for (const QString &family : QFontDatabase::families()) {
        QFont font(family);
        font.setPixelSize(pixelSize);
        font.setWeight(weight);
        const QFontMetricsF metrics(font);
        double widest = 0;
        double narrowest = 1e9;
        QChar narrow;
        for (char digit = '0'; digit <= '9'; ++digit) {
            const double advance = metrics.horizontalAdvance(QLatin1Char(digit));
            widest = std::max(widest, advance);
            if (advance < narrowest) {
                narrowest = advance;
                narrow = QLatin1Char(digit);
            }
        }
        if (widest - narrowest > best.gap) {
            best = {family, narrow, widest, widest - narrowest};
        }
    }
    return best;
}

// The centres of the first `count` runs of inked columns in `area`.
inline std::vector<double> inkRunCentres(const QImage &image, const QRect &area, QRgb background, std::size_t count)
{
    std::vector<double> centres;
    for (const auto &run : inkRuns(image, area, background, false)) {
        if (centres.size() == count) {
            break;
        }
        centres.push_back((run.first + run.second) / 2.0);
    }
    return centres;
}

} // namespace quillby::test
