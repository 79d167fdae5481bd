/*
 * Turns each glucose reading and the alert settings into at most one alert to post, and builds
 * that alert's text. candidateKinds lists the conditions a reading meets; rearm forgets one-shot
 * kinds whose episode ended, also from earlier readings in the same reply; nextAlert picks by a
 * fixed order and keeps active one-shot kinds silent, letting only low repeat; recordDelivered
 * marks a kind delivered. The state shared by these calls is activeOneShotAlertKinds and
 * lastAlertSentAt, so a caller re-arms before asking nextAlert and records only after a delivery
 * succeeded.
 */
#include "polling/GlucoseAlertEvaluator.h"

#include "core/AsciiText.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace quillby {

namespace {

// Low comes first, then rapid fall, so a reading that is both low and falling posts the low alert.
constexpr std::array kDecisionOrder{GlucoseAlertKind::lowThreshold, GlucoseAlertKind::rapidFall,
                                    GlucoseAlertKind::highThreshold, GlucoseAlertKind::rapidRise};

} // namespace

GlucoseAlertMessage alertMessage(GlucoseAlertKind kind, const GlucoseReading &reading, GlucoseUnits unit,
                                 double lowThresholdMgdL, double highThresholdMgdL)
{
    const std::string unitText = units::symbol(unit);
    const std::string lead = units::format(unit, reading.mgdL) + " " + unitText + " " + reading.trendArrow;
    switch (kind) {
    case GlucoseAlertKind::lowThreshold:
        return {"Low glucose alert",
                lead + " (low threshold " + units::format(unit, lowThresholdMgdL) + " " + unitText + ")"};
    case GlucoseAlertKind::highThreshold:
        return {"High glucose alert",
                lead + " (high threshold " + units::format(unit, highThresholdMgdL) + " " + unitText + ")"};
    case GlucoseAlertKind::rapidFall:
        return {"Rapid glucose drop", lead + ". Glucose is falling quickly."};
    case GlucoseAlertKind::rapidRise:
        return {"Rapid glucose rise", lead + ". Glucose is rising quickly."};
    }
    // Reached only for a value outside the enum's cases; it gives an empty title and body.
    return {};
}

const GlucoseAlertKinds &GlucoseAlertEvaluator::oneShotKinds()
{
    // Rapid fall is left out: it never becomes active, so it may alert on every reading that meets
    // it.
    static const GlucoseAlertKinds kinds{GlucoseAlertKind::lowThreshold, GlucoseAlertKind::highThreshold,
                                         GlucoseAlertKind::rapidRise};
    return kinds;
}

GlucoseAlertSettings GlucoseAlertEvaluator::settings(const std::optional<AppConfiguration> &configuration)
{
    // With no configuration the default-constructed settings apply.
    if (!configuration) {
        return {};
    }
    // A stored document may predate normalisation (thresholds typed in mmol/L, values out of
    // range); alerts compare in mg/dL, so use what the next save would store.
    return settings(configuration->normalized().app);
}

GlucoseAlertSettings GlucoseAlertEvaluator::settings(const AppSettings &app)
{
    GlucoseAlertSettings s;
    s.alertsEnabled = app.alertsEnabled;
    s.quietHoursEnabled = app.quietHoursEnabled;
    s.quietHoursStartMinutes = app.quietHoursStartMinutes;
    s.quietHoursEndMinutes = app.quietHoursEndMinutes;
    s.lowGlucoseThreshold = app.lowGlucoseThreshold;
    s.highGlucoseThreshold = app.highGlucoseThreshold;
    s.alertOnLowThreshold = app.alertOnLowThreshold;
    s.alertOnHighThreshold = app.alertOnHighThreshold;
    s.alertOnRapidFall = app.alertOnRapidFall;
    s.alertOnRapidRise = app.alertOnRapidRise;
    s.allowLowAlertsDuringQuietHours = app.allowLowAlertsDuringQuietHours;
    s.lowAlertRepeatMinutes = app.lowAlertRepeatMinutes;
    s.snoozeLowAlerts = app.snoozeLowAlerts;
    s.snoozeHighAlerts = app.snoozeHighAlerts;
    s.snoozeRapidChangeAlerts = app.snoozeRapidChangeAlerts;
    return s;
}

GlucoseAlertKinds GlucoseAlertEvaluator::candidateKinds(const GlucoseReading &reading,
                                                        const GlucoseAlertSettings &settings)
{
    GlucoseAlertKinds kinds;
    // Both thresholds are inclusive: with a low threshold of 70, a reading of exactly 70 is a low
    // candidate.
    if (settings.alertOnLowThreshold && reading.mgdL <= settings.lowGlucoseThreshold) {
        kinds.insert(GlucoseAlertKind::lowThreshold);
    }
    if (settings.alertOnHighThreshold && reading.mgdL >= settings.highGlucoseThreshold) {
        kinds.insert(GlucoseAlertKind::highThreshold);
    }
    // Lowercased first, so "SingleDown" and "singledown" match alike; any other trend text gives
    // no rapid kind.
    const std::string trend = asciiLowercased(reading.trendString);
    if (settings.alertOnRapidFall && (trend == "doubledown" || trend == "singledown")) {
        kinds.insert(GlucoseAlertKind::rapidFall);
    }
    if (settings.alertOnRapidRise && (trend == "doubleup" || trend == "singleup")) {
        kinds.insert(GlucoseAlertKind::rapidRise);
    }
    return kinds;
}

