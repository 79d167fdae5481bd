#include "insights/LocalCalendar.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillby {

namespace {

// The instants for which offsets are kept: 1900-01-01 to 2300-01-01 UTC.
constexpr double kRangeStart = -2208988800.0;
constexpr double kRangeEnd = 10413792000.0;
constexpr std::int64_t kDay = 86400;
// Offsets are read at once for the years up to this many after the current one; the later ones
// the first time an instant or wall time among them is asked for.
constexpr int kYearsReadAtOnce = 20;

QDateTime utcInstant(std::int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()); }

std::int64_t yearStart(int year)
{
    return QDateTime(QDate(year, 1, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

// Offsets of one zone in time order: offsets[k] is in effect from starts[k] up to starts[k + 1]
// (or the end of the range).
struct OffsetTable {
    std::vector<double> starts;
    std::vector<double> offsets;

    std::size_t spanIndex(double seconds) const
    {
        const auto after = std::upper_bound(starts.begin(), starts.end(), seconds);
        return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin()) - 1;
    }
    double spanEnd(std::size_t index) const { return index + 1 < starts.size() ? starts[index + 1] : kRangeEnd; }
};

// Reads one zone's changes of offset in time order, each a few calls into the zone data.
class ChangeReader {
public:
    ChangeReader(QTimeZone zone, double initialOffset, std::atomic<std::size_t> &reads)
        : zone_(std::move(zone)), cursor_(static_cast<std::int64_t>(kRangeStart)), offset_(initialOffset), reads_(reads)
    {
    }

    // Appends the next change before the end of the range to `table`; false when there is none.
    bool appendNext(OffsetTable &table)
    {
        const auto end = static_cast<std::int64_t>(kRangeEnd);
        while (cursor_ < end) {
            if (const auto next = transitionAfter(cursor_)) {
                if (next->first >= end) {
                    break;
                }
                cursor_ = next->first;
                if (next->second != offset_) {   // a change of name or of daylight saving alone is no change here
                    return append(table, next->first, next->second);
                }
                continue;
            }
            // The zone data knows no later transition. The offset then holds to the end of the
            // range, as it does in every zone without daylight saving; checked at two instants
            // of the last year.
            if (offsetAt(end - 1) == offset_ && offsetAt(end - 183 * kDay) == offset_) {
                break;
            }
            // It does not: scan the rest of this year a day at a time (the offset at an instant
            // is always answered) and go on from the next year's start.
            const std::int64_t yearEnd = std::min(end, yearStart(utcInstant(cursor_).date().year() + 1));
            for (std::int64_t from = cursor_; from < yearEnd;) {
                const std::int64_t to = std::min(from + kDay, yearEnd);
                if (offsetAt(to) != offset_) {
                    std::int64_t before = from;   // the change lies in (before, after]
                    std::int64_t after = to;
                    while (after - before > 1) {
                        const std::int64_t middle = before + (after - before) / 2;
                        (offsetAt(middle) == offset_ ? before : after) = middle;
                    }
                    cursor_ = after;
                    return append(table, after, offsetAt(after));
                }
                from = to;
            }
            cursor_ = yearEnd;
        }
        cursor_ = end;
        return false;
    }

private:
    double offsetAt(std::int64_t seconds) const
    {
        reads_.fetch_add(1, std::memory_order_relaxed);
        return zone_.offsetFromUtc(utcInstant(seconds));
    }

    // The zone data's next transition after `seconds`: instant and offset.
    std::optional<std::pair<std::int64_t, double>> transitionAfter(std::int64_t seconds) const
    {
        const auto after = [this, seconds](const QDateTime &instant) -> std::optional<std::pair<std::int64_t, double>> {
            reads_.fetch_add(1, std::memory_order_relaxed);
            const QTimeZone::OffsetData next = zone_.nextTransition(instant);
            if (!next.atUtc.isValid() || next.atUtc.toSecsSinceEpoch() <= seconds) {
                return std::nullopt;
            }
            return std::pair{next.atUtc.toSecsSinceEpoch(), static_cast<double>(next.offsetFromUtc)};
        };
        const QDateTime instant = utcInstant(seconds);
        if (const auto next = after(instant)) {
            return next;
        }
        // Qt 6.4 finds none from the last transition a zone file lists until its recurring
        // rule takes over: asked a millisecond later, it does.
        return after(instant.addMSecs(1));
    }

    bool append(OffsetTable &table, std::int64_t at, double offset)
    {
        table.starts.push_back(static_cast<double>(at));
        table.offsets.push_back(offset);
        offset_ = offset;
        return true;
    }

    QTimeZone zone_;
    std::int64_t cursor_;   // no change lies between the last one appended and this instant
    double offset_;         // in effect at the cursor
    std::atomic<std::size_t> &reads_;
};

} // namespace

// One time zone's offsets from UTC over the supported range, read from the system's zone data
// (the TZif files of /usr/share/zoneinfo, through QTimeZone), the data every other program of
// the computer reads. The offsets from 1900 to two decades past the current year are read when
// the zone is first asked for, the later ones only once an instant among them is: the first
// reading goes on to the first change past those decades, so that every span before it is whole.
struct LocalCalendar::Zone {
    std::string identifier;
    bool known = false;
    // Queries of the zone data (an offset at an instant, the next transition) made so far.
    mutable std::atomic<std::size_t> reads = 0;

    explicit Zone(const std::string &requested)
    {
        QTimeZone zone(QByteArray::fromStdString(requested));
        known = !requested.empty() && zone.isValid();
        identifier = known ? requested : std::string("Etc/Unknown");
        const double initial = known ? zone.offsetFromUtc(utcInstant(static_cast<std::int64_t>(kRangeStart))) : 0.0;
        near_.starts.push_back(kRangeStart);
        near_.offsets.push_back(initial);
        if (!known) {
            return;
        }
        const int lastYearReadAtOnce = std::min(QDateTime::currentDateTimeUtc().date().year() + kYearsReadAtOnce, 2299);
        const auto readAtOnce = static_cast<double>(yearStart(lastYearReadAtOnce + 1));
        reader_ = std::make_unique<ChangeReader>(std::move(zone), initial, reads);
        while (reader_->appendNext(near_)) {
            if (near_.starts.back() >= readAtOnce) {
                nearEnd_ = near_.starts.back();
                return;
            }
        }
        reader_.reset();   // no change after the last one read: the table is whole
    }

    // The table that answers for instants up to `seconds`: the spans read at first while they
    // do, else all of them, read now if they are not yet.
    const OffsetTable &table(double seconds) const
    {
        if (!(seconds >= nearEnd_) || nearEnd_ >= kRangeEnd) {   // NaN included: no table has a span for it
            return near_;
        }
        std::call_once(restRead_, [this] {
            whole_ = near_;
            while (reader_->appendNext(whole_)) {
            }
            reader_.reset();
        });
        return whole_;
    }

    // The instant of a wall time given as seconds since local 1970-01-01 00:00: the first of a
    // wall time that a change repeats, the change itself for one that it skips. False outside
    // the range.
    bool instantOfWallTime(double wall, double &instant) const
    {
        if (!(wall > kRangeStart - 2 * kDay && wall < kRangeEnd + 2 * kDay)) {
            return false;
        }
        // Offsets lie within a day of UTC: only the spans within two days of the wall time can hold it.
        const OffsetTable &spans = table(wall + 2 * kDay);
        const std::size_t first = spans.spanIndex(wall - 2 * kDay);
        const std::size_t last = spans.spanIndex(wall + 2 * kDay);
        for (std::size_t k = first; k <= last; ++k) {   // spans in order: the first that holds it is the earliest
            const double candidate = wall - spans.offsets[k];
            if (spans.starts[k] <= candidate && candidate < spans.spanEnd(k)) {
                instant = candidate;
                return candidate >= kRangeStart && candidate < kRangeEnd;
            }
        }
        for (std::size_t k = first + 1; k <= last; ++k) {   // skipped: by the change that jumped over it
            if (wall - spans.offsets[k - 1] >= spans.starts[k] && wall - spans.offsets[k] < spans.starts[k]) {
                instant = spans.starts[k];
                return true;
            }
        }
        return false;
    }

private:
    OffsetTable near_;               // exact for every instant before nearEnd_
    double nearEnd_ = kRangeEnd;
    mutable std::once_flag restRead_;
    mutable std::unique_ptr<ChangeReader> reader_;   // until the rest is read
    mutable OffsetTable whole_;
};

namespace {

std::shared_ptr<const LocalCalendar::Zone> zoneNamed(const std::string &identifier)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const LocalCalendar::Zone>> zones;
    const std::lock_guard lock(mutex);
    auto &zone = zones[identifier];
    if (!zone) {
        zone = std::make_shared<const LocalCalendar::Zone>(identifier);
    }
    return zone;
}

bool inRange(Date date)
{
    return date >= kRangeStart && date < kRangeEnd;   // false for NaN
}

} // namespace

