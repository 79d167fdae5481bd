// What the accessibility bus learns of the Account pane's passwords while they are typed, used to
// sign in, chosen a person with, reconnected with and signed out of: stars, never a character.

#include "SettingsWindowTestSupport.h"
#include "AccessibilityBusTree.h"
#include "ToldAtTheBridge.h"

#include "widgets/PasswordField.h"

#include <QPushButton>

namespace quillby::test {
namespace {

// Passwords of characters that no name, hint or label of the pane holds.
const QString kDexcomPassword = QStringLiteral("Q7#J9%");
const QString kLibrePassword = QStringLiteral("K4$X8&Z");

class PasswordOffTheBus : public ::testing::Test {
protected:
    SettingsWindowHarness h;

    void SetUp() override
    {
        if (!accessibilityBusAvailable()) {
            GTEST_SKIP() << "needs an X display and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
        }
        h.dexcom.setAccount("ada", kDexcomPassword.toStdString(), "8f2a6c1e-0000-4000-8000-000000000001");
        h.libre.setAccount("ada@example.com", kLibrePassword.toStdString(), "0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f9");
        h.acceptTerms();
        h.build(SettingsTab::account);
        ASSERT_TRUE(h.waitForLoad());
        ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); })) << "the bridge never came up";
        BusSide::told.clear();
    }

    QLineEdit *username() { return h.find<QLineEdit>(QStringLiteral("settingsUsernameField")); }
    QLineEdit *password() { return h.find<QLineEdit>(QStringLiteral("settingsPasswordField")); }
    QPushButton *signIn() { return h.find<QPushButton>(QStringLiteral("settingsSignInButton")); }
    QPushButton *signOut() { return h.find<QPushButton>(QStringLiteral("signOutButton")); }

    static bool holdsAnyOf(const QString &text, const QString &password)
    {
        return std::any_of(password.begin(), password.end(), [&](QChar c) { return text.contains(c); });
    }

    // Nothing told so far carries a character of `password`: a password field's events carry
    // stars at most. Gives the number of those, and starts over.
    int expectNothingTold(const QString &password, const char *when)
    {
        SCOPED_TRACE(when);
        EXPECT_FALSE(BusSide::told.empty()) << "no event reached the bridge";
        int fromFields = 0;
        for (const BusSide::Told &told : BusSide::told) {
            if (told.fromPasswordField && told.ofItsText && !told.text.isEmpty()) {
                ++fromFields;
                EXPECT_EQ(told.text, QString(told.text.size(), QLatin1Char('*'))) << "event " << told.type;
            }
            EXPECT_FALSE(holdsAnyOf(told.text, password)) << "event " << told.type << ": " << told.text.toStdString();
        }
        BusSide::told.clear();
        return fromFields;
    }

    // What a reader gets from the field's interface while it holds `password`: its name,
    // description and value, and every text call, without a character of it.
    static void expectInterfaceTellsNothing(QLineEdit *field, const QString &password)
    {
        ASSERT_EQ(field->text(), password);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(accessible, nullptr);
        EXPECT_TRUE(accessible->state().passwordEdit) << "read as a password field";
        QStringList read{accessible->text(QAccessible::Name), accessible->text(QAccessible::Description),
                         accessible->text(QAccessible::Value)};
        EXPECT_EQ(read.last(), QString(password.size(), QLatin1Char('*')));
        QAccessibleTextInterface *text = accessible->textInterface();
        ASSERT_NE(text, nullptr);
        read << text->text(0, text->characterCount());
        for (int offset = 0; offset <= password.size(); ++offset) {
            for (auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary,
                                  QAccessible::NoBoundary}) {
                int start = 0;
                int end = 0;
                read << text->textAtOffset(offset, boundary, &start, &end)
                     << text->textBeforeOffset(offset, boundary, &start, &end)
                     << text->textAfterOffset(offset, boundary, &start, &end);
            }
        }
        for (const QString &said : read) {
            EXPECT_FALSE(holdsAnyOf(said, password)) << said.toStdString();
        }
    }

    // No field that is not shown keeps a password.
    void expectNoHiddenPassword(const char *when)
    {
        for (QLineEdit *field : h.view->findChildren<QLineEdit *>()) {
            if (field->echoMode() != QLineEdit::Normal && !field->isVisible()) {
                EXPECT_EQ(field->text(), QString()) << when << ": " << field->accessibleName().toStdString();
            }
        }
    }
};

