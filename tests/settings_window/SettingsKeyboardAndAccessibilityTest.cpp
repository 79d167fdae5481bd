// The Settings window driven as a keyboard or screen-reader user drives it: check boxes applied
// whatever changes them, no invisible Tab stop, focus kept on a button while it waits, Escape
// and Ctrl+W closing the window, lists of a screen's height at most, and the names, values and
// headings assistive technologies read.

#include "SettingsWindowTestSupport.h"
#include "AccessibilityBusTree.h"

#include "providers/GlucoseProviderDescription.h"
#include "onboarding/TermsAgreementView.h"

#include "settings_window/GlucoseSettingsPane.h"
#include "widgets/SettingsForm.h"

#include <QAccessible>
#include <algorithm>
#include <iterator>
#include <QFocusEvent>
#include <QPointer>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>

namespace quillby::test {
namespace {

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

class SettingsKeyboardTest : public ::testing::Test {
protected:
    SettingsWindowHarness h;

    void open(SettingsTab tab)
    {
        ASSERT_TRUE(h.openSignedOut(tab));
        ASSERT_TRUE(QTest::qWaitForWindowActive(h.view.get()));
    }
    bool saved(const std::function<bool(const AppSettings &)> &check)
    {
        return waitUntil([&] {
            const auto &configuration = h.configurationManager->configuration();
            return configuration && check(configuration->app) && !h.model->isSaving();
        });
    }
    QCheckBox *toggle(const char *name) { return h.find<QCheckBox>(QString::fromLatin1(name)); }
};

// A check box changed by an assistive technology's action (which Qt reports as `toggled`
// only) is applied and saved like one clicked; a value the model pushes into a box is not
// written back.
TEST_F(SettingsKeyboardTest, CheckBoxesApplyWhateverChangesThem)
{
    open(SettingsTab::alerts);
    struct Case {
        const char *toggle;
        QString action;
        bool (*stored)(const AppSettings &);
    };
    const Case cases[] = {
        {"alertOnHighThresholdToggle", QAccessibleActionInterface::toggleAction(),
         [](const AppSettings &s) { return s.alertOnHighThreshold; }},
        {"alertOnRapidRiseToggle", QAccessibleActionInterface::toggleAction(),
         [](const AppSettings &s) { return s.alertOnRapidRise; }},
        {"alertsEnabledToggle", QAccessibleActionInterface::toggleAction(),
         [](const AppSettings &s) { return s.alertsEnabled; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toggle);
        QCheckBox *box = toggle(c.toggle);
        ASSERT_NE(box, nullptr);
        const bool before = box->isChecked();
        QAccessibleActionInterface *actions = accessible(box)->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(c.action));
        actions->doAction(c.action);
        ASSERT_TRUE(waitUntil([&] { return box->isChecked() != before; }));
        EXPECT_TRUE(saved([&](const AppSettings &s) { return c.stored(s) != before; }));
    }

    // The model's own change reaches the box and is not counted as an edit.
    QCheckBox *low = toggle("alertOnLowThresholdToggle");
    const int revision = h.model->appSettingsRevision();
    h.model->setAlertOnLowThreshold(!low->isChecked());
    EXPECT_EQ(low->isChecked(), h.model->alertOnLowThreshold());
    EXPECT_EQ(h.model->appSettingsRevision(), revision);
}

TEST_F(SettingsKeyboardTest, LaunchAtLoginFollowsTheToggleAction)
{
    open(SettingsTab::general);
    // The status reads started with the model are answered first (see the General pane's test).
    ASSERT_TRUE(waitUntil([&] { return h.loginItems->statusReads >= 4; }));
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::processEvents();
    }
    accessible(toggle("launchAtLoginToggle"))->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(saved([](const AppSettings &s) { return s.startAtLogin; }));
    EXPECT_EQ(h.loginItems->status(), LoginItemStatus::enabled);
}

// Tab visits the sidebar and the pane's controls, never the pane's scroll area, which shows
// no focus.
TEST_F(SettingsKeyboardTest, PanesHaveNoInvisibleTabStop)
{
    open(SettingsTab::general);
    for (SettingsTab tab : kAllSettingsTabs) {
        SCOPED_TRACE(settingsTabRawValue(tab).toStdString());
        h.navigation->setSelection(tab);
        ASSERT_TRUE(waitUntil([&] { return !h.history->isBusy(); }));   // the pane's refresh on showing
        h.find<QListWidget>(QStringLiteral("settingsSidebar"))->setFocus();
        int controls = 0;
        for (int press = 0; press < 40; ++press) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_EQ(qobject_cast<SettingsForm *>(focus), nullptr);
            controls += h.view->findChild<QStackedWidget *>(QStringLiteral("settingsDetail"))->isAncestorOf(focus);
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        EXPECT_GT(controls, 0);
    }
}

// Signed out, Down and Up move through every sidebar row, each showing its pane, with the focus
// left in the sidebar: the Account pane showing took it for its user-name field, so every later
// key went into that field. Tab then goes on into the pane shown.
TEST_F(SettingsKeyboardTest, ArrowKeysThroughTheSidebarLeaveTheFocusInIt)
{
    open(SettingsTab::general);
    auto *sidebar = h.find<QListWidget>(QStringLiteral("settingsSidebar"));
    auto *panes = h.find<QStackedWidget>(QStringLiteral("settingsDetail"));
    ASSERT_TRUE(sidebar && panes);
    sidebar->setFocus(Qt::BacktabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return sidebar->hasFocus(); }));
    const int last = sidebar->count() - 1;
    for (int step = 1; step <= 2 * last; ++step) {
        const int row = step <= last ? step : 2 * last - step;
        SCOPED_TRACE(row);
        QTest::keyClick(QApplication::focusWidget(), step <= last ? Qt::Key_Down : Qt::Key_Up);
        processQueuedEvents();
        ASSERT_EQ(QApplication::focusWidget(), sidebar);
        ASSERT_EQ(sidebar->currentRow(), row);
        ASSERT_EQ(panes->currentIndex(), row);
    }
    h.navigation->setSelection(SettingsTab::account);
    ASSERT_EQ(QApplication::focusWidget(), sidebar);
    QTest::keyClick(sidebar, Qt::Key_Tab);
    EXPECT_TRUE(h.find(QStringLiteral("accountSettingsPane"))->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(SettingsKeyboardTest, EscapeAndControlWCloseTheWindow)
{
    open(SettingsTab::glucose);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : h.view.get(), Qt::Key_Escape);
    EXPECT_FALSE(h.view->isVisible());

    h.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.view.get()));
    h.find<QComboBox>(QStringLiteral("highThresholdPicker"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(h.view->isVisible());
}

// Escape in an open list closes the list alone; the window stays, with the focus on the box.
TEST_F(SettingsKeyboardTest, EscapeInAnOpenListClosesOnlyTheList)
{
    open(SettingsTab::glucose);
    for (const char *name : {"highThresholdPicker", "measurementUnitPicker"}) {
        SCOPED_TRACE(name);
        auto *picker = h.find<QComboBox>(QString::fromLatin1(name));
        picker->setFocus();
        picker->showPopup();
        QWidget *list = picker->view()->window();
        ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : picker->view(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !list->isVisible(); }));
        QTest::qWait(50);
        EXPECT_TRUE(h.view->isVisible());
        EXPECT_EQ(h.view->focusWidget(), picker);
    }
}

