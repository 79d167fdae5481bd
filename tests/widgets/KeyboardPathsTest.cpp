// Keyboard paths through the marks of AccessibilityMarks: Tab and Shift+Tab through labels with
// links, and a control that waits disabled keeping its place in a window that a sheet covered.

#include "widgets/AccessibilityMarks.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillby::test {
namespace {

QLabel *linkLabel(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    tabStopsOnLinks(label);
    return label;
}

// Where the keyboard focus is: the focused widget's name, and the chosen link of a label.
QString stop()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus) {
        return QStringLiteral("(none)");
    }
    const auto *label = qobject_cast<QLabel *>(focus);
    return label ? focus->objectName() + QLatin1Char(':') + label->selectedText() : focus->objectName();
}

// A label that is all link (as "Read privacy policy"), one with two links in its text, between
// two buttons: Tab and Shift+Tab stop on each link once, in order, and leave the label at its ends.
TEST(KeyboardPaths, TabAndShiftTabStopOnEachLinkAndLeaveTheLabel)
{
    installAccessibilityInterfaces();
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("Before"), &window);
    before->setObjectName(QStringLiteral("before"));
    QLabel *whole = linkLabel(QStringLiteral("<a href=\"https://quillby.test/privacy\">Read privacy policy</a>"), &window);
    whole->setObjectName(QStringLiteral("whole"));
    QLabel *two = linkLabel(QStringLiteral("See <a href=\"https://quillby.test/a\">first</a> and "
                                           "<a href=\"https://quillby.test/b\">second</a> here."),
                            &window);
    two->setObjectName(QStringLiteral("two"));
    auto *after = new QPushButton(QStringLiteral("After"), &window);
    after->setObjectName(QStringLiteral("after"));
    for (QWidget *widget : {static_cast<QWidget *>(before), static_cast<QWidget *>(whole),
                            static_cast<QWidget *>(two), static_cast<QWidget *>(after)}) {
        column->addWidget(widget);
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const QStringList forward = {QStringLiteral("before"), QStringLiteral("whole:Read privacy policy"),
                                 QStringLiteral("two:first"), QStringLiteral("two:second"), QStringLiteral("after")};
    struct Case {
        const char *direction;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList stops;
    };
    QStringList backward = forward;
    std::reverse(backward.begin(), backward.end());
    const Case cases[] = {{"Tab", Qt::Key_Tab, Qt::NoModifier, forward},
                          {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, backward}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.direction);
        QWidget *first = c.key == Qt::Key_Tab ? before : after;
        first->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitUntil([&] { return first->hasFocus(); }));
        QStringList stops{stop()};
        for (qsizetype i = 1; i < c.stops.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
            stops << stop();
        }
        EXPECT_EQ(stops.join(QStringLiteral(" > ")).toStdString(), c.stops.join(QStringLiteral(" > ")).toStdString());
    }
}

// A control disabled while its window is behind a sheet (the sheet's button started the
// operation, and the desktop gave the window back after that) keeps its place: activating the
// window does not give the focus to the window's first control, and the control takes the focus
// back when it is enabled again.
TEST(KeyboardPaths, WaitingControlKeepsTheFocusAcrossTheWindowComingBack)
{
    installAccessibilityInterfaces();
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *first = new QPushButton(QStringLiteral("First"), &window);
    auto *box = new QCheckBox(QStringLiteral("Save history"), &window);
    column->addWidget(first);
    column->addWidget(box);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); }));

    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    new QPushButton(QStringLiteral("Enable"), &sheet);
    sheet.open();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    setEnabledKeepingFocus(box, false);
    sheet.accept();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    processQueuedEvents();
    EXPECT_FALSE(first->hasFocus()) << "the first control took the waiting control's place";
    setEnabledKeepingFocus(box, true);
    EXPECT_TRUE(box->hasFocus());
}

} // namespace
} // namespace quillby::test
