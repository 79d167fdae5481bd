/*
 * Builds the status menu's alert notice as a fixed-width column: a title row with the alert's
 * symbol, a wrapped message, and remedy and retry rows, each with its own arrow symbol. The
 * constructor creates all rows once and stores the label pointers. setAlert then fills them, which
 * may be called again with new text: it changes only the labels whose text differs, hides the rows
 * left empty and updates the accessible name. The fixed-size layout makes the widget shrink and
 * grow with the visible rows.
 */
#include "menubar/StatusBarAlertMenuItemView.h"

#include "menubar/StatusBarAccessibility.h"
#include "menubar/StatusBarMenuModel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace quillby {

namespace {

// Every row is this wide, and an icon row's text gets 252 − 14 − 6 = 232 of it.
constexpr int kContentWidth = 252;
constexpr int kIconWidth = 14;
constexpr int kIconSpacing = 6;

QColor secondaryColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    // The secondary colour is the window text colour at 68% opacity.
    color.setAlphaF(0.68f);
    return color;
}

} // namespace

StatusBarAlertMenuItemView::StatusBarAlertMenuItemView(const ErrorInfo &errorInfo, const QString &retryText,
                                                       StatusBarSymbol symbol, QWidget *parent)
    : QWidget(parent)
{
    installStatusBarAccessibility();
    setObjectName(QStringLiteral("statusAlertNotice"));
    const QPalette &pal = palette();
    const QColor label = pal.color(QPalette::WindowText);
    const QColor secondary = secondaryColor(pal);
    QFont regular = font();
    QFont bold = regular;
    bold.setBold(true);
    QFont small = regular;
    // One and a half points smaller than the regular font, but at least 7. For example, 13 becomes
    // 11.5, and 8 becomes 7.
    small.setPointSizeF(std::max(7.0, regular.pointSizeF() - 1.5));

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 8, 14, 8);
    stack->setSpacing(7);
    // The widget takes exactly its layout's size, so hiding the remedy or retry row shrinks it.
    stack->setSizeConstraint(QLayout::SetFixedSize);
    stack->addWidget(makeIconRow(symbol, bold, label, &title_));
    message_ = makeLabel(regular, secondary, kContentWidth);
    stack->addWidget(message_);
    remedyRow_ = makeIconRow(StatusBarSymbol::arrowRight, small, secondary, &remedy_);
    stack->addWidget(remedyRow_);
    retryRow_ = makeIconRow(StatusBarSymbol::arrowClockwise, small, secondary, &retry_);
    stack->addWidget(retryRow_);
    setFocusPolicy(Qt::NoFocus);
    setAlert(errorInfo, retryText);
}

void StatusBarAlertMenuItemView::setAlert(const ErrorInfo &errorInfo, const QString &retryText)
{
    // A line without text takes no room (the remedy and the retry time are not always there).
    const auto show = [this](QLabel *label, const QString &text, QWidget *row) {
        if (label->text() != text) {
            label->setText(text);
        }
        // Visibility changes only when it disagrees with the text. isVisibleTo(this) judges
        // relative to this view, so this also works while the menu itself is hidden. The title and
        // message pass no row and are never hidden.
        if (row && row->isVisibleTo(this) == text.isEmpty()) {
            row->setVisible(!text.isEmpty());
        }
    };
    show(title_, QString::fromStdString(errorInfo.title), nullptr);
    show(message_, QString::fromStdString(errorInfo.message), nullptr);
    show(remedy_, QString::fromStdString(errorInfo.remediation), remedyRow_);
    show(retry_, retryText, retryRow_);
    const QString name = StatusBarMenuModel::alertAccessibleLabel(errorInfo, retryText);
    if (accessibleName() != name) {
        setAccessibleName(name);
    }
}

QSize StatusBarAlertMenuItemView::sizeHint() const
{
    // The width is fixed and the height comes from the layout, so wrapped lines and hidden rows
    // are counted.
    return {kWidth, layout()->sizeHint().height()};
}

QWidget *StatusBarAlertMenuItemView::makeIconRow(StatusBarSymbol symbol, const QFont &font, const QColor &color,
                                                 QLabel **text)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kIconSpacing);
    layout->setAlignment(Qt::AlignTop);

    const QFontMetrics metrics(font);
    // The icon box is one text line high and top-aligned, so the symbol lines up with the first
    // line of its text.
    const int iconHeight = metrics.ascent() + metrics.descent();
    auto *image = new QLabel(row);
    image->setFixedSize(kIconWidth, iconHeight);
    image->setAlignment(Qt::AlignCenter);
    // The symbol is drawn at most 14 high, or smaller if the font's ascent is smaller, for the
    // screen's pixel ratio.
    image->setPixmap(statusBarSymbolPixmap(symbol, std::min(kIconWidth, metrics.ascent()), color, devicePixelRatioF()));
    image->setAccessibleName(QString());
    layout->addWidget(image, 0, Qt::AlignTop);
    *text = makeLabel(font, color, kContentWidth - kIconWidth - kIconSpacing);
    layout->addWidget(*text, 0, Qt::AlignTop);
    row->setFixedWidth(kContentWidth);
    return row;
}

QLabel *StatusBarAlertMenuItemView::makeLabel(const QFont &font, const QColor &color, int width)
{
    // Created without a parent; the layout it is added to reparents it.
    auto *label = new QLabel;
    // Error text is always shown as plain text, never interpreted as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    // A fixed width with word wrap lets long text grow the label downwards rather than sideways.
    label->setFixedWidth(width);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

} // namespace quillby
