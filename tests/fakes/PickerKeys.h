#pragma once

#include "WaitUntil.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

namespace quillby::test {

// Whether the test runs under GNOME's platform theme where its ctest entry asks for it
// (QT_QPA_PLATFORMTHEME=gnome; only a display platform loads a desktop's theme). That theme
// names Return among the keys that press a button, so a bare check box toggles on Return; an
// entry under it that does not show that proves nothing.
inline bool gnomeThemeAskedButNotInUse()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") != QLatin1String("gnome")) {
        return false;
    }
    QCheckBox bare(QStringLiteral("bare"));
    QTest::keyClick(&bare, Qt::Key_Return);
    return !bare.isChecked();
}

inline bool listOpen(const QComboBox *picker) { return picker->view() && picker->view()->isVisible(); }

// On the focused, closed `picker`: Space and Alt+Down each open its list (closed again here),
// then Down `rows` times moves the choice with the list closed.
inline void openWithTheKeysAndChooseByDown(QComboBox *picker, int rows)
{
    ASSERT_TRUE(picker->hasFocus());
    ASSERT_FALSE(listOpen(picker));
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Space, Qt::NoModifier}, std::pair{Qt::Key_Down, Qt::AltModifier}}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Alt+Down");
        QTest::keyClick(picker, key, modifiers);
        EXPECT_TRUE(waitUntil([&] { return listOpen(picker); })) << "the key opens the list";
        picker->hidePopup();
        ASSERT_TRUE(waitUntil([&] { return !listOpen(picker); }));
    }
    for (int i = 0; i < rows; ++i) {
        QTest::keyClick(picker, Qt::Key_Down);
    }
    EXPECT_FALSE(listOpen(picker));
}

} // namespace quillby::test
