// A day of polling in virtual time: how many requests each new reading costs and how long a
// reading waits on the server before it is shown, for the adaptive schedule (the real polling
// coordinator over fakes) and for pollers with a fixed 60 s or 300 s interval.
//
// The simulated service publishes a reading every 300 s (Dexcom Share) or 60 s (LibreLinkUp);
// each becomes visible 5-90 s after its timestamp. Sensor gaps drop readings altogether, and
// two 20-minute service outages fail every request; readings taken during an outage become
// visible shortly after it ends.

#include "FakeAlertDelivery.h"
#include "FakeClock.h"
#include "FakeKeychainItemStore.h"
#include "FakeNetworkMonitor.h"
#include "VirtualTimeSleeper.h"

#include "core/AppNotifications.h"
#include "core/ConfigurationManager.h"
#include "polling/StatusBarPollingCoordinator.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace quillby {
namespace {

using test::FakeClock;
using test::VirtualTimeSleeper;

// The measured day is [kDayStart, kDayStart + kDay); the model also builds readings from a day
// before it, so the 24-hour window the first fetch sees is already full.
constexpr Date kDayStart = 1'800'000'000.0;
constexpr double kDay = 86400;

// date is the reading's timestamp and the key it is tracked by in firstShown; appearsAt is the
// first moment a fetch can return it.
struct ServerReading {
    Date date;
    Date appearsAt;
    GlucoseReading reading;
};

// The service's side: which readings exist and when each becomes visible.
class ServiceModel {
public:
    // Every random choice comes from `seed` in a fixed order, so the same seed rebuilds the same
    // day, and reordering the draws below changes every simulated day.
    ServiceModel(GlucoseProvider provider, std::uint64_t seed) : provider_(provider)
    {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto uniform = [&](double low, double high) { return low + (high - low) * unit(random); };

        // Two 1200 s outages, the first starting between hours 2 and 10 of the day and the second
        // between hours 13 and 22; each end is set from its start in the loop below.
        outages_ = {{kDayStart + uniform(2, 10) * 3600, 0}, {kDayStart + uniform(13, 22) * 3600, 0}};
        for (auto &outage : outages_) {
            outage.second = outage.first + 1200;
        }
        // Sensor gaps: about four a day, 5 to 30 minutes each.
        std::vector<std::pair<Date, Date>> gaps;
        // Gap starts follow exponential waits with a mean of kDay / 4 = 21600 s, about four a day;
        // each wait is counted from the previous gap's end, so gaps never overlap. 1 -
        // unit(random) lies in (0, 1], so the log stays finite.
        for (Date t = kDayStart - kDay; t < kDayStart + 2 * kDay;) {
            t += -std::log(1 - unit(random)) * (kDay / 4);
            const Date end = t + uniform(300, 1800);
            gaps.emplace_back(t, end);
            t = end;
        }
        const double cadence = interval();
        // The first reading is randomly phased within one cadence, and readings continue two hours
        // past the day so fetches in the extra hour the simulations run still find fresh data.
        Date date = kDayStart - kDay + uniform(0, cadence);
        for (; date < kDayStart + kDay + 7200; date += cadence) {
            const bool inGap = std::any_of(gaps.begin(), gaps.end(),
                                           [date](const auto &g) { return date >= g.first && date < g.second; });
            if (inGap) {
                continue;
            }
            // A reading due to appear during an outage is pushed to 5-60 s after the outage ends;
            // readings dated inside a sensor gap never exist at all.
            Date appearsAt = date + uniform(5, 90);
            for (const auto &[begin, end] : outages_) {
                if (appearsAt >= begin && appearsAt < end) {
                    appearsAt = end + uniform(5, 60);   // uploaded once the service is back
                }
            }
            // The value is 100 + (minutes since the epoch mod 80), so it stays within [100, 180)
            // and differs between neighbouring readings.
            const double sampleDuration = provider_ == GlucoseProvider::libreLinkUp ? 60 : 300;
            readings_.push_back({date, appearsAt,
                                 GlucoseReading(100 + std::fmod(date / 60, 80), "Flat", date, sampleDuration, provider_)});
        }
    }

