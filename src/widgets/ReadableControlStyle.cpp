/*
 * Wraps a base widget style and, over Fusion only, repaints the outlines of check boxes, text
 * fields and push-button faces after the base style has drawn them. The base style comes from the
 * given name, else the running application's style name, else Fusion. The decision to repaint is
 * made once, in the constructor, and every drawPrimitive call reads it. useReadableControlStyle
 * installs one instance for the whole application and keeps it on later calls.
 */
#include "widgets/ReadableControlStyle.h"

#include "platform/Appearance.h"
#include "widgets/ButtonKeys.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace quillby {

namespace {

QStyle *makeBaseStyle(const QString &name)
{
    // An empty name with an application style in place makes a fresh instance of that same style,
    // so the proxy never wraps the style object the application already owns.
    const QString wanted = name.isEmpty() && QApplication::style() ? QApplication::style()->name() : name;
    // QStyleFactory::create returns null for a name it does not know; that case falls back to
    // Fusion here and again on the return below.
    QStyle *style = QStyleFactory::create(wanted.isEmpty() ? QStringLiteral("Fusion") : wanted);
    return style ? style : QStyleFactory::create(QStringLiteral("Fusion"));
}

QPalette::ColorGroup groupOf(const QStyleOption *option)
{
    if (!(option->state & QStyle::State_Enabled)) {
        return QPalette::Disabled;
    }
    // Disabled takes precedence over the active state, so a disabled control in an active window
    // still gets the Disabled colours.
    return option->state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
}

} // namespace

ReadableControlStyle::ReadableControlStyle(const QString &baseStyleName) : QProxyStyle(makeBaseStyle(baseStyleName))
{
    // Compared without case because the style's reported name need not match "fusion" in case; any
    // other base style leaves redraws_ false, and drawPrimitive then draws only what the base
    // draws.
    redraws_ = baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

void ReadableControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                         const QWidget *widget) const
{
    // The base style paints first, so the outline drawn below lies on top of Fusion's own.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (!redraws_ || !option || !painter) {
        return;
    }
    const bool focused = option->state & State_HasFocus;
    const bool keyboardFocus = focused && (option->state & State_KeyboardFocusChange);
    QRectF outline;
    qreal radius = 0;
    bool focusRing = false;
    switch (element) {
    case PE_IndicatorCheckBox:
        // Keyboard focus shows on the box itself.
        focusRing = keyboardFocus;
        // The half-pixel inset centres a 1-pixel pen on whole pixels inside the rect: a 16×16 box
        // at 0,0 gets an outline from 0.5 to 15.5 on each axis.
        outline = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        break;
    case PE_FrameLineEdit:
        // A text field shows the focus colour whenever it has focus, not only after a keyboard
        // focus change.
        focusRing = focused;
        outline = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        radius = 2;
        break;
    case PE_PanelButtonCommand:
        // Also the face of a combo box and of a tool button that shows a frame.
        focusRing = keyboardFocus;
        outline = QRectF(option->rect).adjusted(0.5, 1.5, -0.5, -0.5);
        radius = 2;
        break;
    default:
        return;
    }
    // A rect under 4 pixels on a side gets no outline.
    if (outline.width() < 4 || outline.height() < 4) {
        return;
    }
    const QPalette::ColorGroup group = groupOf(option);
    QColor ink = focusRing ? focusBoundaryColor(option->palette, group) : boundaryColor(option->palette, group);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    if (!(option->state & State_Enabled)) {
        // A disabled control keeps a fainter outline, as the style's own is.
        ink = QColor::fromRgbF(ink.redF(), ink.greenF(), ink.blueF(), 0.5f);
    }
    painter->setPen(QPen(ink, 1));
    if (radius > 0) {
        painter->drawRoundedRect(outline, radius, radius);
    } else {
        painter->drawRect(outline);
    }
    painter->restore();
}

void useReadableControlStyle()
{
    pressFocusedButtonsOnReturn();
    // Return-to-press is set up on every call, before this check; only the style is kept from
    // being wrapped twice.
    if (qobject_cast<ReadableControlStyle *>(QApplication::style())) {
        return;
    }
    QApplication::setStyle(new ReadableControlStyle());
}

} // namespace quillby
