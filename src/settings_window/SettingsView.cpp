/*
 * Builds the settings window: a sidebar list with one row per tab, and a detail column holding the
 * pane title, a stack of panes and a shared status row. The SettingsNavigation object holds the
 * selected tab. Picking a sidebar row writes into it, and its selectionChanged signal calls
 * showSelection, which brings the sidebar, the title and the shown pane into line. Missing
 * services are given defaults before any pane is built, since the panes take the announcer, the
 * URL opener and the consent-sheet factory. Icons and link colours come from widget properties
 * that refreshAppearance reads again on each palette change. The terms sheet follows the model's
 * isShowingTerms while the window is visible.
 */
#include "settings_window/SettingsView.h"
#include "core/async/RunDetached.h"

#include "core/ConfigurationManager.h"
#include "history/HistoryCoordinator.h"
#include "insights_window/HistoryEnableDisclosureView.h"
#include "widgets/AccessibilityMarks.h"
#include "onboarding/TermsAgreementView.h"
#include "platform/Announcer.h"
#include "platform/Appearance.h"
#include "settings/SettingsViewModel.h"
#include "settings_window/AccountSettingsPane.h"
#include "settings_window/AppSettingsPane.h"
#include "settings_window/GlucoseSettingsPane.h"
#include "settings_window/InsightsSettingsPane.h"
#include "widgets/QuietAccessibility.h"
#include "widgets/ReadableControlStyle.h"
#include "widgets/SettingsSymbols.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillby {

namespace {

// Item data role that stores a row's SettingsTab as an int; refreshAppearance and
// sidebarSelectionChanged read the tab back from it.
constexpr int kTabRole = Qt::UserRole + 1;
// Marks on widgets that refreshAppearance restyles. A widget without the property gives an invalid
// QVariant and is skipped.
constexpr const char *kLinkHref = "quillbyLinkHref";
constexpr const char *kLinkText = "quillbyLinkText";
constexpr const char *kButtonSymbol = "quillbyButtonSymbol";

// Gives a sidebar row its identifier and accessible name; the list draws the row beneath it
// and receives its clicks.
class SidebarRowTag final : public QWidget {
public:
    // For the general tab this gives the object name "generalTabButton" and the accessible name
    // "General settings".
    SidebarRowTag(SettingsTab tab, QWidget *parent) : QWidget(parent)
    {
        setObjectName(settingsTabRawValue(tab) + QStringLiteral("TabButton"));
        setAccessibleName(settingsTabTitle(tab) + QStringLiteral(" settings"));
        // Mouse events pass through to the list underneath, so clicking a row still selects it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
};

// Draws the sidebar's rows in the colours of the window they are in. An item view draws its rows
// as inactive whenever it lacks the focus, and desktops whose inactive colours are the dimmed
// ones of a window in the background (GNOME's Adwaita-Dark) would grey out the whole sidebar
// while the user works in a pane.
class SidebarRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The active state is added only while the sidebar's own window is active, so a window in
        // the background still draws its rows dimmed.
        if (option->widget && option->widget->isActiveWindow()) {
            option->state |= QStyle::State_Active;
        }
    }
};

// No icon is set here. The symbol name is kept as a property and turned into an icon on each
// appearance refresh.
QPushButton *supportButton(const QString &title, const QString &symbol, const char *objectName)
{
    // The symbol is drawn in the button's text colour by SettingsView::refreshAppearance.
    auto *button = new QPushButton(title);
    button->setProperty(kButtonSymbol, symbol);
    button->setObjectName(QString::fromLatin1(objectName));
    return button;
}

// The label has no text until refreshAppearance builds the link HTML from the stored href and
// text. A click on it does nothing when openURL is empty.
QLabel *linkLabel(const QString &text, const QUrl &url, std::function<void(const QUrl &)> openURL)
{
    auto *label = new QLabel();
    label->setTextFormat(Qt::RichText);
    // The text is set, in the palette's link colour, by SettingsView::refreshAppearance.
    label->setProperty(kLinkHref, url.toString(QUrl::FullyEncoded));
    label->setProperty(kLinkText, text);
    label->setAccessibleName(text);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    tabStopsOnLinks(label);
    QObject::connect(label, &QLabel::linkActivated, label, [openURL](const QString &link) {
        if (openURL) {
            openURL(QUrl(link));
        }
    });
    return label;
}

