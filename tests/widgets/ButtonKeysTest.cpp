// Return and Enter on the focused button of a plain window (not a dialog): one press per key
// press, however long the key is held.

#include "widgets/ButtonKeys.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillby::test {
namespace {

TEST(ButtonKeys, HeldReturnPressesTheFocusedButtonOnce)
{
    pressFocusedButtonsOnReturn();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(QStringLiteral("Send test alert"), &window);
    layout->addWidget(button);
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());

    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        presses = 0;
        // Pressed, then held: the key repeats (as the X server sends it: a press for each repeat).
        for (const bool repeated : {false, true, true, true}) {
            QKeyEvent press(QEvent::KeyPress, key, modifiers, QStringLiteral("\r"), repeated);
            QApplication::sendEvent(button, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, QStringLiteral("\r"));
        QApplication::sendEvent(button, &release);
        processQueuedEvents();
        EXPECT_EQ(presses, 1);
    }
}

} // namespace
} // namespace quillby::test