LocalCalendar::LocalCalendar() : zone_(zoneNamed("UTC")) {}

LocalCalendar::LocalCalendar(const std::string &timeZoneIdentifier) : zone_(zoneNamed(timeZoneIdentifier)) {}

LocalCalendar LocalCalendar::current()
{
    // Asked afresh each time, so a change of the computer's zone shows in the next calendar made.
    const QByteArray identifier = QTimeZone::systemTimeZoneId();
    return identifier.isEmpty() ? LocalCalendar() : LocalCalendar(identifier.toStdString());
}

const std::string &LocalCalendar::timeZoneIdentifier() const { return zone_->identifier; }
bool LocalCalendar::isKnownTimeZone() const { return zone_->known; }
std::size_t LocalCalendar::zoneDataReads() const { return zone_->reads.load(std::memory_order_relaxed); }
bool LocalCalendar::operator==(const LocalCalendar &other) const { return zone_->identifier == other.zone_->identifier; }

std::optional<TimeInterval> LocalCalendar::utcOffset(Date date) const { return Cursor(*this).utcOffset(date); }
std::optional<LocalDateTime> LocalCalendar::components(Date date) const { return Cursor(*this).components(date); }
std::optional<Date> LocalCalendar::startOfDay(Date date) const { return Cursor(*this).startOfDay(date); }
std::optional<DateInterval> LocalCalendar::dayInterval(Date date) const { return Cursor(*this).dayInterval(date); }
std::optional<DateInterval> LocalCalendar::hourInterval(Date date) const { return Cursor(*this).hourInterval(date); }
std::optional<DateInterval> LocalCalendar::minuteInterval(Date date) const { return Cursor(*this).minuteInterval(date); }

