#pragma once

#include "core/Clock.h"
#include "insights/InsightsCalculationState.h"
#include "insights_window/InsightsView.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quillby {

class ConfigurationManager;
class HistoryCoordinator;
class InsightsPresentation;

// Owner of the one "Insights" window: builds it around InsightsView on demand, brings an
// existing window (visible or minimised) to the front instead of building a second one, and
// fits the window's height to the report. Its presentation (reference date, the one-time
// completion notice) outlives the windows. Main thread.
class InsightsLauncher : public QObject {
    Q_OBJECT
public:
    static constexpr int kWindowWidth = 980;
    static constexpr int kDefaultContentHeight = 620;

    InsightsLauncher(HistoryCoordinator *history, ConfigurationManager *configurationManager,
                     std::function<void()> manageHistoryAction, InsightsView::Services services,
                     QObject *parent = nullptr);
    ~InsightsLauncher() override;

    void show();
    // Follows the desktop's reduce-motion wish, for this window and the next ones.
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return reduceMotion_; }

    QWidget *window() const { return window_; }
    InsightsView *view() const { return view_; }
    InsightsPresentation &presentation() { return *presentation_; }
    std::optional<int> reportContentHeight() const { return reportContentHeight_; }
    const std::function<void()> &manageHistoryAction() const { return manageHistoryAction_; }
    const InsightsView::Services &services() const { return services_; }

    void reportAvailabilityChanged(bool available);
    void reportContentHeightChanged(std::optional<int> height);
    // Sets the window's height from the reported content height (620 until one is reported),
    // capped to the screen's available height, title bar included; the top edge stays unless
    // the frame would then reach past the screen's bottom.
    void fitWindowToContent();
    // The content height to use for a reported height and a screen's available height.
    static int fittedContentHeight(std::optional<double> reported, std::optional<int> available, int chrome);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    // The window's frame on the screen, title bar included, and the height the frame adds.
    QRect frame() const;
    int chrome() const;
    static QCoro::Task<void> refreshSnapshot(QPointer<HistoryCoordinator> history);

    QPointer<HistoryCoordinator> history_;
    QPointer<ConfigurationManager> configurationManager_;
    std::function<void()> manageHistoryAction_;
    InsightsView::Services services_;
    std::unique_ptr<InsightsPresentation> presentation_;
    QPointer<QWidget> window_;
    QPointer<InsightsView> view_;
    std::optional<int> reportContentHeight_;
    // The title bar's height the window was last fitted with: the window manager adds its frame
    // only after the window is shown, and the window fits itself again once it knows it.
    int fittedChrome_ = 0;
    bool reduceMotion_ = false;
};

} // namespace quillby