    double interval() const { return provider_ == GlucoseProvider::libreLinkUp ? 60 : 300; }
    bool isDown(Date t) const
    {
        // Outages are half-open: at t == end the service answers again.
        return std::any_of(outages_.begin(), outages_.end(), [t](const auto &o) { return t >= o.first && t < o.second; });
    }
    // What a fetch at `t` returns: the visible readings of the last 24 hours, oldest first.
    GlucoseReadings visible(Date t) const
    {
        GlucoseReadings result;
        // Readings are in date order and none appears later than a few minutes after its date.
        const auto first = std::lower_bound(readings_.begin(), readings_.end(), t - kDay,
                                            [](const ServerReading &r, Date d) { return r.date < d; });
        // readings_ was pushed in increasing date order, which the lower_bound needs; a reading
        // dated before `t` but not yet appeared is skipped here and turns up in a later fetch.
        for (auto r = first; r != readings_.end() && r->date <= t; ++r) {
            if (r->appearsAt <= t) {
                result.push_back(r->reading);
            }
        }
        return result;
    }
    // Readings that appear inside the measured day.
    std::vector<ServerReading> appearingInDay() const
    {
        // These are the denominator of every per-reading figure: readings that become visible
        // inside the measured day, wherever they are first shown.
        std::vector<ServerReading> result;
        for (const auto &r : readings_) {
            if (r.appearsAt >= kDayStart && r.appearsAt < kDayStart + kDay) {
                result.push_back(r);
            }
        }
        return result;
    }

private:
    GlucoseProvider provider_;
    std::vector<std::pair<Date, Date>> outages_;
    std::vector<ServerReading> readings_;
};

// A provider client over the model; every request is counted with its time.
class ModelAPI final : public GlucoseAPIProtocol {
public:
    ModelAPI(const ServiceModel &model, const Clock &clock) : model_(model), clock_(clock) {}
    QCoro::Task<void> authenticate(std::stop_token) override
    {
        // The time is recorded before the outage check, so refused requests count towards the
        // request cost too.
        requestTimes.push_back(clock_.now());
        if (model_.isDown(clock_.now())) {
            throw NetworkError(QNetworkReply::ConnectionRefusedError, false, "Connection refused");
        }
        co_return;
    }
    QCoro::Task<GlucoseReadings> fetchLatestReadings(std::stop_token) override
    {
        requestTimes.push_back(clock_.now());
        if (model_.isDown(clock_.now())) {
            throw NetworkError(QNetworkReply::ConnectionRefusedError, false, "Connection refused");
        }
        // Holds model and clock by reference; both must outlive this client, as they do in
        // simulateAdaptive.
        co_return model_.visible(clock_.now());
    }
    std::vector<Date> requestTimes;

private:
    const ServiceModel &model_;
    const Clock &clock_;
};

// Records when each reading (by date) first reached the menu.
class RecordingPresenter final : public StatusBarPollingPresenting {
public:
    explicit RecordingPresenter(const Clock &clock) : clock_(clock) {}
    // Apart from the two calls that feed see(), the setters only store what the coordinator sets,
    // so the getters hand it back unchanged.
    void setActivity(std::optional<StatusBarActivity> activity, Date) override { activity_ = activity; }
    void setError(std::optional<ErrorInfo> error) override { error_ = std::move(error); }
    void present(const GlucoseReading &reading, Date) override { see(reading); }
    void refreshStatusItem() override {}
    void updateGlucoseHistory(GlucoseReadings readings) override
    {
        history_ = readings;
        for (const auto &reading : readings) {
            see(reading);
        }
    }
    void setNextRetryAt(std::optional<Date> date) override { retry_ = date; }
    void setAlertsSnoozedUntil(std::optional<Date> date) override { snooze_ = date; }
    void setClockNote(std::optional<std::string> note) override { clockNote_ = std::move(note); }
    void rebuildMenuIfBuilt() override {}
    std::optional<StatusBarActivity> activity() const override { return activity_; }
    std::optional<ErrorInfo> currentError() const override { return error_; }
    std::optional<Date> nextRetryAt() const override { return retry_; }
    std::optional<Date> alertsSnoozedUntil() const override { return snooze_; }
    const GlucoseReadings &glucoseHistory() const override { return history_; }
    const std::optional<std::string> &clockNote() const override { return clockNote_; }