std::optional<Date> LocalCalendar::date(int year, int month, int day, int hour, int minute, int second) const
{
    return Cursor(*this).date(year, month, day, hour, minute, second);
}

std::optional<Date> LocalCalendar::dateBySettingTime(int hour, int minute, int second, Date onDayOf) const
{
    return Cursor(*this).dateBySettingTime(hour, minute, second, onDayOf);
}

LocalCalendar::Cursor::Cursor(const LocalCalendar &calendar) : zone_(calendar.zone_) {}

const std::string &LocalCalendar::Cursor::timeZoneIdentifier() const { return zone_->identifier; }

std::optional<TimeInterval> LocalCalendar::Cursor::findOffset(Date date)
{
    if (!inRange(date)) {
        return std::nullopt;
    }
    const OffsetTable &spans = zone_->table(date);
    const std::size_t span = spans.spanIndex(date);
    spanStart_ = spans.starts[span];
    spanEnd_ = spans.spanEnd(span);
    spanOffset_ = spans.offsets[span];
    return spanOffset_;
}

std::optional<LocalDateTime> LocalCalendar::Cursor::components(Date date)
{
    const auto now = clock(date);
    if (!now) {
        return std::nullopt;
    }
    LocalDateTime result;
    result.dayNumber = now->dayNumber;
    result.hour = now->hour;
    result.minute = now->minute;
    result.second = std::max(0.0, now->localSeconds - static_cast<double>(now->dayNumber) * kSecondsPerDay -
                                      now->hour * 3600.0 - now->minute * 60.0);
    result.utcOffset = now->utcOffset;
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{result.dayNumber}}};
    result.year = static_cast<int>(ymd.year());
    result.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    result.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    return result;
}