// A new threshold chosen with the arrow keys in the closed box (253 rows in mg/dL) is the box's
// text, all of it chosen while the box has the focus (Orca speaks chosen text that comes in), and
// the list is the box's child only while it is open: a screen reader looking for the chosen row
// of a closed box would read every row over the bus (the accessibility walk hears the value).
TEST_F(SettingsKeyboardTest, ThresholdChangeIsToldWithoutTheRowsOfItsList)
{
    open(SettingsTab::glucose);
    auto *picker = h.find<QComboBox>(QStringLiteral("highThresholdPicker"));
    ASSERT_GE(picker->count(), 250);
    picker->setFocus();
    ASSERT_TRUE(waitUntil([&] { return picker->hasFocus(); }));
    QAccessibleInterface *box = accessible(picker);
    EXPECT_EQ(box->childCount(), 0);

    const int before = picker->currentIndex();
    QTest::keyClick(picker, Qt::Key_Down);
    ASSERT_EQ(picker->currentIndex(), before + 1);
    const QString shown = picker->currentText();
    EXPECT_EQ(box->childCount(), 0);
    ASSERT_NE(box->textInterface(), nullptr);
    EXPECT_EQ(box->textInterface()->text(0, box->textInterface()->characterCount()), shown);
    ASSERT_EQ(box->textInterface()->selectionCount(), 1);
    int start = -1;
    int end = -1;
    box->textInterface()->selection(0, &start, &end);
    EXPECT_EQ(end - start, shown.size());

    picker->showPopup();
    ASSERT_TRUE(waitUntil([&] { return picker->view()->isVisible(); }));
    EXPECT_EQ(box->childCount(), 1);
    EXPECT_EQ(box->textInterface()->selectionCount(), 0);
    picker->hidePopup();
    ASSERT_TRUE(waitUntil([&] { return !picker->view()->isVisible(); }));
    EXPECT_EQ(box->childCount(), 0);
}