// Typed key by key, corrected, replaced, then used to sign in and signed out of (with the
// history operations those start): each change is told as stars, and the form's field gives up
// the password once the summary replaces it.
TEST_F(PasswordOffTheBus, DexcomTypingSignInAndSignOut)
{
    SettingsWindowHarness::typeInto(username(), QStringLiteral("ada"));
    password()->setFocus();
    QTest::keyClicks(password(), kDexcomPassword.left(3));
    QTest::keyClick(password(), Qt::Key_Backspace);
    QTest::keyClicks(password(), kDexcomPassword.mid(2));
    QTest::keyClick(password(), Qt::Key_Left);
    QTest::keyClick(password(), Qt::Key_Delete);
    QTest::keyClicks(password(), kDexcomPassword.right(1));
    QTest::keyClick(password(), Qt::Key_Z, Qt::ControlModifier);   // undo, and redo
    QTest::keyClick(password(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    SettingsWindowHarness::typeInto(password(), kDexcomPassword);   // over the whole text selected
    expectInterfaceTellsNothing(password(), kDexcomPassword);
    EXPECT_GT(expectNothingTold(kDexcomPassword, "typing"), 0) << "each change is told, as stars";

    ASSERT_TRUE(SettingsWindowHarness::choose(h.find<QComboBox>(QStringLiteral("settingsRegionPicker")),
                                              QStringLiteral("United States")));
    QTest::keyClick(password(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return h.model->isConfigurationValid() && !h.model->isLoading(); }));
    ASSERT_TRUE(waitUntil([&] { return signOut()->isEnabled(); }));
    expectNoHiddenPassword("signed in");

    signOut()->click();
    ASSERT_TRUE(waitUntil([&] { return !h.model->isConfigurationValid() && !h.model->isLoading(); }));
    ASSERT_TRUE(waitUntil([&] { return !h.history->isBusy(); }));
    expectNoHiddenPassword("signed out");
    expectNothingTold(kDexcomPassword, "signing in and out");
}

// LibreLinkUp with two people: the password stays untold through the listing, the person
// choice, the sign-in, the reconnect group (whose field shows the stored password as dots)
// and sign-out.
TEST_F(PasswordOffTheBus, LibreLinkUpPersonStepReconnectAndSignOut)
{
    h.libre.setConnections({FakeLibreLinkUpServer::connection("p-1", "Ann", "Lee"),
                            FakeLibreLinkUpServer::connection("p-2", "Bo", "Ray")});
    h.libre.setGraph("p-2", {});
    ASSERT_TRUE(SettingsWindowHarness::choose(h.find<QComboBox>(QStringLiteral("glucoseProviderPicker")),
                                              QStringLiteral("FreeStyle Libre")));
    SettingsWindowHarness::typeInto(username(), QStringLiteral("ada@example.com"));
    SettingsWindowHarness::typeInto(password(), kLibrePassword);
    signIn()->click();
    ASSERT_TRUE(waitUntil([&] { return !h.model->libreConnections().empty() && !h.model->isLoading(); }));
    auto *person = h.find<QComboBox>(QStringLiteral("libreConnectionPicker"));
    ASSERT_TRUE(SettingsWindowHarness::choose(person, QStringLiteral("Bo Ray")));
    signIn()->click();
    ASSERT_TRUE(waitUntil([&] { return h.model->isConfigurationValid() && !h.model->isLoading(); }));
    ASSERT_TRUE(waitUntil([&] { return signOut()->isEnabled(); }));
    expectNoHiddenPassword("signed in");
    expectNothingTold(kLibrePassword, "the person step");

    QLineEdit *reconnectPassword = h.findByAccessibleName<QLineEdit>(QStringLiteral("LibreLinkUp password"));
    ASSERT_NE(reconnectPassword, nullptr);
    expectInterfaceTellsNothing(reconnectPassword, kLibrePassword);
    SettingsWindowHarness::typeInto(reconnectPassword, kLibrePassword);
    QTest::keyClick(reconnectPassword, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !h.model->isLoading(); }));
    EXPECT_TRUE(h.model->statusMessage().empty()) << h.model->statusMessage();

    ASSERT_TRUE(waitUntil([&] { return signOut()->isEnabled(); }));
    signOut()->click();
    ASSERT_TRUE(waitUntil([&] { return !h.model->isConfigurationValid() && !h.model->isLoading(); }));
    ASSERT_TRUE(waitUntil([&] { return !h.history->isBusy(); }));
    expectNoHiddenPassword("signed out");
    expectNothingTold(kLibrePassword, "reconnecting and signing out");
}