std::optional<DateInterval> LocalCalendar::Cursor::unitInterval(Date date, double unitSeconds)
{
    const auto offset = utcOffset(date);
    if (!offset) {
        return std::nullopt;
    }
    const double local = date + *offset;
    const double start = std::floor(local / unitSeconds) * unitSeconds - *offset;
    return DateInterval(start, start + unitSeconds);
}

std::optional<DateInterval> LocalCalendar::Cursor::hourInterval(Date date) { return unitInterval(date, 3600.0); }
std::optional<DateInterval> LocalCalendar::Cursor::minuteInterval(Date date) { return unitInterval(date, 60.0); }

std::optional<Date> LocalCalendar::Cursor::date(int year, int month, int day, int hour, int minute, int second)
{
    // Fields out of range roll over: month 13 is January of the next year, day 0 the last day of
    // the month before, hour 24 the next day's midnight.
    if (year < 1800 || year > 2400) {
        return std::nullopt;
    }
    const std::int64_t months = static_cast<std::int64_t>(year) * 12 + (static_cast<std::int64_t>(month) - 1);
    const std::int64_t monthYear = floorDivision(months, 12);
    const auto monthOfYear = static_cast<unsigned>(months - monthYear * 12 + 1);
    const std::chrono::year_month_day first{std::chrono::year{static_cast<int>(monthYear)}, std::chrono::month{monthOfYear},
                                            std::chrono::day{1}};
    const std::int64_t dayNumber =
        std::chrono::sys_days{first}.time_since_epoch().count() + (static_cast<std::int64_t>(day) - 1);
    const std::int64_t wall = dayNumber * static_cast<std::int64_t>(kSecondsPerDay) + static_cast<std::int64_t>(hour) * 3600 +
                              static_cast<std::int64_t>(minute) * 60 + second;
    if (double instant = 0; zone_->instantOfWallTime(static_cast<double>(wall), instant)) {
        return instant;
    }
    return std::nullopt;
}

std::optional<Date> LocalCalendar::Cursor::dateBySettingTime(int hour, int minute, int second, Date onDayOf)
{
    const auto day = components(onDayOf);
    if (!day) {
        return std::nullopt;
    }
    return date(day->year, day->month, day->day, hour, minute, second);
}

std::optional<Date> LocalCalendar::Cursor::startOfDay(Date date)
{
    return dateBySettingTime(0, 0, 0, date);
}

std::optional<DateInterval> LocalCalendar::Cursor::dayInterval(Date date)
{
    const auto day = components(date);
    if (!day) {
        return std::nullopt;
    }
    const auto start = this->date(day->year, day->month, day->day);
    // The next calendar day by name (the same instant the calendar gives for day + 1), so that
    // this day's end and the next day's start are one wall time.
    const std::chrono::year_month_day next{std::chrono::sys_days{std::chrono::days{day->dayNumber + 1}}};
    const auto end = this->date(static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
                                static_cast<int>(static_cast<unsigned>(next.day())));
    if (!start || !end) {
        return std::nullopt;
    }
    return DateInterval(*start, *end);
}

} // namespace quillby
