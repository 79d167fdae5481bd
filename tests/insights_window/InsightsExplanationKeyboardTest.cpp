// The "About Insights" sheet by keyboard: its references are links that Tab reaches (both ways)
// and Return follows, the text's scroll area is no Tab stop, and Page Down still scrolls the text.

#include "insights_window/InsightsExplanationView.h"

#include "WaitUntil.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quillby::test {

// Catches the addresses the sheet asks the desktop to open.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were opened; the test checks their count after each Return, and
    // the first and last entries.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its method name, so it must stay a slot.
    void open(const QUrl &url) { urls.append(url); }
};

namespace {

// Returns the focused widget's accessible name, which the stop lists compare against. It falls
// back to the class name when the widget has no accessible interface, and to "(none)" when nothing
// has focus.
QString focusName()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus) {
        return QStringLiteral("(none)");
    }
    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(focus);
    return element ? element->text(QAccessible::Name) : focus->metaObject()->className();
}

TEST(InsightsExplanationKeyboard, ReferencesAreLinksThatTabReachesAndReturnFollows)
{
    OpenedURLs opened;
    // Every https address now goes to `opened` rather than the desktop, so Return on a link only
    // records it. The handler stays in place until it is unset at the end.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
    InsightsExplanationView sheet(GlucoseUnits::mgdL, QUrl(QStringLiteral("https://quillby.test/privacy")));
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto *done = sheet.findChild<QPushButton *>(QStringLiteral("insightsExplanationDoneButton"));
    ASSERT_NE(done, nullptr);
    // Each Tab cycle starts from Done, so the forward order is the links followed by Done.
    done->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return done->hasFocus(); }));

    // Page Down scrolls the text from wherever the focus is.
    QScrollBar *bar = sheet.findChild<QScrollArea *>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The key goes to Done, not the scroll area, which shows Page Down scrolls without the text
    // holding focus.
    QTest::keyClick(done, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(done->hasFocus());

    const QStringList links = {QStringLiteral("International consensus on time in range"),
                               QStringLiteral("About the GMI calculation"),
                               QStringLiteral("About ambulatory glucose profiles"), QStringLiteral("Privacy policy")};
    QStringList forward = links;
    forward << QStringLiteral("Done");
    // Starting from Done, Shift+Tab reaches the last link first and wraps back to Done.
    QStringList backward = links;
    std::reverse(backward.begin(), backward.end());
    backward << QStringLiteral("Done");
    struct Case {
        const char *direction;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList stops;
    };
    for (const Case &c : {Case{"Tab", Qt::Key_Tab, Qt::NoModifier, forward},
                          Case{"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, backward}}) {
        SCOPED_TRACE(c.direction);
        QStringList stops;
        // There is one key press per expected stop, so an extra stop such as the scroll area
        // shifts every name after it.
        for (qsizetype i = 0; i < c.stops.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
            stops << focusName();
        }
        // Comparing the joined strings prints the whole path when a stop is wrong.
        EXPECT_EQ(stops.join(QStringLiteral(" > ")).toStdString(), c.stops.join(QStringLiteral(" > ")).toStdString());
    }

    // Return on each link opens its address, and the sheet stays open.
    for (qsizetype i = 0; i < links.size(); ++i) {
        // Focus is on Done after the Shift+Tab cycle, so each Tab lands on links[i] in turn.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *link = QApplication::focusWidget();
        ASSERT_EQ(focusName(), links[i]);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(link)->role(), QAccessible::Link);
        QTest::keyClick(link, Qt::Key_Return);
        // Each Return must open exactly one address.
        ASSERT_EQ(opened.urls.size(), i + 1);
    }
    // The last link, Privacy policy, opens the address given to the constructor.
    EXPECT_EQ(opened.urls.back(), QUrl(QStringLiteral("https://quillby.test/privacy")));
    EXPECT_TRUE(opened.urls.front().toString().startsWith(QStringLiteral("https://doi.org/")));
    EXPECT_TRUE(sheet.isVisible());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

} // namespace
} // namespace quillby::test

#include "InsightsExplanationKeyboardTest.moc"