// The links of the About pane and of the terms sheet are links to a screen reader, named by their
// text; their press action and Return on them (reached by Tab) follow them. Return on the terms
// sheet's link opens the terms and does not agree to them.
TEST_F(SettingsKeyboardTest, LinksAreReadAsLinksAndFollowedByReturn)
{
    open(SettingsTab::about);
    QList<QLabel *> links;
    for (QLabel *label : h.view->findChildren<QLabel *>()) {
        if (label->textFormat() == Qt::RichText && label->isVisible()) {
            links.append(label);
        }
    }
    ASSERT_EQ(links.size(), 2);
    for (QLabel *link : links) {
        SCOPED_TRACE(link->accessibleName().toStdString());
        QAccessibleInterface *read = accessible(link);
        EXPECT_EQ(read->role(), QAccessible::Link);
        EXPECT_EQ(read->text(QAccessible::Name), link->accessibleName());
        ASSERT_NE(read->actionInterface(), nullptr);
        ASSERT_TRUE(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        const std::size_t opened = h.openedURLs.size();
        read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_EQ(h.openedURLs.size(), opened + 1);
        link->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(link->hasFocus());
        QTest::keyClick(link, Qt::Key_Return);
        ASSERT_EQ(h.openedURLs.size(), opened + 2);
        EXPECT_EQ(h.openedURLs.back(), h.openedURLs[opened]);
    }

    int agreed = 0;
    TermsAgreementSheet sheet(false, [&] { ++agreed; }, {}, QUrl(QStringLiteral("https://quillby.test/terms")), h.view.get());
    std::vector<QUrl> opened;
    sheet.openURL = [&](const QUrl &url) { opened.push_back(url); };
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto *footnote = sheet.findChild<QLabel *>(QStringLiteral("termsConsentFootnote"));
    ASSERT_NE(footnote, nullptr);
    EXPECT_EQ(accessible(footnote)->role(), QAccessible::Link);
    footnote->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return footnote->hasFocus(); }));
    QTest::keyClick(footnote, Qt::Key_Return);
    EXPECT_EQ(agreed, 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://quillby.test/terms")));
    sheet.close();
}