// What a password field tells of its text in events, whichever event Qt's line edit sends (it
// puts the characters in as they are): a star per character, nothing in the mode that shows
// nothing. Sent as Qt sends them (while assistive technologies listen), they reach the bridge only
// through the field's masking.
TEST_F(PasswordOffTheBus, EveryTextAndValueEventReachesTheBridgeMasked)
{
    QLineEdit *field = password();
    field->setText(kLibrePassword);
    const QString stars(kLibrePassword.size(), QLatin1Char('*'));
    const QString fewer(kDexcomPassword.size(), QLatin1Char('*'));
    for (const auto &[mode, tellsStars] : {std::pair{QLineEdit::Password, true}, std::pair{QLineEdit::NoEcho, false}}) {
        field->setEchoMode(mode);
        const auto expected = [&](const QString &text) { return tellsStars ? text : QString(); };
        QAccessibleTextInsertEvent inserted(field, 0, kLibrePassword);
        QAccessibleTextRemoveEvent removed(field, 0, kLibrePassword);
        QAccessibleTextUpdateEvent updated(field, 0, kDexcomPassword, kLibrePassword);
        QAccessibleValueChangeEvent value(field, kLibrePassword);
        const struct {
            const char *name;
            QAccessibleEvent *event;
            QString told;
        } cases[] = {
            {"inserted", &inserted, expected(stars)},
            {"removed", &removed, expected(stars)},
            {"updated", &updated, expected(fewer + stars)},
            {"value", &value, expected(stars)},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == QLineEdit::NoEcho ? " (no echo)" : ""));
            BusSide::told.clear();
            QAccessible::updateAccessibility(c.event);
            ASSERT_EQ(BusSide::told.size(), 1u);
            EXPECT_EQ(BusSide::told.front().text, c.told);
        }
    }
}

// A reader moving through a password field, or asking where it is, reads a star per character
// (it can count what was typed), never a character, and a character's place is that of the dot
// the field draws: a wide "W" and a narrow "i" take the same room.
TEST(PasswordField, ReadAsAStarPerCharacter)
{
    QWidget window;
    QLineEdit *field = makePasswordField(&window);
    window.show();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    QAccessibleTextInterface *text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    const auto widthOfFirst = [&](const QString &password) {
        field->setText(password);
        field->setCursorPosition(0);
        return text->characterRect(0).width();
    };
    const int wide = widthOfFirst(QStringLiteral("WWWW"));
    EXPECT_GT(wide, 0) << "a character has a place";
    EXPECT_EQ(wide, widthOfFirst(QStringLiteral("iiii")));

    field->setText(kDexcomPassword);
    field->setCursorPosition(2);
    const QString stars(kDexcomPassword.size(), QLatin1Char('*'));
    EXPECT_EQ(text->characterCount(), kDexcomPassword.size());
    EXPECT_EQ(text->text(0, text->characterCount()), stars);
    EXPECT_EQ(accessible->text(QAccessible::Value), stars);
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(2, QAccessible::CharBoundary, &start, &end), QStringLiteral("*"));
    EXPECT_EQ(std::pair(start, end), std::pair(2, 3));
    EXPECT_EQ(text->textAtOffset(-2, QAccessible::CharBoundary, &start, &end), QStringLiteral("*")) << "at the caret";
    EXPECT_EQ(text->textBeforeOffset(2, QAccessible::CharBoundary, &start, &end), QStringLiteral("*"));
    EXPECT_EQ(std::pair(start, end), std::pair(1, 2));
    EXPECT_EQ(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), stars);
    EXPECT_EQ(text->textAtOffset(3, QAccessible::WordBoundary, &start, &end), stars) << "one word of stars";
    EXPECT_EQ(std::pair(start, end), std::pair(0, static_cast<int>(kDexcomPassword.size())));
    EXPECT_EQ(text->textAfterOffset(3, QAccessible::WordBoundary, &start, &end), QString());
    EXPECT_EQ(text->textAtOffset(static_cast<int>(kDexcomPassword.size()), QAccessible::CharBoundary, &start, &end),
              QString()) << "nothing after the last";

    // A field that shows nothing as it is typed tells nothing, not even how long it is.
    field->setEchoMode(QLineEdit::NoEcho);
    EXPECT_EQ(text->characterCount(), 0);
    EXPECT_EQ(text->text(0, static_cast<int>(kDexcomPassword.size())), QString());
}

// Every change of a password field's text is told, as stars, so that what assistive technologies
// were told adds up to what the field holds (a screen reader counts the characters in it): typing,
// deleting, typing over a selection and the undo that empties the field (on which Orca says "undo").
TEST_F(PasswordOffTheBus, EveryChangeIsToldUndoIncluded)
{
    QLineEdit *field = password();
    field->setFocus();
    qsizetype told = 0;
    const auto expectToldAddsUp = [&](const char *after) {
        SCOPED_TRACE(after);
        for (const BusSide::Told &event : BusSide::told) {
            if (event.object == field) {
                EXPECT_EQ(event.text, QString(event.text.size(), QLatin1Char('*')));
                told += event.inserted - event.removed;
            }
        }
        BusSide::told.clear();
        EXPECT_EQ(told, field->text().size());
    };
    QTest::keyClicks(field, kLibrePassword);
    expectToldAddsUp("typing");
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Left);
    QTest::keyClick(field, Qt::Key_Delete);
    expectToldAddsUp("deleting");
    field->selectAll();
    QTest::keyClicks(field, kDexcomPassword);
    expectToldAddsUp("typing over the text selected");
    ASSERT_FALSE(field->text().isEmpty());
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(field->text().isEmpty()) << "undo in a password field empties it";
    expectToldAddsUp("undo");
}

} // namespace
} // namespace quillby::test