// One function-local instance shared by every view that was given no announcer. It lives until the
// program exits, so the pointer stored in services_ stays valid.
NullAnnouncer &nullAnnouncer()
{
    static NullAnnouncer instance;
    return instance;
}

} // namespace

// --- SettingsTab ---

QString settingsTabRawValue(SettingsTab tab)
{
    // Used for object names and matched by settingsTabFromRawValue. An enum value outside the
    // cases gives an empty string.
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("general");
    case SettingsTab::glucose: return QStringLiteral("glucose");
    case SettingsTab::insights: return QStringLiteral("insights");
    case SettingsTab::alerts: return QStringLiteral("alerts");
    case SettingsTab::account: return QStringLiteral("account");
    case SettingsTab::about: return QStringLiteral("about");
    }
    return {};
}

QString settingsTabTitle(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("General");
    case SettingsTab::glucose: return QStringLiteral("Glucose");
    case SettingsTab::insights: return QStringLiteral("Insights");
    case SettingsTab::alerts: return QStringLiteral("Alerts");
    case SettingsTab::account: return QStringLiteral("Account");
    case SettingsTab::about: return QStringLiteral("About & support");
    }
    return {};
}

QString settingsTabSystemImage(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("gearshape");
    case SettingsTab::glucose: return QStringLiteral("drop");
    case SettingsTab::insights: return QStringLiteral("chart.bar.xaxis");
    case SettingsTab::alerts: return QStringLiteral("bell.badge");
    case SettingsTab::account: return QStringLiteral("person.crop.circle");
    case SettingsTab::about: return QStringLiteral("bubble.left.and.bubble.right");
    }
    return {};
}

// Linear search over kAllSettingsTabs with a case-sensitive compare: "alerts" gives
// SettingsTab::alerts, while "Alerts" or any unknown text gives nullopt.
std::optional<SettingsTab> settingsTabFromRawValue(const QString &text)
{
    for (SettingsTab tab : kAllSettingsTabs) {
        if (settingsTabRawValue(tab) == text) {
            return tab;
        }
    }
    return std::nullopt;
}

// --- About & support ---

AboutSupportSettingsPane::AboutSupportSettingsPane(SettingsViewModel &model,
                                                   std::function<void()> submitFeedbackAction,
                                                   std::function<void(const QUrl &)> openURL,
                                                   const ProductWebSite &webSite, QWidget *parent)
    : SettingsForm(parent), model_(model)
{
    setObjectName(QStringLiteral("aboutSettingsPane"));
    SettingsSection *about = addSection(QStringLiteral("About"));
    // The value starts empty and is filled from the model at the end of the constructor.
    version_ = about->addValueRow(QStringLiteral("Installed version"), QString());
    version_->setObjectName(QStringLiteral("currentVersionValue"));

    SettingsSection *support = addSection(QStringLiteral("Support"));
    QPushButton *gettingStarted = supportButton(QStringLiteral("Getting started"), QStringLiteral("book"),
                                                "gettingStartedButton");
    QPushButton *feedback = supportButton(QStringLiteral("Submit feedback"), QStringLiteral("paperplane.fill"),
                                          "submitFeedbackButton");
    QPushButton *changelog = supportButton(QStringLiteral("View changelog"), QStringLiteral("safari"),
                                           "viewChangelogButton");
    // Each button sits in its own row, with a stretch after it, so it keeps its natural width at
    // the left instead of filling the row.
    for (QPushButton *button : {gettingStarted, feedback, changelog}) {
        auto *row = new QWidget();
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(button);
        rowLayout->addStretch(1);
        support->addRow(row);
    }
    // The URL is captured once, when the pane is built, and a missing opener turns the click into
    // a no-op.
    connect(gettingStarted, &QPushButton::clicked, this, [openURL, url = webSite.gettingStarted()] {
        if (openURL) {
            openURL(url);
        }
    });
    connect(feedback, &QPushButton::clicked, this, [submitFeedbackAction] {
        if (submitFeedbackAction) {
            submitFeedbackAction();
        }
    });
    connect(changelog, &QPushButton::clicked, this, [openURL, url = webSite.releaseNotes()] {
        if (openURL) {
            openURL(url);
        }
    });

    // The section's second string is shown as its description under the title.
    SettingsSection *privacy = addSection(
        QStringLiteral("Privacy & safety"),
        QStringLiteral("Quillby is not a replacement for your sensor app. Always confirm readings with your sensor app "
                       "or blood glucose meter before making treatment decisions."));
    privacy->addRow(linkLabel(QStringLiteral("Read privacy policy"), webSite.privacyPolicy(), openURL));
    privacy->addRow(linkLabel(QStringLiteral("Read terms of use"), webSite.termsOfUse(), openURL));

    // The signal reports only later changes, so the text is also set right away below.
    connect(&model_, &SettingsViewModel::installedVersionChanged, this,
            [this] { version_->setText(QString::fromStdString(model_.installedVersion())); });
    version_->setText(QString::fromStdString(model_.installedVersion()));
}