// After "Send test alert" the focus waits with the button and is back on it when it is done,
// instead of jumping to the sidebar.
// Return and Enter press the focused button, as Space does, though the window is no dialog.
TEST_F(SettingsKeyboardTest, ReturnAndEnterPressTheFocusedButton)
{
    open(SettingsTab::about);
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
        auto *feedback = h.find<QPushButton>(QStringLiteral("submitFeedbackButton"));
        const int requests = h.feedbackRequests;
        feedback->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(feedback->hasFocus());
        QTest::keyClick(feedback, key, modifiers);
        EXPECT_EQ(h.feedbackRequests, requests + 1);

        auto *changelog = h.find<QPushButton>(QStringLiteral("viewChangelogButton"));
        const std::size_t opened = h.openedURLs.size();
        changelog->setFocus(Qt::TabFocusReason);
        QTest::keyClick(changelog, key, modifiers);
        EXPECT_EQ(h.openedURLs.size(), opened + 1);
    }
    // A check box is not pressed by Return (it is Space's).
    h.navigation->setSelection(SettingsTab::alerts);
    QCheckBox *box = toggle("alertsEnabledToggle");
    ASSERT_NE(box, nullptr);
    const bool was = box->isChecked();
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->isChecked(), was);
}

TEST_F(SettingsKeyboardTest, FocusStaysWithTheTestAlertButton)
{
    open(SettingsTab::alerts);
    auto *test = h.find<QPushButton>(QStringLiteral("sendTestAlertButton"));
    ASSERT_TRUE(waitUntil([&] { return test->isVisible(); }));
    test->setFocus();
    QTest::keyClick(test, Qt::Key_Space);
    EXPECT_FALSE(test->isEnabled());
    auto *sidebar = h.find<QListWidget>(QStringLiteral("settingsSidebar"));
    EXPECT_NE(h.view->focusWidget(), sidebar);
    ASSERT_TRUE(waitUntil([&] { return test->isEnabled(); }));
    EXPECT_EQ(h.view->focusWidget(), test);
    ASSERT_EQ(h.alerts->sent.size(), 1u);
}

// The high threshold in mg/dL has 253 rows: its list shows a dozen and scrolls.
TEST_F(SettingsKeyboardTest, ThresholdListsFitTheScreen)
{
    open(SettingsTab::glucose);
    for (const char *name : {"highThresholdPicker", "lowThresholdPicker"}) {
        SCOPED_TRACE(name);
        auto *picker = h.find<QComboBox>(QString::fromLatin1(name));
        ASSERT_GT(picker->count(), 20);
        picker->showPopup();
        QWidget *list = picker->view()->window();
        ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
        const int row = picker->view()->sizeHintForRow(0);
        EXPECT_LE(list->height(), row * (picker->maxVisibleItems() + 2));
        EXPECT_LT(list->height(), picker->screen()->availableGeometry().height() / 2);
        // A scroll bar shows that there are more rows than the list shows.
        QScrollBar *bar = picker->view()->verticalScrollBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_GT(bar->width(), 0);
        picker->hidePopup();
    }
}

