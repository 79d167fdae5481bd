/*
 * Draws the readiness ring and builds the card around it: an ambient background beside a column
 * holding the ring, title, message, one action button and an error block with a retry button.
 * setModel turns an InsightsReadinessPresentation into texts and visibility, and moves the ring's
 * fill through its InsightsAnimatedValue. The buttons call the std::function actions handed to the
 * constructor. An event filter on the content, title and ring tracks whether the keyboard is in
 * use, and paints the focus frame for the two non-button Tab stops onto the content widget.
 */
#include "insights_window/InsightsCollectingView.h"

#include "widgets/AccessibilityMarks.h"

#include "insights_window/InsightsParagraphLabel.h"
#include "insights_window/InsightsSurfaces.h"
#include "widgets/AmbientBackgroundView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillby {

// Each step of the fill animation calls update(), so the ring repaints as the value moves.
InsightsProgressRing::InsightsProgressRing(QWidget *parent)
    : QWidget(parent), fill_(new InsightsAnimatedValue(0, [this](double) { update(); }, this))
{
    setObjectName(QStringLiteral("insightsCollectionRing"));
    setAccessibleName(QStringLiteral("History collection progress"));
    // Tab-only focus: the ring can be reached by keyboard so its state can be read, but a click
    // does not give it the focus.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(80, 80);
}

void InsightsProgressRing::setFraction(std::optional<double> fraction, const QString &accessibleValue,
                                       const std::optional<InsightsCurve> &curve)
{
    // A missing or non-finite fraction draws an empty ring. Other values are clamped, so 1.7 draws
    // a full ring and -0.2 an empty one.
    const double value = fraction && std::isfinite(*fraction) ? std::clamp(*fraction, 0.0, 1.0) : 0.0;
    // The spoken value is the new one at once; only the drawing moves.
    if (accessibleDescription() != accessibleValue) {
        setAccessibleDescription(accessibleValue);
    }
    // With no curve the fill jumps to value; with one it animates from the fill drawn now.
    fill_->moveTo(value, curve);
}

void InsightsProgressRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 3-pixel pen, so the whole stroke stays inside the 80×80 widget.
    const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor blue = InsightsColors::systemBlue();
    QColor faint = blue;
    faint.setAlphaF(0.12f);
    p.setPen(QPen(faint, 3));
    p.drawEllipse(circle);
    // Clamped here as well, so no value the animation reports can draw more than one turn.
    const double fraction = std::clamp(fill_->value(), 0.0, 1.0);
    // A zero fill draws no arc and leaves only the faint circle. For example, a fill of 0.25 spans
    // -lround(0.25 × 360 × 16) = -1440 sixteenths, a quarter turn from 12 to 3 o'clock.
    if (fraction > 0) {
        QPen arc(blue, 3);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // From the top, clockwise; Qt counts sixteenths of a degree, counter-clockwise.
        p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
    }
    // The 28-pixel symbol is centred: in the 80-pixel ring it starts at (80 − 28) / 2 = 26 on each
    // axis.
    const int symbol = 28;
    insightsSymbol(QStringLiteral("chart.bar.xaxis"), blue)
        .paint(&p, QRect((width() - symbol) / 2, (height() - symbol) / 2, symbol, symbol));
}

