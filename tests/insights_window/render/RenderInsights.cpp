// Renders the Insights window in its main states from fixed sample histories to PNG files, for
// review by eye:  quillby_render_insights <output folder>
// (Run it under Xvfb, e.g. scripts/with-session.sh, or with QT_QPA_PLATFORM=offscreen.)

#include "InsightsWindowTestSupport.h"
#include "VirtualAnimationClock.h"

#include "insights_window/HistoryEnableDisclosureView.h"
#include "insights_window/InsightsAGPView.h"
#include "insights_window/InsightsExplanationView.h"
#include "insights_window/InsightsReportView.h"

#include "RenderEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace quillby;
using namespace quillby::test;

namespace {

// Seconds in one day; sample histories and configuration dates are set as offsets from the harness
// clock in these units.
constexpr double kDay = 86400;

// Pumps events ten times, then runs a nested event loop for 500 ms of real time, grabs the widget
// and writes it as folder/name. It prints "wrote" or "FAILED" with the path and returns the
// result, which main folds into its exit code.
bool save(QWidget *widget, const QString &folder, const QString &name)
{
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();   // let pending layout passes finish
    }
    // Let a transition that a new result started (0.3 s) end before the picture is taken; under a
    // virtual animation clock this changes nothing.
    QEventLoop settling;
    // 500 ms outlasts the 0.3 s transition; the timer is bound to the local loop, so it cannot
    // fire after save returns.
    QTimer::singleShot(500, &settling, &QEventLoop::quit);
    settling.exec();
    const QString path = QDir(folder).filePath(name);
    // The file format follows the ".png" extension of every name passed in.
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// One window setup per group of pictures. The launcher gets raw pointers from h; because it is
// declared after h, it is destroyed first.
struct Scene {
    InsightsHarness h;
    std::unique_ptr<InsightsLauncher> launcher;

    // collectedDays sets how long ago collection started and readingDays how many days of readings
    // end now (0 gives none); unlocked puts the unlock one day back, and saving goes to seed.
    Scene(double collectedDays, double readingDays, bool unlocked, bool saving, const std::string &unit = "mg/dL")
    {
        const std::string scope = h.signIn(unit);
        const Date now = h.clock->now();
        // Example: readingDays = 20 gives wave readings from now − 1,728,000 s to now.
        auto &account = h.store->seed(scope, readingDays > 0 ? waveReadings(now - readingDays * kDay, now) : GlucoseReadings{},
                                      saving);
        // Collection time is set apart from the readings, so Scene(20, 3, …) has a long collection
        // but only three days of data.
        account.configuration.collectionStartedAt = now - collectedDays * kDay;
        if (unlocked) {
            account.configuration.insightsUnlockedAt = now - kDay;
        }
        launcher = std::make_unique<InsightsLauncher>(h.coordinator.get(), h.configurationManager.get(),
                                                      [] {}, h.services());
        launcher->show();
        // Settling after show lets the first grab see the loaded state and not an intermediate
        // one.
        InsightsHarness::settle(*launcher->view());
    }
    bool selectPeriod(int days)
    {
        launcher->view()->selectPeriod(days);
        // Returns settle's result, so main can count a period that never settled as a failure.
        return InsightsHarness::settle(*launcher->view());
    }
    // Clicks the chart at minute of day `minute`, on the vertical centre of the plot; it does
    // nothing when no chart exists.
    void select(int minute)
    {
        auto *chart = launcher->view()->findChild<InsightsAGPChart *>();
        if (!chart) {
            return;
        }
        const QRectF f = chart->plotFrame();
        // x = left + (minute + 3) / 1440 × width; for minute 480 (08:00) that is left + 483/1440 ≈
        // 0.335 of the width.
        chart->toggleSelection(QPointF(f.left() + (minute + 3) / 1440.0 * f.width(), f.center().y()));
    }
};

} // namespace