// Names and values as a screen reader reads them: combo boxes by their label with their choice
// as value, value rows by their value with their title as description, section headers and the
// pane title as headings.
TEST_F(SettingsKeyboardTest, ControlsAreNamedByTheirLabelsAndValuesByTheirValues)
{
    open(SettingsTab::glucose);
    struct Case {
        const char *picker;
        const char *name;
        const char *value;
    };
    for (const Case &c : {Case{"measurementUnitPicker", "Measurement unit", "mg/dL"},
                          Case{"lowThresholdPicker", "Low glucose threshold", nullptr},
                          Case{"graphTimeWindowPicker", "Graph time window", "6 hours"},
                          Case{"lowAlertRepeatPicker", "Repeat low alerts", nullptr},
                          Case{"glucoseProviderPicker", "Sensor", "Dexcom"}}) {
        SCOPED_TRACE(c.picker);
        auto *picker = h.find<QComboBox>(QString::fromLatin1(c.picker));
        ASSERT_NE(picker, nullptr);
        QAccessibleInterface *combo = accessible(picker);
        EXPECT_EQ(combo->role(), QAccessible::ComboBox);
        EXPECT_EQ(combo->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_FALSE(picker->currentText().isEmpty());
        EXPECT_EQ(combo->text(QAccessible::Value), c.value ? QString::fromUtf8(c.value) : picker->currentText());
    }

    auto *lastChecked = h.find<QLabel>(QStringLiteral("lastUpdateCheckValue"));
    EXPECT_EQ(accessible(lastChecked)->text(QAccessible::Name), QStringLiteral("Never"));
    EXPECT_EQ(accessible(lastChecked)->text(QAccessible::Description), QStringLiteral("Last checked"));

    int headings = 0;
    for (QLabel *label : h.find(QStringLiteral("glucoseSettingsPane"))->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Thresholds") || label->text() == QStringLiteral("Graph")) {
            EXPECT_EQ(accessible(label)->role(), QAccessible::Heading);
            ++headings;
        }
    }
    EXPECT_EQ(headings, 2);
    EXPECT_EQ(accessible(h.find(QStringLiteral("settingsPaneTitle")))->role(), QAccessible::Heading);

    // The provider note is read as its text; its symbol is not in the tree.
    QWidget *note = h.find(QStringLiteral("directToWatchGraphHistoryNotice"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(accessible(note)->childCount(), 0);
    EXPECT_EQ(accessible(note)->text(QAccessible::Name),
              QString::fromStdString(describeProvider(GlucoseProvider::dexcom).graphHistoryNote));
}

} // namespace
} // namespace quillby::test

namespace quillby::test {
namespace {

class AccessibilityBus : public SettingsKeyboardTest {};

// What Qt tells assistive technologies while it lives (in place of telling the bus).
class ToldEvents {
public:
    struct Told {
        QAccessible::Event type;
        QPointer<QObject> object;
        int child;
        QString text;
    };

    ToldEvents()
    {
        current_ = this;
        previous_ = QAccessible::installUpdateHandler(&record);
    }
    ~ToldEvents()
    {
        QAccessible::installUpdateHandler(previous_);
        current_ = nullptr;
    }
    ToldEvents(const ToldEvents &) = delete;
    ToldEvents &operator=(const ToldEvents &) = delete;

    std::vector<Told> told;

    std::vector<Told> of(QAccessible::Event type, const QObject *object = nullptr) const
    {
        std::vector<Told> found;
        std::copy_if(told.begin(), told.end(), std::back_inserter(found), [&](const Told &event) {
            return event.type == type && (!object || event.object == object);
        });
        return found;
    }
    // Events of `type` about what is inside the pages of `stack` (not about the pages).
    std::vector<Told> insidePagesOf(QAccessible::Event type, const QWidget *stack) const
    {
        std::vector<Told> found;
        std::copy_if(told.begin(), told.end(), std::back_inserter(found), [&](const Told &event) {
            if (event.type != type || !event.object || !event.object->isWidgetType()) {
                return false;
            }
            const auto *widget = static_cast<QWidget *>(event.object.data());
            return widget->parentWidget() != stack && stack->isAncestorOf(widget);
        });
        return found;
    }
    std::string describe() const
    {
        QString text;
        for (const Told &event : told) {
            text += QStringLiteral("\n  %1 %2 child %3 %4")
                        .arg(QString::number(event.type, 16),
                             event.object ? QString::fromLatin1(event.object->metaObject()->className()) + QLatin1Char(' ')
                                                + event.object->objectName()
                                          : QStringLiteral("?"),
                             QString::number(event.child), event.text);
        }
        return text.toStdString();
    }

private:
    static void record(QAccessibleEvent *event)
    {
        QObject *object = event->object();
        if (!object && event->accessibleInterface()) {
            object = event->accessibleInterface()->object();
        }
        Told told{event->type(), object, event->child(), {}};
        if (event->type() == QAccessible::TextInserted) {
            told.text = static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
        }
        current_->told.push_back(told);
    }