InsightsCollectingView::InsightsCollectingView(std::function<void()> enableHistoryAction,
                                               std::function<void()> manageHistoryAction,
                                               std::function<void()> retryAction, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("insightsCollectingView"));
    setAutoFillBackground(true);

    // Background and content are each added with stretch 1, so they share the spare width equally,
    // side by side.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    background_ = new AmbientBackgroundView(std::nullopt, InsightsColors::windowBackground(InsightsColors::palette()), 1.0, true, false, this);
    background_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(background_, 1);

    auto *content = new QWidget(this);
    content_ = content;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(48, 32, 48, 32);
    column->setSpacing(24);
    // Together with the stretch below the error block, this keeps the column's contents centred
    // vertically.
    column->addStretch(1);
    ring_ = new InsightsProgressRing(content);
    column->addWidget(ring_, 0, Qt::AlignLeft);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(12);
    // Empty until setModel gives it the presentation's title.
    title_ = plainLabel(QString(), content);
    title_->setObjectName(QStringLiteral("insightsCollectingTitle"));
    markAccessibleHeading(title_);   // the card's title ("Get started with Insights")
    title_->setFocusPolicy(Qt::TabFocus);
    title_->setWordWrap(true);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(26);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    texts->addWidget(title_);
    // 3 points between the message's lines.
    message_ = new InsightsParagraphLabel(3, content);
    message_->setObjectName(QStringLiteral("insightsCollectingMessage"));
    QFont messageFont = message_->font();
    messageFont.setPixelSize(15);
    message_->setFont(messageFont);
    useSecondaryText(message_);
    texts->addWidget(message_);
    column->addLayout(texts);

    // Shown only while the presentation asks for the enable action, and enabled only when the
    // model allows it.
    enableButton_ = new QPushButton(QStringLiteral("Enable Insights"), content);
    enableButton_->setObjectName(QStringLiteral("enableInsightsHistoryButton"));
    enableButton_->setAccessibleName(QStringLiteral("Enable Insights"));
    enableButton_->setDefault(true);
    enableButton_->setMinimumHeight(34);
    // Prominent: the one action of the card.
    // The accent of the window's palette, on which its highlighted text reads at more than 4.5:1.
    const QPalette &colours = InsightsColors::palette();
    // The colours are read once, here. The style sheet is a fixed string, so a later palette
    // change does not restyle the button.
    enableButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px; padding: 7px 18px; }"
                       "QPushButton:disabled { background: rgba(0, 122, 255, 90); }")
            .arg(colours.color(QPalette::Active, QPalette::Highlight).name(),
                 colours.color(QPalette::Active, QPalette::HighlightedText).name()));
    // Each action is moved into its button's lambda and called only when it is non-empty. An empty
    // std::function makes its button do nothing.
    connect(enableButton_, &QPushButton::clicked, this, [action = std::move(enableHistoryAction)] {
        if (action) {
            action();
        }
    });
    column->addWidget(enableButton_, 0, Qt::AlignLeft);
    settingsButton_ = new QPushButton(QStringLiteral("Insights settings"), content);
    settingsButton_->setObjectName(QStringLiteral("insightsCollectingSettingsButton"));
    settingsButton_->setMinimumHeight(34);
    settingsButton_->setStyleSheet(QStringLiteral("QPushButton { padding: 7px 18px; }"));
    connect(settingsButton_, &QPushButton::clicked, this, [action = std::move(manageHistoryAction)] {
        if (action) {
            action();
        }
    });
    column->addWidget(settingsButton_, 0, Qt::AlignLeft);

    // Holds the warning, the error text and the retry button. setModel shows the block only while
    // the model carries an error message, whatever action the card offers.
    errorBlock_ = new QWidget(content);
    errorBlock_->setObjectName(QStringLiteral("insightsHistoryError"));
    auto *errorColumn = new QVBoxLayout(errorBlock_);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(12);
    auto *errorRow = new QHBoxLayout();
    errorRow->setSpacing(6);
    auto *warning = new QLabel(errorBlock_);
    warning->setPixmap(insightsSymbol(QStringLiteral("exclamationmark.triangle"), InsightsColors::orange()).pixmap(16, 16));
    // Decoration only: the text beside it carries the error.
    hideFromAccessibility(warning);
    errorRow->addWidget(warning, 0, Qt::AlignTop);
    errorText_ = plainLabel(QString(), errorBlock_);
    errorText_->setObjectName(QStringLiteral("insightsHistoryErrorText"));
    errorText_->setWordWrap(true);
    useSecondaryText(errorText_);
    errorRow->addWidget(errorText_, 1);
    errorColumn->addLayout(errorRow);
    retryButton_ = new QPushButton(QStringLiteral("Try again"), errorBlock_);
    retryButton_->setObjectName(QStringLiteral("insightsRetryButton"));
    connect(retryButton_, &QPushButton::clicked, this, [action = std::move(retryAction)] {
        if (action) {
            action();
        }
    });
    errorColumn->addWidget(retryButton_, 0, Qt::AlignLeft);
    column->addWidget(errorBlock_);
    column->addStretch(1);
    row->addWidget(content, 1);
    // The title and the ring are Tab stops without a look of their own for the focus: the card
    // draws it around them, once the keyboard is in use. The title taking the focus as the card
    // opens (so that a screen reader reads it) shows no frame to someone using the mouse.
    content_->installEventFilter(this);
    title_->installEventFilter(this);
    ring_->installEventFilter(this);
}

