/*
 * Turns the Insights window's numbers into text in the current QLocale. `decimal` and
 * `shortDecimal` build the number texts, and `percent` passes its number text to
 * `percentOfNumber`. `percentOfNumber` takes the percent sign and its spacing from ICU's percent
 * pattern, cached per thread and read again when the locale name changes. `clampedInt` turns
 * computed doubles into ints without overflow.
 */
#include "insights_window/InsightsFormat.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <unicode/unum.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillby {

namespace {

// What the locale writes before and after the number of a percentage ("" and " %" in German, "%"
// and "" in Turkish, "" and "%" in English), from its percent pattern in ICU's locale data.
struct PercentAffixes {
    // Name of the locale the affixes were read for; it starts empty, so the first call reads them.
    QString locale;
    QString prefix;
    QString suffix;
};

// Reads into a 32-unit buffer. A failed or unterminated text clears `ok` and never sets it again,
// so two calls can share one flag.
QString numberFormatText(const UNumberFormat *format, UNumberFormatTextAttribute attribute, bool &ok)
{
    UErrorCode status = U_ZERO_ERROR;
    UChar text[32];
    const int32_t length = unum_getTextAttribute(format, attribute, text, std::size(text), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        ok = false;
        return {};
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

PercentAffixes readPercentAffixes(const QLocale &locale)
{
    // Fallback when ICU fails or gives nothing: no prefix and Qt's percent sign as suffix, so 50
    // reads "50%".
    PercentAffixes affixes{locale.name(), QString(), locale.percent()};
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UNumberFormat, decltype(&unum_close)> format(
        unum_open(UNUM_PERCENT, nullptr, 0, locale.name().toUtf8().constData(), nullptr, &status), &unum_close);
    if (U_FAILURE(status) || !format) {
        return affixes;
    }
    bool ok = true;
    const QString prefix = numberFormatText(format.get(), UNUM_POSITIVE_PREFIX, ok);
    const QString suffix = numberFormatText(format.get(), UNUM_POSITIVE_SUFFIX, ok);
    // Both texts empty or either read failing keeps the fallback rather than printing a bare
    // number.
    if (ok && !(prefix + suffix).isEmpty()) {
        affixes.prefix = prefix;
        affixes.suffix = suffix;
    }
    return affixes;
}

} // namespace

std::optional<int> clampedInt(double value, int low, int high)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double clamped = std::clamp(value, static_cast<double>(low), static_cast<double>(high));
    // Clamping happens before the cast, and the cast truncates toward zero: 1e12 with high 100
    // gives 100, and 2.9 gives 2.
    return static_cast<int>(clamped);
}

int clampedInt(double value, int low, int high, int fallback)
{
    return clampedInt(value, low, high).value_or(fallback);
}

QString InsightsFormat::unitText(GlucoseUnits unit)
{
    return unit == GlucoseUnits::mgdL ? QStringLiteral("mg/dL") : QStringLiteral("mmol/L");
}

QString InsightsFormat::glucose(double mgdl, GlucoseUnits unit)
{
    if (!std::isfinite(mgdl)) {
        return QStringLiteral("—");
    }
    // mmol/L is mg/dL divided by 18, so 180 mg/dL reads "10.0".
    return unit == GlucoseUnits::mgdL ? decimal(mgdl, 0) : decimal(mgdl / 18.0, 1);
}

QString InsightsFormat::decimal(double value, int fractionDigits)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    QString text = locale.toString(value, 'f', fractionDigits);
    // "-0" of a tiny negative value reads as 0.
    if (text.startsWith(locale.negativeSign()) && locale.toDouble(text) == 0.0) {
        text.remove(0, locale.negativeSign().size());
    }
    return text;
}

QString InsightsFormat::shortDecimal(double value, int maxFractionDigits)
{
    QString text = decimal(value, maxFractionDigits);
    const QString point = QLocale().decimalPoint();
    // Zeros are stripped only after a decimal point, so "100" stays whole while "72.50" becomes
    // "72.5" and "3.0" becomes "3".
    if (maxFractionDigits > 0 && text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(point)) {
            text.chop(point.size());
        }
    }
    return text;
}

QString InsightsFormat::percent(double fraction, int maxFractionDigits)
{
    // A fraction that is not finite reads as 0%.
    const double value = std::isfinite(fraction) ? fraction * 100.0 : 0.0;
    return percentOfNumber(shortDecimal(value, maxFractionDigits));
}

QString InsightsFormat::percentOfNumber(const QString &number)
{
    // Asked of ICU once per locale and thread; the locale may change while the program runs.
    thread_local PercentAffixes affixes;
    const QLocale locale;
    if (affixes.locale != locale.name()) {
        affixes = readPercentAffixes(locale);
    }
    return affixes.prefix + number + affixes.suffix;
}

QString InsightsFormat::integer(int value)
{
    return QLocale().toString(value);
}

QString InsightsFormat::dayCount(int days)
{
    return days == 1 ? QStringLiteral("1 day") : integer(days) + QStringLiteral(" days");
}

QString InsightsFormat::timeLabel(int minute, bool includeMinutes)
{
    // Brings any minute into 0...1439: -30 becomes 1410 (23:30), and 1440 becomes 0 (midnight).
    const int wrapped = ((minute % 1440) + 1440) % 1440;
    const QTime time(wrapped / 60, wrapped % 60);
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    if (!includeMinutes) {
        // Drop the minutes and the separator before them ("h:mm AP" -> "h AP", "HH:mm" -> "HH").
        static const QRegularExpression minutes(QStringLiteral("[^hHaApP\\s]*m+"));
        format.remove(minutes);
        format = format.trimmed();
    }
    // Seconds are removed from every label, with or without minutes.
    static const QRegularExpression seconds(QStringLiteral("[^hHmaApP\\s]*s+"));
    format.remove(seconds);
    return QLocale().toString(time, format.trimmed());
}

} // namespace quillby