    static inline ToldEvents *current_ = nullptr;
    QAccessible::UpdateHandler previous_ = nullptr;
};

QString describe(const std::vector<BusNode> &tree)
{
    QString text;
    for (const BusNode &node : tree) {
        text += QString(node.depth * 2, QLatin1Char(' ')) + node.role + QStringLiteral(" '") + node.name +
                QStringLiteral("'\n");
    }
    return text;
}

// What a screen reader reads over the accessibility bus from the Settings window and the terms
// window: headings as headings, combo boxes by their label, key points as one text each, and no
// decorative image or background anywhere.
TEST_F(AccessibilityBus, ClientReadsHeadingsNamesAndNoDecorations)
{
    if (!accessibilityBusAvailable()) {
        GTEST_SKIP() << "needs an X display and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
    }
    open(SettingsTab::glucose);
    TermsAgreementWindowView terms(false, {}, {}, QUrl());
    terms.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&terms));

    const auto tree = accessibilityBusTree();
    ASSERT_TRUE(tree);
    const auto has = [&](const char *role, const QString &name) {
        return std::any_of(tree->begin(), tree->end(), [&](const BusNode &node) {
            return node.role == QLatin1String(role) && node.name == name;
        });
    };
    const std::string shown = describe(*tree).toStdString();
    EXPECT_TRUE(has("heading", QStringLiteral("Thresholds"))) << shown;
    EXPECT_TRUE(has("heading", QStringLiteral("Terms of use"))) << shown;
    EXPECT_TRUE(has("combo box", QStringLiteral("High glucose threshold"))) << shown;
    EXPECT_TRUE(has("combo box", QStringLiteral("Measurement unit"))) << shown;
    EXPECT_FALSE(has("combo box", QStringLiteral("mg/dL"))) << shown;
    // The General pane is not on show: its "Last checked" value is not read from behind the Glucose pane.
    EXPECT_FALSE(has("label", QStringLiteral("Never")) || has("static", QStringLiteral("Never"))) << shown;
    for (std::size_t i = 0; i < tree->size(); ++i) {
        const BusNode &node = (*tree)[i];
        EXPECT_NE(node.role, QStringLiteral("image")) << "a decorative image: " << shown;
        if (node.name.startsWith(QStringLiteral("Not a medical device. "))) {
            ASSERT_LT(i + 1, tree->size());
            EXPECT_LE((*tree)[i + 1].depth, node.depth) << "a key point is one element: " << shown;
        }
    }
    EXPECT_EQ(std::count_if(tree->begin(), tree->end(),
                            [](const BusNode &node) { return node.name.startsWith(QStringLiteral("Not a medical device. ")); }),
              1)
        << shown;
}

// The sidebar taking the focus by Tab gives it to its current row too for assistive technologies,
// so a screen reader speaks the page shown after the list's name (Qt tells only a change of row).
TEST_F(AccessibilityBus, SidebarTellsItsCurrentRowWhenItTakesTheFocus)
{
    if (!accessibilityBusAvailable()) {
        GTEST_SKIP() << "needs an X display and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
    }
    open(SettingsTab::glucose);
    auto *sidebar = h.find<QListWidget>(QStringLiteral("settingsSidebar"));
    ASSERT_NE(sidebar, nullptr);
    static QStringList focusedRows;
    focusedRows.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
        if (event->type() == QAccessible::Focus && event->child() >= 0) {
            if (QAccessibleInterface *row = event->accessibleInterface()) {
                focusedRows.append(row->text(QAccessible::Name));
            }
        }
    });
    auto *picker = h.find<QComboBox>(QStringLiteral("highThresholdPicker"));
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return picker->hasFocus(); }));
    sidebar->setFocus(Qt::BacktabFocusReason);
    const bool told = waitUntil([&] { return focusedRows.contains(QStringLiteral("Glucose settings")); });
    QAccessible::installUpdateHandler(previous);
    EXPECT_TRUE(told) << focusedRows.join(QStringLiteral(", ")).toStdString();
}