// Runs each time SettingsForm reports the pane as shown, so the update status is read afresh when
// the user opens this tab.
void AboutSupportSettingsPane::appeared()
{
    model_.refreshUpdateStatus();
}

// --- SettingsView ---

namespace {
// Whether the key being handled was pressed while a popup (an open list) was showing.
class PopupKeyWatch final : public QObject {
public:
    // Filters key events for the whole application. It is deleted with its parent, the view.
    explicit PopupKeyWatch(QObject *parent) : QObject(parent) { qApp->installEventFilter(this); }
    bool keyWasForAPopup() const { return keyForPopup_; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The first key event seen while a popup is open sets the flag. A zero-delay timer clears
        // it on the next turn of the event loop, so the flag lasts through the shortcut handling
        // of that same key press. The !keyForPopup_ test keeps one key from queuing several
        // timers.
        if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
            QApplication::activePopupWidget() && !keyForPopup_) {
            keyForPopup_ = true;
            QTimer::singleShot(0, this, [this] { keyForPopup_ = false; });
        }
        // Never consumes the event; it only watches.
        return false;
    }

private:
    bool keyForPopup_ = false;
};

// When the list takes the focus, its current row has it too for assistive technologies, so a
// screen reader speaks the page shown ("General settings") after the list's name. Qt tells only
// a change of the current row. Told on the next turn, after the list's own focus.
class CurrentRowOnFocus final : public QObject {
public:
    // Parented to the list, so it is destroyed along with it.
    explicit CurrentRowOnFocus(QListWidget *list) : QObject(list), list_(list) { list->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == list_ && event->type() == QEvent::FocusIn) {
            // Deferred to the next turn so this focus event follows the one Qt sends for the list
            // itself.
            QTimer::singleShot(0, this, [this] {
                // Checked again inside the timer because focus may have moved on meanwhile, and a
                // current row of -1 means there is no row to name.
                if (list_->hasFocus() && list_->currentRow() >= 0) {
                    QAccessibleEvent focus(list_, QAccessible::Focus);
                    focus.setChild(list_->currentRow());
                    QAccessible::updateAccessibility(&focus);
                }
            });
        }
        return false;
    }

private:
    QListWidget *list_;
};
} // namespace

