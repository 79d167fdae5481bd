#include "insights/LocalCalendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <cmath>
#include <limits>
#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

namespace quillby {
namespace {

// Fixed instants, seconds since 1970 UTC.
constexpr Date kBerlinSpringForward = 1711846800;   // 2024-03-31 01:00 UTC: 02:00 CET -> 03:00 CEST
constexpr Date kBerlinFallBack = 1729990800;        // 2024-10-27 01:00 UTC: 03:00 CEST -> 02:00 CET
constexpr Date kNewYorkSpringForward = 1710054000;  // 2024-03-10 07:00 UTC: 02:00 EST -> 03:00 EDT
constexpr Date kNewYorkFallBack = 1730613600;       // 2024-11-03 06:00 UTC: 02:00 EDT -> 01:00 EST

TEST(LocalCalendar, WallTimesInGapsAndRepeats)
{
    struct Case {
        const char *zone;
        int year, month, day, hour, minute;
        Date expected;
    };
    const Case cases[] = {
        {"Europe/Berlin", 2024, 1, 15, 12, 0, 1705316400},                   // ordinary: 11:00 UTC
        {"Europe/Berlin", 2024, 3, 31, 2, 30, kBerlinSpringForward},         // gap: the next valid time, 03:00
        {"Europe/Berlin", 2024, 3, 31, 3, 0, kBerlinSpringForward},
        {"Europe/Berlin", 2024, 10, 27, 2, 30, kBerlinFallBack - 1800},      // repeat: the first, CEST
        {"Europe/Berlin", 2024, 10, 27, 3, 0, kBerlinFallBack + 3600},
        {"America/New_York", 2024, 3, 10, 2, 30, kNewYorkSpringForward},
        {"America/New_York", 2024, 11, 3, 1, 30, kNewYorkFallBack - 1800},   // first 01:30, EDT
        {"America/New_York", 2024, 11, 3, 0, 0, kNewYorkFallBack - 7200},
        {"UTC", 1970, 1, 1, 0, 0, 0},
        {"Europe/Berlin", 2024, 12, 32, 0, 0, 1735689600 - 3600},            // rolls over to 2025-01-01
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LocalCalendar(c.zone).date(c.year, c.month, c.day, c.hour, c.minute), c.expected)
            << c.zone << " " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    }
}

// The C library's view of one zone, read from the system's zone data as every other program's
// is: TZ is set for the reference's life. Wall times resolve by the calendar's documented rules,
// found here from localtime_r alone: the first of a repeated wall time, the change itself for a
// skipped one.
class SystemZoneReference {
public:
    explicit SystemZoneReference(const std::string &zone)
    {
        if (const char *previous = std::getenv("TZ")) {
            previous_ = previous;
        }
        ::setenv("TZ", (":" + zone).c_str(), 1);
        ::tzset();
    }
    ~SystemZoneReference()
    {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    SystemZoneReference(const SystemZoneReference &) = delete;
    SystemZoneReference &operator=(const SystemZoneReference &) = delete;

    static long offset(std::int64_t instant)
    {
        const auto t = static_cast<std::time_t>(instant);
        std::tm fields{};
        ::localtime_r(&t, &fields);
        return fields.tm_gmtoff;
    }
    // `wall`: seconds since local 1970-01-01 00:00.
    static std::int64_t instant(std::int64_t wall)
    {
        constexpr std::int64_t kDay = 86400;
        std::optional<std::int64_t> first;
        for (const std::int64_t near : {wall - kDay, wall, wall + kDay}) {
            const long candidateOffset = offset(near);
            const std::int64_t candidate = wall - candidateOffset;
            if (offset(candidate) == candidateOffset && (!first || candidate < *first)) {
                first = candidate;
            }
        }
        if (first) {
            return *first;
        }
        // Skipped: the change lies between the instants the offsets after and before it give.
        std::int64_t before = wall - offset(wall + kDay);
        std::int64_t after = wall - offset(wall - kDay);
        const long beforeOffset = offset(before);
        while (after - before > 1) {
            const std::int64_t middle = before + (after - before) / 2;
            (offset(middle) == beforeOffset ? before : after) = middle;
        }
        return after;
    }

private:
    std::optional<std::string> previous_;
};

// Every day of 1970-2039 around every kind of change (half-hour and whole-day jumps, midnight
// gaps, offsets that are not whole hours, zones changed since 2022, one added in 2022): the
// offsets in effect and the instants of wall times are the C library's, from the same zone data.
TEST(LocalCalendar, AgreesWithTheSystemZoneDataEveryDay)
{
    const std::chrono::sys_days from{std::chrono::year{1970} / 1 / 1};
    const std::chrono::sys_days to{std::chrono::year{2040} / 1 / 1};
    for (const char *zone : {"Europe/Berlin", "America/Sao_Paulo", "Australia/Lord_Howe", "Pacific/Apia",
                             "Asia/Kathmandu", "America/Havana", "Asia/Beirut", "Europe/Dublin", "UTC", "Africa/Cairo",
                             "America/Mexico_City", "America/Ciudad_Juarez", "America/Nuuk"}) {
        SCOPED_TRACE(zone);
        const SystemZoneReference reference(zone);
        const LocalCalendar calendar(zone);
        ASSERT_TRUE(calendar.isKnownTimeZone());
        LocalCalendar::Cursor cursor(calendar);
        int mismatches = 0;
        for (std::chrono::sys_days d = from; d < to && mismatches < 5; d += std::chrono::days{1}) {
            const std::chrono::year_month_day ymd{d};
            const int y = static_cast<int>(ymd.year());
            const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
            const int day = static_cast<int>(static_cast<unsigned>(ymd.day()));
            const std::int64_t midnight = d.time_since_epoch().count() * std::int64_t{86400};
            for (const auto [h, min] : {std::pair{0, 0}, {0, 30}, {1, 0}, {1, 30}, {2, 0}, {2, 30}, {3, 0}, {6, 0}, {23, 45}}) {
                const std::int64_t expected = reference.instant(midnight + h * 3600 + min * 60);
                if (cursor.date(y, m, day, h, min, 0) != static_cast<Date>(expected)) {
                    ++mismatches;
                    ADD_FAILURE() << y << "-" << m << "-" << day << " " << h << ":" << min;
                }
            }
            for (std::int64_t instant = midnight; instant < midnight + 86400; instant += 3 * 3600) {
                if (cursor.utcOffset(static_cast<Date>(instant)) != static_cast<TimeInterval>(reference.offset(instant))) {
                    ++mismatches;
                    ADD_FAILURE() << "offset at " << instant;
                }
            }
        }
    }
}

// Zones whose rules changed after 2022 (ICU's bundled data of that year still had the old ones)
// and one that was added then: the offsets are those in force, as the system's zone data has them.
TEST(LocalCalendar, ZonesChangedSince2022FollowTheSystemZoneData)
{
    struct Case {
        const char *zone;
        int year, month, day;   // noon UTC
        TimeInterval offset;
    };
    const Case cases[] = {
        {"Africa/Cairo", 2024, 1, 15, 7200},
        {"Africa/Cairo", 2024, 7, 1, 10800},          // summer time again since 2023
        {"Africa/Cairo", 2025, 7, 1, 10800},
        {"America/Mexico_City", 2024, 7, 1, -21600},  // no summer time since October 2022
        {"America/Mexico_City", 2025, 7, 1, -21600},
        {"America/Ciudad_Juarez", 2024, 1, 15, -25200},
        {"America/Ciudad_Juarez", 2024, 7, 1, -21600},
        {"America/Nuuk", 2024, 1, 15, -7200},
        {"America/Nuuk", 2024, 7, 1, -3600},
        {"America/Asuncion", 2025, 7, 1, -10800},
        {"Asia/Almaty", 2024, 7, 1, 18000},
        {"Pacific/Fiji", 2025, 1, 15, 43200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month));
        const std::chrono::sys_days day{std::chrono::year{c.year} / c.month / c.day};
        const auto noon = static_cast<Date>(day.time_since_epoch().count() * 86400 + 43200);
        const LocalCalendar calendar(c.zone);
        EXPECT_TRUE(calendar.isKnownTimeZone());
        EXPECT_EQ(calendar.utcOffset(noon), c.offset);
        const SystemZoneReference reference(c.zone);
        EXPECT_EQ(calendar.utcOffset(noon), static_cast<TimeInterval>(reference.offset(static_cast<std::int64_t>(noon))));
    }
    // Cairo's clocks go forward at midnight on the last Friday of April: 26 April 2024 starts at
    // 01:00 (22:00 UTC the day before) and lasts 23 hours; Mexico City's old change day is plain.
    const LocalCalendar cairo("Africa/Cairo");
    EXPECT_EQ(cairo.date(2024, 4, 26), 1714082400);
    EXPECT_EQ(cairo.dayInterval(1714082400 + 3600)->duration(), 23 * 3600);
    EXPECT_EQ(LocalCalendar("America/Mexico_City").dayInterval(1712498400)->duration(), 24 * 3600);
}

// The decades after the next two are read only when first asked for; from then to 2300 every
// change is the system zone data's, at the same instant: zones whose rule repeats every year
// (half-hour changes at Lord Howe, southern summers), whose files list changes up to 2087
// (Casablanca, Gaza), and zones without daylight saving since a date in the past.
TEST(LocalCalendar, EveryChangeUpTo2300IsTheSystemZoneDatas)
{
    constexpr std::int64_t kFrom = 1893456000;    // 2030-01-01
    constexpr std::int64_t kTo = 10413792000;     // 2300-01-01
    const std::pair<const char *, bool> zones[] = {   // and whether its clocks still change after 2030
        {"Europe/Berlin", true}, {"Australia/Lord_Howe", true}, {"America/Santiago", true},
        {"Africa/Casablanca", true}, {"Asia/Gaza", true}, {"Asia/Tokyo", false},
        {"Asia/Kolkata", false}, {"America/Mexico_City", false}, {"Etc/UTC", false}};
    for (const auto &[zone, changing] : zones) {
        SCOPED_TRACE(zone);
        const SystemZoneReference reference(zone);
        const LocalCalendar calendar(zone);
        LocalCalendar::Cursor cursor(calendar);
        // Span by span: its offset is the zone data's, it ends where the zone data's offset
        // changes, and none changes inside it (sampled every week: no offset anywhere has held
        // for less).
        int mismatches = 0;
        int changes = 0;
        for (std::int64_t at = kFrom; at < kTo && mismatches < 5; ++changes) {
            const auto offset = cursor.utcOffset(static_cast<Date>(at));
            const auto end = static_cast<std::int64_t>(cursor.offsetSpanEnd());
            for (std::int64_t t = at; t < std::min(end, kTo); t += 7 * 86400) {
                if (offset != static_cast<TimeInterval>(reference.offset(t))) {
                    ++mismatches;
                    ADD_FAILURE() << "offset at " << t;
                }
            }
            if (end < kTo && (reference.offset(end - 1) != offset || reference.offset(end) == offset)) {
                ++mismatches;
                ADD_FAILURE() << "change at " << end;
            }
            at = end;
        }
        EXPECT_EQ(changes > 1, changing);
    }
}

// Reading a zone costs one lookup in the zone data per change of its offset up to 2300, and a few
// more: zones without daylight saving (none after their last change) take the offset as holding
// from there to the end instead of checking it day by day (130,000 lookups for Asia/Kolkata, and
// the first Insights calendar took 46-64 ms), and zones whose clocks change by a rule past the last
// change their file lists find the rule's first change by asking again just after the last listed
// one, not by checking the rest of that year day by day (70-100 lookups more).
TEST(LocalCalendar, ReadingAZoneCostsAFewLookupsPerChange)
{
    for (const char *zone : {"Asia/Kolkata", "Asia/Tokyo", "America/Mexico_City", "Etc/UTC", "Europe/Berlin",
                             "America/Santiago", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(zone);
        const LocalCalendar calendar(zone);
        ASSERT_TRUE(calendar.isKnownTimeZone());
        LocalCalendar::Cursor cursor(calendar);
        std::size_t changes = 0;
        for (Date at = -2208988800.0; at < 10413792000.0; ++changes) {   // 1900 to 2300, span by span
            ASSERT_TRUE(cursor.utcOffset(at));
            at = cursor.offsetSpanEnd();
        }
        EXPECT_LE(calendar.zoneDataReads(), changes + 16) << changes << " changes";
    }
}

TEST(LocalCalendar, ComponentsFollowTheOffsetInEffect)
{
    const LocalCalendar berlin("Europe/Berlin");
    const auto before = berlin.components(kBerlinSpringForward - 0.5);
    ASSERT_TRUE(before);
    EXPECT_EQ((std::tuple(before->year, before->month, before->day, before->hour, before->minute)),
              std::tuple(2024, 3, 31, 1, 59));
    EXPECT_DOUBLE_EQ(before->second, 59.5);
    EXPECT_EQ(before->utcOffset, 3600);
    const auto after = berlin.components(kBerlinSpringForward);
    EXPECT_EQ(after->hour, 3);
    EXPECT_EQ(after->utcOffset, 7200);
    EXPECT_EQ(after->dayNumber, before->dayNumber);

    // Both 02:30s of the fall-back night.
    EXPECT_EQ(berlin.components(kBerlinFallBack - 1800)->hour, 2);
    EXPECT_EQ(berlin.components(kBerlinFallBack + 1800)->hour, 2);
    EXPECT_EQ(LocalCalendar("America/New_York").components(kNewYorkFallBack + 1800)->hour, 1);
}

TEST(LocalCalendar, DaysLast23Or25HoursOnChangeDays)
{
    struct Case {
        const char *zone;
        Date instant;
        TimeInterval length;
        int startHourUTC;
    };
    const Case cases[] = {
        {"Europe/Berlin", kBerlinSpringForward, 23 * 3600, 23},
        {"Europe/Berlin", kBerlinFallBack, 25 * 3600, 22},
        {"Europe/Berlin", 1705316400, 24 * 3600, 23},
        {"America/New_York", kNewYorkSpringForward, 23 * 3600, 5},
        {"America/New_York", kNewYorkFallBack, 25 * 3600, 4},
        // Midnight skipped: 8 September 2024 in Santiago starts at 01:00 (04:00 UTC).
        {"America/Santiago", 1725807600, 23 * 3600, 4},
        // Clocks go back at midnight: 6 April 2024 ends at the 00:00 after its second 23:00.
        {"America/Santiago", 1712415600, 25 * 3600, 3},
        {"America/Santiago", 1712505600, 24 * 3600, 4},
    };
    for (const Case &c : cases) {
        const LocalCalendar calendar(c.zone);
        const auto day = calendar.dayInterval(c.instant);
        ASSERT_TRUE(day) << c.zone;
        EXPECT_EQ(day->duration(), c.length) << c.zone << " " << c.instant;
        EXPECT_EQ(std::fmod(day->start, 86400) / 3600, c.startHourUTC) << c.zone << " " << c.instant;
        EXPECT_EQ(calendar.startOfDay(c.instant), day->start);
        EXPECT_LE(day->start, c.instant);
        EXPECT_GT(day->end, c.instant);
    }
}

TEST(LocalCalendar, HourAndMinuteIntervals)
{
    const LocalCalendar berlin("Europe/Berlin");
    // 01:30 CET on the spring-forward day: its hour ends where 03:00 CEST begins.
    EXPECT_EQ(berlin.hourInterval(kBerlinSpringForward - 1800), DateInterval(kBerlinSpringForward - 3600, kBerlinSpringForward));
    // The two 02:00 hours of the fall-back night are separate hours.
    EXPECT_EQ(berlin.hourInterval(kBerlinFallBack - 1), DateInterval(kBerlinFallBack - 3600, kBerlinFallBack));
    EXPECT_EQ(berlin.hourInterval(kBerlinFallBack), DateInterval(kBerlinFallBack, kBerlinFallBack + 3600));
    EXPECT_EQ(berlin.minuteInterval(1705316400 + 450.5), DateInterval(1705316400 + 420, 1705316400 + 480));
    // India is 5:30 ahead: its hours start at half past in UTC.
    EXPECT_EQ(LocalCalendar("Asia/Kolkata").hourInterval(1705316400), DateInterval(1705316400 - 1800, 1705316400 + 1800));
}

TEST(LocalCalendar, ZonesAndUnsupportedInstants)
{
    EXPECT_EQ(LocalCalendar().timeZoneIdentifier(), "UTC");
    EXPECT_EQ(LocalCalendar("Europe/Berlin"), LocalCalendar("Europe/Berlin"));
    EXPECT_NE(LocalCalendar("Europe/Berlin"), LocalCalendar("America/New_York"));
    const LocalCalendar unknown("Not/AZone");
    EXPECT_FALSE(unknown.isKnownTimeZone());
    EXPECT_EQ(unknown.timeZoneIdentifier(), "Etc/Unknown");
    EXPECT_EQ(unknown.utcOffset(1705316400), 0);
    EXPECT_TRUE(LocalCalendar("America/New_York").isKnownTimeZone());
    EXPECT_FALSE(LocalCalendar::current().timeZoneIdentifier().empty());

    const LocalCalendar berlin("Europe/Berlin");
    for (const Date bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e12, -3e9}) {
        EXPECT_FALSE(berlin.components(bad)) << bad;
        EXPECT_FALSE(berlin.dayInterval(bad)) << bad;
        EXPECT_FALSE(berlin.hourInterval(bad)) << bad;
    }
    EXPECT_FALSE(berlin.date(2500, 1, 1));
}

TEST(LocalCalendar, CursorAgreesWithTheCalendarWalkingBackAndForth)
{
    const LocalCalendar calendar("America/New_York");
    LocalCalendar::Cursor cursor(calendar);
    for (Date date : {kNewYorkFallBack + 10, kNewYorkSpringForward - 10, kNewYorkFallBack - 10, 0.0, 4e9,
                      kNewYorkSpringForward + 10}) {
        EXPECT_EQ(cursor.components(date), calendar.components(date)) << date;
        EXPECT_EQ(cursor.dayInterval(date), calendar.dayInterval(date)) << date;
    }
}

TEST(LocalCalendar, ConcurrentUseFromSeveralThreads)
{
    const LocalCalendar calendar("Europe/Berlin");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&calendar, &mismatches] {
            for (int i = 0; i < 200; ++i) {
                if (calendar.dayInterval(kBerlinFallBack)->duration() != 25 * 3600 ||
                    calendar.date(2024, 3, 31, 2, 30) != kBerlinSpringForward) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace quillby