// Watches three objects: the title and the ring for focus and key events, and the content for its
// paint. It always returns the base result, so every event still reaches its target; the filter
// only observes and adds the frame.
bool InsightsCollectingView::eventFilter(QObject *watched, QEvent *event)
{
    const bool focusStop = watched == title_ || watched == ring_;
    if (focusStop && event->type() == QEvent::FocusIn) {
        switch (static_cast<QFocusEvent *>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason: keyboardInUse_ = true; break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason: break;   // back where it was, as it was
        // Mouse clicks and OtherFocusReason, which takeFocus uses, hide the frame. Focus given as
        // the card opens therefore shows none.
        default: keyboardInUse_ = false;
        }
        // The frame is drawn on content_, not on the stop, so content_ is what must repaint on
        // focus in and out.
        content_->update();
    } else if (focusStop && event->type() == QEvent::FocusOut) {
        content_->update();
    } else if (focusStop && event->type() == QEvent::KeyPress && !keyboardInUse_) {
        keyboardInUse_ = true;
        content_->update();
    } else if (watched == content_ && event->type() == QEvent::Paint) {
        // The title and the ring are children of content_, so their geometry is already in the
        // content's coordinates.
        for (QWidget *stop : {static_cast<QWidget *>(title_), static_cast<QWidget *>(ring_)}) {
            if (keyboardInUse_ && stop->hasFocus()) {
                QPainter painter(content_);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
                painter.setBrush(Qt::NoBrush);
                if (stop == ring_) {
                    // The ring's frame is 4 pixels larger on each side. The title's frame is 8
                    // pixels wider on each side, 5 taller, with corners rounded by 6.
                    painter.drawEllipse(QRectF(stop->geometry()).adjusted(-4, -4, 4, 4));
                } else {
                    painter.drawRoundedRect(QRectF(stop->geometry()).adjusted(-8, -5, 8, 5), 6, 6);
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Tries the buttons in this order and focuses the first that is visible and enabled.
// isVisibleTo(this) judges visibility within the card only, so the check works even before the
// card itself is shown.
void InsightsCollectingView::takeFocus()
{
    for (QPushButton *action : {enableButton_, settingsButton_, retryButton_}) {
        if (action->isVisibleTo(this) && action->isEnabled()) {
            action->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // No usable action, for example when the only button is a retry that is hidden with its block
    // or disabled while retrying: the title takes the focus, and a screen reader reads it with the
    // message.
    title_->setFocus(Qt::OtherFocusReason);
}

void InsightsCollectingView::setReduceMotion(bool reduce)
{
    // Stored so that setModel can pass it to InsightsMotion::forWidget when it picks the ring's
    // curve.
    reduceMotion_ = reduce;
    background_->setReduceMotion(reduce);
    if (reduce) {
        // A fill that is already moving jumps to its target at once.
        ring_->fill().finish();
    }
}

void InsightsCollectingView::setModel(const Model &model)
{
    // An equal model returns before anything is touched, so a repeated model neither resets the
    // texts nor calls the ring's moveTo again.
    if (model_ == model) {
        return;
    }
    model_ = model;
    const auto &presentation = model.presentation;
    title_->setText(presentation.title());
    message_->setText(presentation.message());
    // Read with the title when it takes the focus: the message says what is missing and how long
    // collection has still to go.
    updateAccessibleDescription(title_, presentation.message());
    // The ring's curve is the spring of kSpringResponse, passed through forWidget together with
    // reduceMotion_.
    ring_->setFraction(presentation.progressFraction(), presentation.progressAccessibilityValue(),
                       InsightsMotion::forWidget(ring_, reduceMotion_,
                                                 InsightsMotion::spring(InsightsProgressRing::kSpringResponse)));
    const auto action = presentation.historyAction();
    // Each button matches a different HistoryAction, so at most one of the two shows; any other
    // action shows neither.
    enableButton_->setVisible(action == InsightsReadinessPresentation::HistoryAction::enable);
    // Visibility and enabled state are set apart: the enable button can show while disabled.
    enableButton_->setEnabled(model.canEnableHistory);
    settingsButton_->setVisible(action == InsightsReadinessPresentation::HistoryAction::settings);
    errorBlock_->setVisible(model.errorMessage.has_value());
    errorText_->setText(model.errorMessage.value_or(QString()));
    // Disabled while a retry runs, so it cannot be pressed again until that retry ends.
    retryButton_->setEnabled(!model.isRetrying);
}

} // namespace quillby
