// What assistive technologies are told while signing out from the Account pane with history
// saving on, after signing in from its form: the result and the focus, not the panes that are not
// shown following the history operation (over fifty events at once made Orca drop the focused
// field unspoken), nor the form's fields changing as it shows; what changed in a pane meanwhile
// is told when it shows.

#include "SettingsWindowTestSupport.h"
#include "AccessibilityBusTree.h"
#include "ToldAtTheBridge.h"

#include "history/HistoryCoordinator.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStackedWidget>

#include <map>

namespace quillby::test {
namespace {

std::string describe(const std::vector<BusSide::Told> &told)
{
    std::map<std::string, int> counts;
    for (const BusSide::Told &event : told) {
        const QString what = event.object ? QString::fromLatin1(event.object->metaObject()->className()) + QLatin1Char(' ') +
                                                event.object->objectName()
                                          : QStringLiteral("?");
        ++counts[QStringLiteral("%1 %2%3")
                     .arg(QString::number(event.type, 16), what, event.onHiddenPage ? QStringLiteral(" (hidden page)") : QString())
                     .toStdString()];
    }
    std::string text;
    for (const auto &[what, count] : counts) {
        text += "\n  " + std::to_string(count) + "x " + what;
    }
    return text;
}

TEST(SignOutOnTheBus, HistorySavingOnTellsTheResultAndTheFocusNotTheHiddenPanes)
{
    if (!accessibilityBusAvailable()) {
        GTEST_SKIP() << "needs an X display and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
    }
    SettingsWindowHarness h;
    h.dexcom.setAccount("ada", "Q7#J9%", "8f2a6c1e-0000-4000-8000-000000000001");
    h.dexcom.setReadings({FakeDexcomServer::record(120, "Flat", 1'800'000'000)});
    h.acceptTerms();
    h.build(SettingsTab::account);
    ASSERT_TRUE(h.waitForLoad());
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.view.get()));
    ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); })) << "the bridge never came up";
    auto *username = h.find<QLineEdit>(QStringLiteral("settingsUsernameField"));
    SettingsWindowHarness::typeInto(username, QStringLiteral("ada"));
    SettingsWindowHarness::typeInto(h.find<QLineEdit>(QStringLiteral("settingsPasswordField")), QStringLiteral("Q7#J9%"));
    ASSERT_TRUE(SettingsWindowHarness::choose(h.find<QComboBox>(QStringLiteral("settingsRegionPicker")),
                                              QStringLiteral("United States")));
    h.find<QPushButton>(QStringLiteral("settingsSignInButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return h.model->isConfigurationValid() && !h.model->isLoading(); }));
    runTask(h.history->setSavingEnabled(true));
    auto *signOut = h.find<QPushButton>(QStringLiteral("signOutButton"));
    ASSERT_TRUE(waitUntil([&] { return !h.history->isBusy() && signOut->isEnabled(); }));
    ASSERT_TRUE(h.history->collectionToken(HistoryCoordinator::accountScope(h.configurationManager->configuration()->account)))
        << "saving is on";
    // Every pane has been shown once, as after a walk through the window.
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::glucose, SettingsTab::insights, SettingsTab::alerts,
                            SettingsTab::about, SettingsTab::account}) {
        h.clickTab(tab);
    }
    auto *panes = h.find<QStackedWidget>(QStringLiteral("settingsDetail"));
    ASSERT_TRUE(waitUntil([&] { return panes->currentWidget()->isAncestorOf(signOut) && signOut->isVisible(); }));
    signOut->setFocus();
    processQueuedEvents();
    h.announcer.announcements.clear();
    BusSide::told.clear();

    QTest::keyClick(signOut, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !h.model->isConfigurationValid() && !h.model->isLoading(); }));
    ASSERT_TRUE(waitUntil([&] { return !h.history->isBusy(); }));
    processQueuedEvents();

    EXPECT_EQ(h.view->focusWidget(), username);
    EXPECT_EQ(h.announcer.announcements, QStringList{QStringLiteral("Signed out of Dexcom")});
    const std::vector<BusSide::Told> told = BusSide::told;
    EXPECT_TRUE(std::none_of(told.begin(), told.end(), [](const BusSide::Told &event) { return event.onHiddenPage; }))
        << describe(told);
    // The face change, the sign-out button waiting and the focus: far from the fifty events
    // after which Orca drops what it has not spoken.
    EXPECT_LE(told.size(), 25u) << describe(told);
    // The form shows as it stays: the user name typed to sign in is not taken out of the field as
    // it takes the focus (Orca took the field for the focus then, and never named it).
    const auto aboutUsername = [&](QAccessible::Event type) {
        return std::count_if(told.begin(), told.end(), [&](const BusSide::Told &event) {
            return event.object == username && event.type == type;
        });
    };
    for (const QAccessible::Event type : {QAccessible::TextRemoved, QAccessible::TextInserted, QAccessible::TextUpdated,
                                          QAccessible::TextCaretMoved}) {
        EXPECT_EQ(aboutUsername(type), 0) << std::hex << type << describe(told);
    }
    EXPECT_EQ(aboutUsername(QAccessible::Focus), 1) << describe(told);
    EXPECT_EQ(username->text(), QString());

    // The Insights pane's check box went off while its pane was hidden. A screen reader may have
    // kept it as on when it was last shown: it is told as the pane shows again.
    auto *saving = h.find<QCheckBox>(QStringLiteral("saveGlucoseHistoryToggle"));
    ASSERT_NE(saving, nullptr);
    ASSERT_FALSE(saving->isChecked());
    BusSide::told.clear();
    h.clickTab(SettingsTab::insights);
    ASSERT_TRUE(waitUntil([&] { return saving->isVisible(); }));
    processQueuedEvents();
    EXPECT_TRUE(std::any_of(BusSide::told.begin(), BusSide::told.end(), [&](const BusSide::Told &event) {
        return event.type == QAccessible::StateChanged && event.object == saving;
    })) << describe(BusSide::told);
    EXPECT_LE(BusSide::told.size(), 20u) << describe(BusSide::told);
}

} // namespace
} // namespace quillby::test
