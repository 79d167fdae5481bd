#include "insights_window/InsightsLauncher.h"
#include "core/async/RunDetached.h"

#include "core/ConfigurationManager.h"
#include "history/HistoryCoordinator.h"
#include "insights_window/HistoryEnableDisclosureView.h"
#include "insights_window/InsightsExplanationView.h"
#include "insights_window/InsightsPresentation.h"
#include "insights_window/InsightsFormat.h"
#include "insights_window/InsightsSurfaces.h"
#include "insights_window/InsightsViewState.h"
#include "platform/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace quillby {

namespace {

// The window itself: closing it deletes it (and the view with all its states and tasks).
class InsightsWindow : public QWidget {
public:
    InsightsWindow()
    {
        setObjectName(QStringLiteral("insightsWindow"));
        setWindowTitle(QStringLiteral("Insights"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        setWindowFlag(Qt::WindowFullscreenButtonHint, false);
        useInsightsAppearance(this);
    }
};

} // namespace

InsightsLauncher::InsightsLauncher(HistoryCoordinator *history, ConfigurationManager *configurationManager,
                                   std::function<void()> manageHistoryAction, InsightsView::Services services,
                                   QObject *parent)
    : QObject(parent)
    , history_(history)
    , configurationManager_(configurationManager)
    , manageHistoryAction_(std::move(manageHistoryAction))
    , services_(std::move(services))
    , presentation_(std::make_unique<InsightsPresentation>(services_.clock->now()))
{
}

InsightsLauncher::~InsightsLauncher()
{
    // The window's view refers to the presentation: it goes first.
    delete window_.data();
}

QCoro::Task<void> InsightsLauncher::refreshSnapshot(QPointer<HistoryCoordinator> history)
{
    if (history) {
        co_await history->requestSnapshotRefresh();
    }
}

void InsightsLauncher::show()
{
    presentation_->setReferenceDate(services_.clock->now());
    if (window_) {
        // Visible or minimised: the same window comes back, never a second one.
        runDetached(refreshSnapshot(history_));
        if (window_->isMinimized()) {
            window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        }
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    buildWindow();
    fitWindowToContent();
    QScreen *screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (screen && canPlaceWindows()) {
        const QRect available = screen->availableGeometry();
        window_->move(available.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    if (QWindow *handle = window_->windowHandle()) {
        // Moved to a screen of another size, the window fits itself to that screen.
        connect(handle, &QWindow::screenChanged, window_, [this] { fitWindowToContent(); });
        // A window manager that frames the window where it was asked to put it moves nothing,
        // so no Move follows its frame; the window is shown (exposed) only once framed.
        handle->installEventFilter(this);
    }
    window_->raise();
    window_->activateWindow();
}

void InsightsLauncher::setReduceMotion(bool reduce)
{
    reduceMotion_ = reduce;
    if (view_) {
        view_->setReduceMotion(reduce);
    }
}

void InsightsLauncher::buildWindow()
{
    auto *window = new InsightsWindow();
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    const QPointer<InsightsLauncher> self(this);
    view_ = new InsightsView(
        history_, configurationManager_, presentation_.get(), manageHistoryAction_,
        [self](bool available) {
            if (self) {
                self->reportAvailabilityChanged(available);
            }
        },
        [self](std::optional<int> height) {
            if (self) {
                self->reportContentHeightChanged(height);
            }
        },
        services_, window);
    view_->setReduceMotion(reduceMotion_);
    layout->addWidget(view_);
    // The size is the launcher's alone: fixed, so the window cannot be dragged to another.
    window->setFixedSize(kWindowWidth, kDefaultContentHeight);
    connect(window, &QObject::destroyed, this, [this] { reportContentHeight_.reset(); });
    // The window manager frames the window after it is shown: its moves tell when.
    window->installEventFilter(this);
    fittedChrome_ = 0;
    window_ = window;
}

void InsightsLauncher::reportAvailabilityChanged(bool)
{
    // The title bar stays the desktop's own; only the size follows.
    fitWindowToContent();
}

void InsightsLauncher::reportContentHeightChanged(std::optional<int> height)
{
    reportContentHeight_ = height;
    fitWindowToContent();
}

int InsightsLauncher::fittedContentHeight(std::optional<double> reported, std::optional<int> available, int chrome)
{
    const double wanted = reported && std::isfinite(*reported) ? *reported : kDefaultContentHeight;
    double height = std::ceil(wanted);
    if (available) {
        height = std::min(height, static_cast<double>(*available - chrome));
    }
    return clampedInt(height, 200, 100000, kDefaultContentHeight);
}

QRect InsightsLauncher::frame() const
{
    if (!window_) {
        return {};
    }
    // The platform window's own account of the frame around it: the widget's copy follows only
    // its moves and resizes, and a window manager that frames the window where it stands makes
    // neither.
    if (const QWindow *handle = window_->windowHandle(); handle && handle->handle()) {
        return window_->geometry().marginsAdded(handle->frameMargins());
    }
    return window_->frameGeometry();
}

int InsightsLauncher::chrome() const
{
    return window_ ? std::max(0, frame().height() - window_->geometry().height()) : 0;
}

bool InsightsLauncher::eventFilter(QObject *watched, QEvent *event)
{
    const bool onWindow = window_ && (watched == window_ || watched == window_->windowHandle());
    if (onWindow && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                     event->type() == QEvent::Expose || event->type() == QEvent::WindowActivate)) {
        // The frame the window manager put around the window is known now, or changed.
        if (chrome() != fittedChrome_) {
            fitWindowToContent();
        }
    }
    return QObject::eventFilter(watched, event);
}

void InsightsLauncher::fitWindowToContent()
{
    if (!window_) {
        return;
    }
    const int chrome = this->chrome();
    fittedChrome_ = chrome;
    QScreen *screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    const std::optional<QRect> available = screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt;
    const int height = fittedContentHeight(reportContentHeight_, available ? std::optional<int>(available->height()) : std::nullopt,
                                           chrome);
    if (std::abs(height - window_->height()) > 0) {
        window_->setFixedHeight(height);
    }
    // The top edge stays where it is, unless the frame then reaches past the bottom of the
    // screen it stands on: then it moves up, as far as the screen's top.
    const QRect frame = this->frame();
    if (available && window_->isVisible() && canPlaceWindows() && frame.center().x() >= available->left() &&
        frame.center().x() <= available->right()) {
        const int frameHeight = height + chrome;
        int top = frame.top();
        if (top + frameHeight > available->bottom() + 1) {
            top = available->bottom() + 1 - frameHeight;
        }
        top = std::max(top, available->top());
        if (top != frame.top()) {
            window_->move(frame.left(), top);
        }
    }
}

} // namespace quillby