int main(int argc, char **argv)
{
    prepareRenderEnvironment(argc, argv);
    // The platform plugin is chosen when QApplication is constructed, so the offscreen fallback
    // must be set before it; it applies only when neither a platform nor an X display is given.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The check comes after QApplication, which removes the options it recognises from argc/argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath creates nested folders; if it fails, every save below reports FAILED.
    QDir().mkpath(folder);
    // Each result is ANDed in, so any single failure gives exit status 1.
    bool ok = true;
    {
        // 1.5 days collected, still locked: the collecting state.
        Scene scene(1.5, 1.5, false, true);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-collecting.png"));
        // Tab from the title (where the window opens) to the progress ring.
        scene.launcher->window()->activateWindow();
        if (QWidget *ring = scene.launcher->window()->findChild<QWidget *>(QStringLiteral("insightsCollectionRing"))) {
            ring->setFocus(Qt::TabFocusReason);
        }
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-collecting-progress-focused.png"));
    }
    {
        // No collection, no readings: the get-started state.
        Scene scene(0, 0, false, false);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-get-started.png"));
        scene.launcher->view()->showEnableNotice();
        QApplication::processEvents();
        // With no sheet nothing is written and ok is unchanged.
        if (auto *sheet = scene.launcher->view()->enableNoticeSheet()) {
            // Sizes the sheet to its content before it is grabbed on its own.
            sheet->adjustSize();
            ok &= save(sheet, folder, QStringLiteral("insights-consent-sheet.png"));
        }
    }
    {
        Scene scene(20, 20, true, true);
        // 8 × 60 = 480, the 08:00 slot.
        scene.select(8 * 60);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-report-14-days.png"));
        scene.launcher->view()->showExplanation();
        QApplication::processEvents();
        if (auto *sheet = scene.launcher->view()->explanationSheet()) {
            ok &= save(sheet, folder, QStringLiteral("insights-explanation-sheet.png"));
        }
    }
    {
        Scene scene(95, 90, true, false, "mmol/L");
        ok &= scene.selectPeriod(90);
        // 18 × 60 + 30 = 1110, the 18:30 slot.
        scene.select(18 * 60 + 30);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-report-90-days-mmol.png"));
        scene.launcher->view()->showExplanation();
        QApplication::processEvents();
        if (auto *sheet = scene.launcher->view()->explanationSheet()) {
            ok &= save(sheet, folder, QStringLiteral("insights-explanation-sheet-mmol.png"));
        }
    }
    {
        // New readings under a chosen quarter hour: the chart that was shown fades out over the new
        // one, from fully opaque, and the selection stays; at 0 %, 50 % and 100 % of the change.
        VirtualAnimationClock clock;
        Scene scene(20, 20, true, true);
        scene.select(8 * 60);
        // 400 ms runs the selection's own transition to its end before the data change.
        clock.run(400);
        const std::string scope = HistoryCoordinator::accountScope(testAccount());
        // Advancing an hour makes the new 20-day history end an hour later than the one shown.
        scene.h.clock->advance(3600);
        scene.h.store->accounts[scope].readings =
            waveReadings(scene.h.clock->now() - 20 * kDay, scene.h.clock->now(), 60);
        runTask(scene.h.coordinator->requestSnapshotRefresh());
        InsightsHarness::settle(*scene.launcher->view());
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-new-readings-fade-000.png"));
        // 150 of the 300 ms transition is the halfway frame; run(150) then reaches its end.
        clock.step(150);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-new-readings-fade-050.png"));
        clock.run(150);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-new-readings-fade-100.png"));
    }
    {
        // Collected for 20 days but only 3 days of readings: the limited report.
        Scene scene(20, 3, true, true);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-report-limited.png"));
        // Selected text in the report, as the mouse leaves it.
        if (auto *notice = scene.launcher->view()->findChild<QLabel *>(QStringLiteral("noticeText"))) {
            // Selects the first 12 characters.
            notice->setSelection(0, 12);
            ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-report-selected-text.png"));
        }
    }
    {
        // The unlock: the collecting card fades out as the report fades in (0.3 s), drawn at 0 %,
        // 50 % and 100 % of the change on a virtual animation clock.
        VirtualAnimationClock clock;
        Scene scene(3, 3, false, true);
        clock.run(400);
        const std::string scope = HistoryCoordinator::accountScope(testAccount());
        // The unlock is set in the store; the refresh below carries it to the view.
        scene.h.store->accounts[scope].configuration.insightsUnlockedAt = scene.h.clock->now();
        runTask(scene.h.coordinator->requestSnapshotRefresh());
        // The first frame is taken only once the view has switched to the report.
        waitUntil([&] { return scene.launcher->view()->state() == InsightsViewState::report; });
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-unlock-fade-000.png"));
        clock.step(150);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-unlock-fade-050.png"));
        clock.run(150);
        ok &= save(scene.launcher->window(), folder, QStringLiteral("insights-unlock-fade-100.png"));
    }
    // 0 only if every picture was written and every period change settled.
    return ok ? 0 : 1;
}