SettingsView::SettingsView(SettingsViewModel &model, SettingsNavigation &navigation,
                           std::function<void()> submitFeedbackAction, SettingsWindowServices services,
                           QWidget *parent)
    : QWidget(parent), model_(model), navigation_(navigation), services_(std::move(services))
{
    setObjectName(QStringLiteral("settingsView"));
    useReadableControlStyle();
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    installAccessibilityInterfaces();
    // Escape and Ctrl+W close the window, as in the desktop's other settings windows. Sheets
    // are windows of their own and take these keys first; an open list is not: the key that
    // closes it reaches the window's shortcuts too, so a key pressed while a list was open
    // closes the list alone.
    auto *popupKeys = new PopupKeyWatch(this);
    // Escape and Ctrl+W share one handler.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, popupKeys] {
            // A popup still open when the shortcut fires is closed and the window stays. A combo
            // box's list is hidden through hidePopup so the combo box takes note of it.
            if (QWidget *popup = QApplication::activePopupWidget()) {
                if (auto *combo = qobject_cast<QComboBox *>(popup->parentWidget())) {
                    combo->hidePopup();
                } else {
                    popup->close();
                }
                return;
            }
            // The popup is already gone, but this key closed it, so the window is left open.
            if (!popupKeys->keyWasForAPopup()) {
                window()->close();
            }
        });
    }
    // Defaults are filled in before any pane is built, since the panes below receive these
    // services.
    if (!services_.announcer) {
        services_.announcer = &nullAnnouncer();
    }
    if (!services_.openURL) {
        services_.openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    }
    if (!services_.makeHistoryConsentSheet) {
        // The factory captures the web site settings as they are now and passes their
        // privacy-policy URL to each consent sheet it makes.
        services_.makeHistoryConsentSheet = [webSite = services_.webSite](QWidget *parent, HistoryCoordinator &history,
                                                                          bool isSignedIn) {
            return new HistoryEnableDisclosureView(&history, isSignedIn, webSite.privacyPolicy(), parent);
        };
    }

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    // Sidebar.
    sidebar_ = new QListWidget(splitter);
    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setAccessibleName(QStringLiteral("Settings navigation"));
    sidebar_->setMinimumWidth(180);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setSpacing(1);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setItemDelegate(new SidebarRowDelegate(sidebar_));
    new CurrentRowOnFocus(sidebar_);
    // Rows are added in kAllSettingsTabs order, so a row's index equals its tab's position in that
    // array, and showSelection relies on this.
    for (SettingsTab tab : kAllSettingsTabs) {
        auto *item = new QListWidgetItem(settingsTabTitle(tab), sidebar_);
        item->setData(kTabRole, static_cast<int>(tab));
        item->setData(Qt::AccessibleTextRole, settingsTabTitle(tab) + QStringLiteral(" settings"));
        item->setSizeHint(QSize(0, 30));
        sidebar_->setItemWidget(item, new SidebarRowTag(tab, sidebar_));
    }
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, &SettingsView::sidebarSelectionChanged);
    // This first call tints the sidebar icons. The panes' buttons and link labels don't exist yet,
    // so refreshAppearance runs again at the end of the constructor.
    refreshAppearance();

    // Detail column: title, pane, status line.
    auto *detail = new QWidget(splitter);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 10, 0, 0);
    detailLayout->setSpacing(0);
    title_ = makePlainLabel(QString(), detail);
    title_->setObjectName(QStringLiteral("settingsPaneTitle"));
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    // Scaled from the label's own font, so a 10 pt font becomes 12.5 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title_->setFont(titleFont);
    title_->setContentsMargins(20, 0, 20, 2);
    markAccessibleHeading(title_);
    detailLayout->addWidget(title_);
    panes_ = new QStackedWidget(detail);
    panes_->setObjectName(QStringLiteral("settingsDetail"));
    detailLayout->addWidget(panes_, 1);

    statusRow_ = new QWidget(detail);
    statusRow_->setObjectName(QStringLiteral("settingsStatusRow"));
    auto *statusLayout = new QVBoxLayout(statusRow_);
    statusLayout->setContentsMargins(20, 4, 20, 8);
    statusLayout->setSpacing(2);
    auto *statusLine = new QHBoxLayout();
    statusLine->setSpacing(8);
    statusLine->addWidget(makeSymbolLabel(settingsSymbol(QStringLiteral("exclamationmark.triangle")), 16, statusRow_),
                          0, Qt::AlignTop);
    statusText_ = makeSecondaryLabel(QString(), false, statusRow_);
    statusText_->setObjectName(QStringLiteral("settingsStatusMessage"));
    statusLine->addWidget(statusText_, 1);
    statusLayout->addLayout(statusLine);
    savedHistoryText_ = makeSecondaryLabel(QString(), false, statusRow_);
    savedHistoryText_->setObjectName(QStringLiteral("settingsSavedHistoryMessage"));
    statusLayout->addWidget(savedHistoryText_);
    detailLayout->addWidget(statusRow_);

    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // The sidebar starts 200 pixels wide and the detail column takes the rest of the minimum
    // width. The stretch factors above give any extra width to the detail column.
    splitter->setSizes({200, kMinimumWidth - 200});

    // Panes, in sidebar order.
    HistoryCoordinator *history = services_.historyCoordinator;
    auto *general = new GeneralSettingsPane(model_, services_.checkForUpdates, services_.updateInstallSupport,
                                            services_.updateInstallAuthorization);
    // The callback, tied to the general pane, makes it read the install support again once that
    // becomes known.
    if (services_.updateInstallSupportChanged) {
        services_.updateInstallSupportChanged(general, [general] { general->refresh(); });
    }
    paneByTab_[SettingsTab::general] = general;
    paneByTab_[SettingsTab::glucose] = new GlucoseSettingsPane(model_);
    paneByTab_[SettingsTab::insights] = new InsightsSettingsPane(model_, history, services_.makeHistoryConsentSheet);
    paneByTab_[SettingsTab::alerts] = new AlertsSettingsPane(model_, services_.announcer);
    paneByTab_[SettingsTab::account] = new AccountSettingsPane(model_, history, services_.announcer);
    paneByTab_[SettingsTab::about] = new AboutSupportSettingsPane(model_, std::move(submitFeedbackAction), services_.openURL,
                                                                   services_.webSite);
    // Panes go into the stack in the same order as the sidebar rows.
    for (SettingsTab tab : kAllSettingsTabs) {
        panes_->addWidget(paneByTab_[tab]);
    }

    connect(&navigation_, &SettingsNavigation::selectionChanged, this, &SettingsView::showSelection);
    // A status change always refreshes the status row, but only a non-empty message is announced,
    // so clearing the message is silent.
    connect(&model_, &SettingsViewModel::statusMessageChanged, this, [this] {
        refreshStatus();
        if (!model_.statusMessage().empty()) {
            services_.announcer->announce(QString::fromStdString(model_.statusMessage()));
        }
    });
    connect(&model_, &SettingsViewModel::isShowingTermsChanged, this, &SettingsView::refreshTermsSheet);
    // Without a history coordinator nothing is connected, and refreshStatus then shows no
    // saved-history line.
    if (history) {
        connect(history, &HistoryCoordinator::errorMessageChanged, this, &SettingsView::refreshStatus);
    }
    // Runs once every pane exists, because showSelection looks panes up in paneByTab_.
    showSelection();
    refreshAppearance();
}

