#pragma once

#include "core/AlertSwitchSettings.h"
#include "core/AppConfiguration.h"
#include "core/Date.h"
#include "core/GlucoseReading.h"
#include "core/GlucoseThresholdSetting.h"
#include "core/LowAlertRepeatSetting.h"
#include "core/QuietHoursSetting.h"

#include <QTimeZone>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace quillby {

// Cases in declaration order; the decision order is a different one (see nextAlert).
enum class GlucoseAlertKind { lowThreshold, highThreshold, rapidFall, rapidRise };

struct GlucoseAlertMessage {
    std::string title;
    std::string body;
    bool operator==(const GlucoseAlertMessage &) const = default;
};

// Title and body of an alert: "<value> <unit> <arrow>" followed by the kind's own text.
// Thresholds are in mg/dL and shown in `unit`.
GlucoseAlertMessage alertMessage(GlucoseAlertKind kind, const GlucoseReading &reading,
                                 GlucoseUnits unit, double lowThresholdMgdL, double highThresholdMgdL);

// The alert-relevant copy of the app settings taken for one evaluation. Thresholds in mg/dL.
// The defaults, the values used while no configuration is loaded, are the settings' owners'
// first-run values.
struct GlucoseAlertSettings {
    bool alertsEnabled = AlertSwitchSettings::defaultAlertsEnabled;
    bool quietHoursEnabled = QuietHoursSetting::defaultEnabled;
    int quietHoursStartMinutes = QuietHoursSetting::defaultStartMinutes;
    int quietHoursEndMinutes = QuietHoursSetting::defaultEndMinutes;
    double lowGlucoseThreshold = GlucoseThresholds::low.defaultValue;
    double highGlucoseThreshold = GlucoseThresholds::high.defaultValue;
    bool alertOnLowThreshold = AlertSwitchSettings::defaultAlertOnLowThreshold;
    bool alertOnHighThreshold = AlertSwitchSettings::defaultAlertOnHighThreshold;
    bool alertOnRapidFall = AlertSwitchSettings::defaultAlertOnRapidFall;
    bool alertOnRapidRise = AlertSwitchSettings::defaultAlertOnRapidRise;
    bool allowLowAlertsDuringQuietHours = QuietHoursSetting::defaultAllowsLowAlerts;
    int lowAlertRepeatMinutes = LowAlertRepeatSetting::defaultMinutes;
    bool snoozeLowAlerts = AlertSwitchSettings::defaultSnoozeLowAlerts;
    bool snoozeHighAlerts = AlertSwitchSettings::defaultSnoozeHighAlerts;
    bool snoozeRapidChangeAlerts = AlertSwitchSettings::defaultSnoozeRapidChangeAlerts;
    bool operator==(const GlucoseAlertSettings &) const = default;
};

using GlucoseAlertKinds = std::set<GlucoseAlertKind>;

// The alert memory of the poller: which one-shot kinds have been delivered and stay silent
// until re-armed, and when each kind was last delivered. Never persisted.
struct GlucoseAlertEvaluator {
    // How far short of the low repeat interval an evaluation may come and still count as due:
    // polls aim at the sensor's cadence, so the evaluations of successive readings lie a cadence
    // apart give or take the network's delay; without the allowance a repeat as long as the
    // cadence would slip a whole cadence whenever one reply came a moment quicker.
    static constexpr TimeInterval kLowRepeatTolerance = 10;

    GlucoseAlertKinds activeOneShotAlertKinds;
    // When each kind's last alert was delivered, on the clock the caller evaluates on (the
    // poller's is the monotonic one, which no clock setting moves).
    std::map<GlucoseAlertKind, Date> lastAlertSentAt;

    // low, high and rapid rise alert once until re-armed; rapid fall repeats.
    static const GlucoseAlertKinds &oneShotKinds();

    // The settings of the given configuration (none: not loaded, the defaults above). The
    // configuration is normalised first, the way every save does, so thresholds stored in
    // mmol/L (both 40 or less) are compared as mg/dL.
    static GlucoseAlertSettings settings(const std::optional<AppConfiguration> &configuration);
    static GlucoseAlertSettings settings(const AppSettings &app);

    // Every kind whose condition the reading meets and whose switch is on. Rapid change comes
    // from the trend text alone ("doubledown"/"singledown", "doubleup"/"singleup", any case).
    static GlucoseAlertKinds candidateKinds(const GlucoseReading &reading, const GlucoseAlertSettings &settings);

    // Whether `date` falls in the quiet period, by its local wall-clock minute of day in `zone`.
    // Start equal to end: all day; start after end: the period crosses midnight.
    static bool isInQuietHours(Date date, const GlucoseAlertSettings &settings,
                               const QTimeZone &zone = QTimeZone::systemTimeZone());
    static bool isInQuietHours(int minuteOfDay, int startMinutes, int endMinutes);
    static int minuteOfDay(Date date, const QTimeZone &zone);

    // Forgets one-shot kinds (and their last-sent dates) that are no longer candidates.
    void rearm(const GlucoseAlertKinds &candidates);

    // Re-arms low and high from the readings a reply carried before the newest one (dated
    // `newestDate`) and after the last evaluated reading (`lastEvaluated`, none: every earlier
    // reading counts): one of them that no longer meets a kind's condition ended that episode,
    // so the newest reading starts a new one. Readings outside that span, or not dated at all,
    // are ignored; rapid change is left to the newest reading. Then the newest reading's own
    // `candidates` re-arm as rearm(candidates) does.
    void rearm(const GlucoseReadings &earlierReadings, std::optional<Date> lastEvaluated, Date newestDate,
               const GlucoseAlertKinds &candidates, const GlucoseAlertSettings &settings);

    // The alert to send at `now` (on the clock of lastAlertSentAt), if any: the first candidate
    // of low, rapid fall, high, rapid rise; an active one-shot kind stays silent, except low once
    // its repeat interval (less kLowRepeatTolerance) has passed since its last alert; while low
    // is active and not due only rapid fall may alert.
    std::optional<GlucoseAlertKind> nextAlert(const GlucoseAlertKinds &candidates,
                                              const GlucoseAlertSettings &settings, Date now) const;

    // A delivered alert, sent at `now`: one-shot kinds become active; every kind gets its
    // last-sent time.
    void recordDelivered(GlucoseAlertKind kind, Date now);

    void reset();
    bool operator==(const GlucoseAlertEvaluator &) const = default;
};

} // namespace quillby
