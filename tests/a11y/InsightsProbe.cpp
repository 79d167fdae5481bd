// Shows the Insights window over a fixed sample history, with the production announcer, so a
// client on the accessibility bus (a listener, Orca) can be checked against what the window
// says:  quillby_insights_probe collecting|report
// "collecting": saving on, 1.5 days of 3 collected; "report": 20 days, Insights unlocked.
// Prints "ready" once the window shows its state; ends when its standard input closes.
#include "InsightsWindowTestSupport.h"

#include "platform/AccessibleNotificationAnnouncer.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace quillby;
using namespace quillby::test;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillby-insights-probe"));
    const bool report = argc > 1 && std::strcmp(argv[1], "report") == 0;
    AccessibleNotificationAnnouncer announcer;
    InsightsHarness h;
    const std::string scope = h.signIn();
    constexpr double kDay = 86400;
    const double days = report ? 20 : 1.5;
    const Date now = h.clock->now();
    auto &account = h.store->seed(scope, waveReadings(now - days * kDay, now), true);
    account.configuration.collectionStartedAt = now - days * kDay;
    if (report) {
        account.configuration.insightsUnlockedAt = now - kDay;
    }
    InsightsView::Services services = h.services();
    services.announcer = &announcer;
    InsightsLauncher launcher(h.coordinator.get(), h.configurationManager.get(), [] {}, services);
    launcher.show();
    InsightsHarness::settle(*launcher.view());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QApplication::quit();
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