SettingsView::~SettingsView()
{
    // The QPointer is null once the sheet has been destroyed, and deleting null then does nothing.
    delete termsSheet_.data();
}

SettingsTab SettingsView::shownTab() const
{
    // With no selection, for example after the sidebar selection is cleared, the Account pane is
    // shown.
    return navigation_.selection().value_or(SettingsTab::account);
}

QWidget *SettingsView::pane(SettingsTab tab) const
{
    return paneByTab_.at(tab);
}

void SettingsView::showSelection()
{
    const SettingsTab tab = shownTab();
    {
        // The row the user moved to is selected already: it is left as it is, so assistive
        // technologies are not told that it was unselected and selected again.
        const QSignalBlocker blocker(sidebar_);
        QListWidgetItem *item = nullptr;
        if (const auto selection = navigation_.selection()) {
            // The row index is the tab's position in kAllSettingsTabs, which matches the row order
            // set in the constructor.
            item = sidebar_->item(static_cast<int>(
                std::find(kAllSettingsTabs.begin(), kAllSettingsTabs.end(), *selection) - kAllSettingsTabs.begin()));
        }
        const QList<QListWidgetItem *> selected = sidebar_->selectedItems();
        // With a target row, "already selected" means exactly that row is selected. With no
        // selection it means nothing is selected.
        const bool selectedAlready = item ? selected == QList<QListWidgetItem *>{item} : selected.isEmpty();
        if (!selectedAlready) {
            if (item) {
                sidebar_->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
            } else {
                sidebar_->clearSelection();
            }
        } else if (item && sidebar_->currentItem() != item) {
            // Moves only the current item, with NoUpdate, leaving the selection untouched.
            sidebar_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        }
    }
    // The rows are repainted explicitly because the changes above were made with the list's
    // signals blocked.
    sidebar_->viewport()->update();
    title_->setText(settingsTabTitle(tab));
    {
        // One pane gives way to another: told as that, not control by control.
        const QuietPageChange quiet{panes_->currentWidget(), paneByTab_.at(tab)};
        panes_->setCurrentWidget(paneByTab_.at(tab));
    }
    // The saved-history line depends on which tab is shown, so the status is recomputed after
    // every switch.
    refreshStatus();
}

void SettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // refreshAppearance reads the sidebar, so a palette change that arrives before the sidebar
    // exists is ignored.
    if (event->type() == QEvent::PaletteChange && sidebar_) {
        refreshAppearance();
    }
}