    std::map<Date, Date> firstShown;

private:
    // emplace never overwrites an existing key, so a reading keeps the time it was first shown,
    // through either present() or a history update.
    void see(const GlucoseReading &reading) { firstShown.emplace(reading.date, clock_.now()); }
    const Clock &clock_;
    std::optional<StatusBarActivity> activity_;
    std::optional<ErrorInfo> error_;
    std::optional<Date> retry_, snooze_;
    std::optional<std::string> clockNote_;
    GlucoseReadings history_;
};

struct DayResult {
    std::size_t requests = 0;
    std::size_t newReadings = 0;
    // One delay per in-day reading that was shown, in seconds from its appearance to its first
    // showing.
    std::vector<double> delays;
};

void collect(const ServiceModel &model, const std::map<Date, Date> &firstShown, DayResult &result)
{
    // A reading never shown adds to newReadings but not to delays, which is what drives
    // shown_share below 1.
    for (const auto &reading : model.appearingInDay()) {
        ++result.newReadings;
        if (const auto shown = firstShown.find(reading.date); shown != firstShown.end()) {
            result.delays.push_back(shown->second - reading.appearsAt);
        }
    }
}

std::size_t countInDay(const std::vector<Date> &times)
{
    // Requests in the extra hour after the day are not counted, matching the fixed pollers' count.
    return static_cast<std::size_t>(std::count_if(times.begin(), times.end(),
                                                  [](Date t) { return t >= kDayStart && t < kDayStart + kDay; }));
}

DayResult simulateAdaptive(GlucoseProvider provider, std::uint64_t seed)
{
    const ServiceModel model(provider, seed);
    // The sleeper advances this fake clock, so the whole day runs in virtual time; the
    // ConfigurationManager gets its own EventLoopSleeper instead.
    auto clock = std::make_shared<FakeClock>(kDayStart);
    auto sleeper = std::make_shared<VirtualTimeSleeper>(*clock);
    // A fresh temporary settings file for each simulated day, so nothing carries over between
    // seeds.
    QTemporaryDir directory;
    auto defaults = std::make_shared<QSettings>(directory.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
    AppNotifications notifications;
    ConfigurationManager configuration(std::make_shared<test::FakeKeychainItemStore>(), defaults,
                                       QLocale(QLocale::English, QLocale::UnitedStates), clock,
                                       std::make_shared<EventLoopSleeper>(), notifications);
    RecordingPresenter presenter(*clock);
    test::FakeNetworkMonitor network(true);
    auto api = std::make_shared<ModelAPI>(model, *clock);
    // The coordinator's jitter gets its own generator, seeded from the same day seed, so it
    // neither shares draws with the model nor varies between runs.
    auto jitter = std::make_shared<std::mt19937_64>(seed ^ 0x5eedULL);

    StatusBarPollingCoordinator::Dependencies dependencies;
    dependencies.configurationManager = &configuration;
    dependencies.statusBar = &presenter;
    // Every client the coordinator asks for is this one instance, so all of its requests land in
    // one requestTimes.
    dependencies.makeAPIClient = [api](const GlucoseAccountConfiguration &) { return api; };
    dependencies.networkMonitor = &network;
    dependencies.alertDelivery = std::make_shared<test::FakeAlertDelivery>();
    dependencies.clock = clock;
    dependencies.sleeper = sleeper;
    dependencies.randomUnit = [jitter] { return std::uniform_real_distribution<double>(-1.0, 1.0)(*jitter); };
    dependencies.defaults = defaults;
    {
        // Scoped so the coordinator is destroyed at the block's end, after its loop is cancelled
        // and pending virtual sleeps are drained, while presenter, network and configuration still
        // exist.
        StatusBarPollingCoordinator coordinator(std::move(dependencies));
        coordinator.start(api, std::nullopt, provider);
        coordinator.requestRefresh();
        coordinator.startUpdateLoopIfNeeded();
        // Runs an hour past the day so readings appearing near its end can still be shown and
        // measured.
        sleeper->runUntil(kDayStart + kDay + 3600);
        coordinator.cancelUpdateLoop();
        VirtualTimeSleeper::drain();
    }
    DayResult result;
    result.requests = countInDay(api->requestTimes);
    collect(model, presenter.firstShown, result);
    return result;
}

DayResult simulateFixed(GlucoseProvider provider, double interval, std::uint64_t seed)
{
    const ServiceModel model(provider, seed);
    std::map<Date, Date> firstShown;
    DayResult result;
    // Polls at kDayStart, then every interval: 1440 counted requests a day at 60 s, 288 at 300 s.
    // A request during an outage still counts but shows nothing.
    for (Date t = kDayStart; t < kDayStart + kDay + 3600; t += interval) {
        if (t < kDayStart + kDay) {
            ++result.requests;
        }
        if (model.isDown(t)) {
            continue;
        }
        for (const auto &reading : model.visible(t)) {
            // A reading is first shown at the first poll at or after it appears, so outside
            // outages its delay lies between 0 and the interval.
            firstShown.emplace(reading.date, t);
        }
    }
    collect(model, firstShown, result);
    return result;
}

// Linear interpolation between closest ranks: for four values and p = 0.5, rank = 1.5, giving the
// mean of the second and third sorted values. Taken by value, so sorting leaves the caller's
// vector alone; empty input yields NaN.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const double rank = p * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(rank));
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

// Arguments: provider (0 Dexcom Share, 1 LibreLinkUp), poller (0 adaptive, else the fixed interval in s).
void BM_PollingDay(benchmark::State &state)
{
    const auto provider = state.range(0) == 0 ? GlucoseProvider::dexcom : GlucoseProvider::libreLinkUp;
    const auto fixedInterval = static_cast<double>(state.range(1));
    // The seed restarts at 1 for every argument pair and rises once per iteration, so each poller
    // is measured over the same 20 days.
    std::uint64_t seed = 1;
    DayResult total;
    for (auto _ : state) {
        const DayResult day = fixedInterval > 0 ? simulateFixed(provider, fixedInterval, seed)
                                                : simulateAdaptive(provider, seed);
        ++seed;
        total.requests += day.requests;
        total.newReadings += day.newReadings;
        total.delays.insert(total.delays.end(), day.delays.begin(), day.delays.end());
    }
    // Ratios of totals over all days, not means of daily ratios; a provider whose readings never
    // appear in the day would divide by zero here.
    state.counters["req_per_reading"] = static_cast<double>(total.requests) / static_cast<double>(total.newReadings);
    state.counters["delay_p50_s"] = percentile(total.delays, 0.5);
    state.counters["delay_p95_s"] = percentile(total.delays, 0.95);
    state.counters["shown_share"] = static_cast<double>(total.delays.size()) / static_cast<double>(total.newReadings);
    // seed - 1 equals the number of iterations run.
    state.counters["days"] = static_cast<double>(seed - 1);
    state.SetLabel(std::string(provider == GlucoseProvider::dexcom ? "dexcom " : "libre ")
                   + (fixedInterval > 0 ? "fixed " + std::to_string(static_cast<int>(fixedInterval)) + " s" : "adaptive"));
}

// Six runs: each provider with the adaptive poller (0) and fixed intervals of 60 s and 300 s.
BENCHMARK(BM_PollingDay)
    ->ArgsProduct({{0, 1}, {0, 60, 300}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillby

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Arguments the benchmark library did not consume make the program exit with status 1 before
    // anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