// Orca speaks a closed threshold list's new value from the text the box tells as inserted: the
// whole new value, once per change.
TEST_F(AccessibilityBus, ThresholdChangeIsToldAsInsertedText)
{
    if (!accessibilityBusAvailable()) {
        GTEST_SKIP() << "needs an X display and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
    }
    open(SettingsTab::glucose);
    for (const char *name : {"highThresholdPicker", "lowThresholdPicker"}) {
        SCOPED_TRACE(name);
        auto *picker = h.find<QComboBox>(QString::fromLatin1(name));
        ASSERT_NE(accessible(picker), nullptr);
        ToldEvents events;
        QTest::keyClick(picker, Qt::Key_Down);
        QTest::keyClick(picker, Qt::Key_Up);
        const auto inserted = events.of(QAccessible::TextInserted, picker);
        ASSERT_EQ(inserted.size(), 2u) << events.describe();
        EXPECT_EQ(inserted[0].text, picker->itemText(picker->currentIndex() + 1));
        EXPECT_EQ(inserted[1].text, picker->currentText());
    }
}

// Down in the sidebar shows the next pane: told as the row, the title and the pane, not control
// by control (over sixty events, which made Orca speak the page seconds late), and the row the
// user moved to stays selected throughout (a screen reader would hear it unselected).
TEST_F(AccessibilityBus, SidebarPageChangeTellsOnlyWhatChanged)
{
    if (!accessibilityBusAvailable()) {
        GTEST_SKIP() << "needs an X display and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
    }
    open(SettingsTab::general);
    auto *sidebar = h.find<QListWidget>(QStringLiteral("settingsSidebar"));
    auto *panes = h.find<QStackedWidget>(QStringLiteral("settingsDetail"));
    ASSERT_TRUE(sidebar && panes);
    sidebar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return sidebar->hasFocus(); }));
    // Down to the last pane, then Up to the first.
    const int last = sidebar->count() - 1;
    for (int step = 1; step <= 2 * last; ++step) {
        const int row = step <= last ? step : 2 * last - step;
        const int left = step <= last ? row - 1 : row + 1;
        SCOPED_TRACE(row);
        ToldEvents events;
        QTest::keyClick(sidebar, step <= last ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(sidebar->currentRow(), row);
        ASSERT_EQ(panes->currentIndex(), row);
        EXPECT_TRUE(events.insidePagesOf(QAccessible::ObjectShow, panes).empty()) << events.describe();
        EXPECT_TRUE(events.insidePagesOf(QAccessible::ObjectHide, panes).empty()) << events.describe();
        EXPECT_LE(events.told.size(), 20u) << events.describe();
        // Only the row left behind is told unselected.
        for (const auto &removed : events.of(QAccessible::SelectionRemove)) {
            EXPECT_EQ(removed.child, left) << events.describe();
        }
    }
}

// Tab out of a quiet-hours time field, whose text was selected as Tab reached it, tells no
// selection change: Orca said "Text unselected." for the field it was leaving.
TEST_F(AccessibilityBus, LeavingATimeFieldTellsNoSelectionChange)
{
    if (!accessibilityBusAvailable()) {
        GTEST_SKIP() << "needs an X display and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
    }
    open(SettingsTab::alerts);
    toggle("quietHoursEnabledToggle")->click();
    auto *field = h.find<QLineEdit>(QStringLiteral("quietHoursStartPicker"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(waitUntil([&] { return field->isVisible() && field->isEnabled(); }));
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus() && field->hasSelectedText(); }));
    ToldEvents events;
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_FALSE(field->hasFocus());
    EXPECT_FALSE(field->hasSelectedText());
    processQueuedEvents();
    EXPECT_TRUE(events.of(QAccessible::TextSelectionChanged, field).empty()) << events.describe();
}

} // namespace
} // namespace quillby::test