void SettingsView::refreshAppearance()
{
    // Settings follows the desktop's colour scheme, light or dark, also when it changes while
    // the window is open.
    followDesktopAppearance(this);
    // The active colours are used even while the window is inactive, matching the active state
    // that SidebarRowDelegate forces on rows.
    const QPalette &palette = sidebar_->palette();
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem *item = sidebar_->item(row);
        const auto tab = static_cast<SettingsTab>(item->data(kTabRole).toInt());
        item->setIcon(settingsTintedSymbol(settingsTabSystemImage(tab), palette.color(QPalette::Active, QPalette::Text),
                                           palette.color(QPalette::Active, QPalette::HighlightedText)));
    }
    // Only buttons made by supportButton carry the symbol property. Each is tinted in its own
    // button-text colour for both the normal and the highlighted state.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        const QVariant symbol = button->property(kButtonSymbol);
        if (symbol.isValid()) {
            const QColor ink = button->palette().color(QPalette::Active, QPalette::ButtonText);
            button->setIcon(settingsTintedSymbol(symbol.toString(), ink, ink));
        }
    }
    // Link labels get their HTML rebuilt so the link colour follows the label's current palette.
    for (QLabel *label : findChildren<QLabel *>()) {
        const QVariant href = label->property(kLinkHref);
        if (href.isValid()) {
            label->setText(linkHtml(href.toString(), label->property(kLinkText).toString(), label->palette()));
        }
    }
}

void SettingsView::sidebarSelectionChanged()
{
    const QList<QListWidgetItem *> selected = sidebar_->selectedItems();
    // An empty selection becomes nullopt in the navigation, which shownTab turns into the Account
    // pane.
    if (selected.isEmpty()) {
        navigation_.setSelection(std::nullopt);
    } else {
        navigation_.setSelection(static_cast<SettingsTab>(selected.first()->data(kTabRole).toInt()));
    }
}

void SettingsView::refreshStatus()
{
    // The status line shows under every pane, so a failed save or launch-at-login change is
    // seen wherever the user is; the saved-history line belongs to the Account pane.
    const QString status = QString::fromStdString(model_.statusMessage());
    // The whole row, warning symbol included, is hidden while there is no message.
    statusRow_->setVisible(!status.isEmpty());
    statusText_->setText(status);
    statusRow_->setAccessibleName(status);
    const QString historyError =
        services_.historyCoordinator ? services_.historyCoordinator->errorText() : QString();
    // Shown only on the Account tab and only when the coordinator reports error text; that text
    // then appears after "Saved history: ".
    const bool showHistory = shownTab() == SettingsTab::account && !historyError.isEmpty();
    savedHistoryText_->setVisible(showHistory);
    savedHistoryText_->setText(showHistory ? QStringLiteral("Saved history: ") + historyError : QString());
}

void SettingsView::refreshTermsSheet()
{
    if (!model_.isShowingTerms()) {
        // The pointer is cleared before done(), so any call back into this method while the sheet
        // closes finds no sheet to close again. The sheet itself is freed later with deleteLater.
        if (termsSheet_) {
            TermsAgreementSheet *sheet = termsSheet_;
            termsSheet_ = nullptr;
            sheet->done(QDialog::Rejected);
            sheet->deleteLater();
        }
        return;
    }
    // At most one sheet is open at a time, and none is opened while the view is hidden. showEvent
    // calls this again, so a request made while hidden opens the sheet once the view is shown.
    if (termsSheet_ || !isVisible()) {
        return;
    }
    bool termsHaveChanged = false;
    if (ConfigurationManager *manager = services_.configurationManager) {
        // True only when some earlier version was accepted and it is not the current one. A first
        // acceptance, or a missing configuration manager, leaves it false.
        termsHaveChanged = manager->acceptedTermsVersion().has_value() && !manager->hasAcceptedCurrentTerms();
    }
    // Accepting the sheet accepts the terms in the model; the other callback clears the model's
    // isShowingTerms.
    auto *sheet = new TermsAgreementSheet(
        termsHaveChanged, [this] { model_.acceptTerms(); }, [this] { model_.setIsShowingTerms(false); },
        services_.webSite.termsOfUse(), this);
    sheet->openURL = services_.openURL;
    termsSheet_ = sheet;
    sheet->open();
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events, the ones sent by the window system, are skipped, so the
    // configuration is reloaded only when the program itself shows the view.
    if (event->spontaneous()) {
        return;
    }
    // The load is started without being awaited, and refreshTermsSheet runs at once, before the
    // load finishes.
    runDetached(model_.loadConfiguration());
    refreshTermsSheet();
}

// Returns the view with no parent, so the caller owns it.
QWidget *makeSettingsView(SettingsViewModel &model, SettingsNavigation &navigation,
                          std::function<void()> submitFeedbackAction, const SettingsWindowServices &services)
{
    return new SettingsView(model, navigation, std::move(submitFeedbackAction), services);
}

} // namespace quillby