int GlucoseAlertEvaluator::minuteOfDay(Date date, const QTimeZone &zone)
{
    // A date that is not finite or lies beyond this bound maps to minute 0 instead of going into
    // QDateTime.
    if (!std::isfinite(date) || std::fabs(date) > 1.0e14) {   // outside any calendar
        return 0;
    }
    // Whole milliseconds toward the past: 21:59:59.9996 is still 21:59, not 22:00.
    const auto ms = static_cast<qint64>(std::floor(date * 1000.0));
    // A zone that is not valid falls back to the system's local time.
    const QDateTime local = zone.isValid() ? QDateTime::fromMSecsSinceEpoch(ms, zone)
                                           : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QTime time = local.time();
    // For example 21:59 gives 21 * 60 + 59 = 1319.
    return time.isValid() ? time.hour() * 60 + time.minute() : 0;
}

bool GlucoseAlertEvaluator::isInQuietHours(int minute, int start, int end)
{
    if (start == end) {
        return true;
    }
    if (start < end) {
        return start <= minute && minute < end;
    }
    // The period crosses midnight: start 1320 (22:00) and end 420 (07:00) hold minute 1380 and
    // minute 300, but not minute 600.
    return minute >= start || minute < end;
}

bool GlucoseAlertEvaluator::isInQuietHours(Date date, const GlucoseAlertSettings &settings, const QTimeZone &zone)
{
    return isInQuietHours(minuteOfDay(date, zone), settings.quietHoursStartMinutes, settings.quietHoursEndMinutes);
}

void GlucoseAlertEvaluator::rearm(const GlucoseAlertKinds &candidates)
{
    // A kind stays active only while it is one-shot and still a candidate, so once a reading
    // leaves the range the next crossing alerts again.
    std::erase_if(activeOneShotAlertKinds, [&](GlucoseAlertKind kind) {
        return !oneShotKinds().contains(kind) || !candidates.contains(kind);
    });
    const auto inactive = [&](const auto &entry) { return !activeOneShotAlertKinds.contains(entry.first); };
    // Only active kinds keep a last-sent time, so a new low episode starts its repeat timing
    // afresh, and rapid fall's time is dropped at every re-arm.
    std::erase_if(lastAlertSentAt, inactive);
}

void GlucoseAlertEvaluator::rearm(const GlucoseReadings &earlierReadings, std::optional<Date> lastEvaluated,
                                  Date newestDate, const GlucoseAlertKinds &candidates,
                                  const GlucoseAlertSettings &settings)
{
    GlucoseAlertKinds ended;
    for (const GlucoseReading &reading : earlierReadings) {
        // Strictly between the last evaluated reading and the newest one. The finiteness check
        // also drops infinite dates, which the comparisons alone might let through.
        const bool between = reading.date < newestDate && (!lastEvaluated || reading.date > *lastEvaluated);
        if (!between || !std::isfinite(reading.date)) {
            continue;
        }
        const GlucoseAlertKinds met = candidateKinds(reading, settings);
        // Only low and high are ended this way: an earlier reading that did not meet the low
        // condition (or whose switch was off) ends the low episode.
        for (const GlucoseAlertKind kind : {GlucoseAlertKind::lowThreshold, GlucoseAlertKind::highThreshold}) {
            if (!met.contains(kind)) {
                ended.insert(kind);
            }
        }
    }
    GlucoseAlertKinds stillMet = candidates;
    // Removing the ended kinds before re-arming makes them inactive even though the newest reading
    // meets them, so nextAlert treats it as a new episode.
    for (const GlucoseAlertKind kind : ended) {
        stillMet.erase(kind);
    }
    rearm(stillMet);
}

std::optional<GlucoseAlertKind> GlucoseAlertEvaluator::nextAlert(const GlucoseAlertKinds &candidates,
                                                                 const GlucoseAlertSettings &settings, Date now) const
{
    const auto chosen = std::find_if(kDecisionOrder.begin(), kDecisionOrder.end(),
                                     [&](GlucoseAlertKind kind) { return candidates.contains(kind); });
    if (chosen == kDecisionOrder.end()) {
        return std::nullopt;
    }
    const GlucoseAlertKind kind = *chosen;
    // Rapid fall, or a one-shot kind not yet delivered in this episode, alerts at once.
    if (!oneShotKinds().contains(kind) || !activeOneShotAlertKinds.contains(kind)) {
        return kind;
    }
    // An active high or rapid rise stays silent until re-armed.
    if (kind != GlucoseAlertKind::lowThreshold) {
        return std::nullopt;
    }
    // A repeat of zero or less turns low repeats off.
    if (settings.lowAlertRepeatMinutes > 0) {
        const auto last = lastAlertSentAt.find(GlucoseAlertKind::lowThreshold);
        // Example: a 15-minute repeat with the 10 s tolerance is due once 890 s have passed, so
        // 888 s is not due and 895 s is.
        if (last != lastAlertSentAt.end() &&
            now - last->second >= settings.lowAlertRepeatMinutes * 60.0 - kLowRepeatTolerance) {
            return GlucoseAlertKind::lowThreshold;
        }
    }
    // Low is active and not due: a falling trend still alerts; high and rapid rise wait.
    if (candidates.contains(GlucoseAlertKind::rapidFall)) {
        return GlucoseAlertKind::rapidFall;
    }
    return std::nullopt;
}

void GlucoseAlertEvaluator::recordDelivered(GlucoseAlertKind kind, Date now)
{
    if (oneShotKinds().contains(kind)) {
        activeOneShotAlertKinds.insert(kind);
    }
    // Every kind gets a time, but rapid fall's is cleared by the next re-arm because it is never
    // active.
    lastAlertSentAt[kind] = now;
}

void GlucoseAlertEvaluator::reset()
{
    // Both maps are cleared together, so every kind may alert again on its next candidate reading.
    activeOneShotAlertKinds.clear();
    lastAlertSentAt.clear();
}

} // namespace quillby
