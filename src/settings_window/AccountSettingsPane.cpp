#include "settings_window/AccountSettingsPane.h"
#include "core/async/RunDetached.h"

#include "history/HistoryCoordinator.h"
#include "platform/Announcer.h"
#include "widgets/QuietAccessibility.h"
#include "providers/GlucoseProviderDescription.h"
#include "widgets/AccessibilityMarks.h"
#include "settings/SettingsViewModel.h"
#include "widgets/AccountPickers.h"
#include "widgets/PasswordField.h"
#include "widgets/SignInButton.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <optional>

namespace quillby {

namespace {

// A row of the pane's own making: a title at the leading edge, `control` at the trailing edge.
QWidget *labeledRow(const QString &title, QWidget *control, QWidget *parent, QLabel **titleOut = nullptr)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QLabel *label = makePlainLabel(title, row);
    label->setBuddy(control);
    layout->addWidget(label);
    layout->addStretch(1);
    control->setParent(row);
    layout->addWidget(control);
    if (titleOut) {
        *titleOut = label;
    }
    return row;
}

QWidget *trailingRow(QWidget *control, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

// A value of the signed-in summary (sensor, account, person). Read-only text that can be
// selected and copied, by mouse or by keyboard: Tab stops on it with a caret, so a keyboard or
// screen-reader user reaches the account shown, read with its title, as a mouse user sees it.
QLabel *valueLabel(QWidget *parent)
{
    QLabel *label = makePlainLabel(QString(), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    useSecondaryColour(label);
    return label;
}

QLineEdit *textField(QWidget *parent, bool secure, Announcer *announcer = nullptr)
{
    QLineEdit *field = secure ? makePasswordField(parent, announcer) : new QLineEdit(parent);
    field->setMinimumWidth(180);
    return field;
}

} // namespace

void setLineEditText(QLineEdit *field, const QString &text)
{
    if (field->text() != text) {
        const QSignalBlocker blocker(field);
        field->setText(text);
    }
}

AccountSettingsPane::AccountSettingsPane(SettingsViewModel &model, HistoryCoordinator *history, Announcer *announcer,
                                         QWidget *parent)
    : SettingsForm(parent), model_(model), history_(history), announcer_(announcer)
{
    setObjectName(QStringLiteral("accountSettingsPane"));
    SettingsSection *section = addSection(QStringLiteral("Glucose account"));

    // --- Signed out: the sign-in form ---
    signedOutRows_ = new QWidget();
    auto *outLayout = new QVBoxLayout(signedOutRows_);
    outLayout->setContentsMargins(0, 0, 0, 0);
    outLayout->setSpacing(8);
    outLayout->addWidget(labeledRow(AccountProviderPicker::title(), new AccountProviderPicker(model_), signedOutRows_));

    usernameField_ = textField(signedOutRows_, false);
    usernameField_->setObjectName(QStringLiteral("settingsUsernameField"));
    outLayout->addWidget(labeledRow(QString(), usernameField_, signedOutRows_, &usernameTitle_));

    passwordField_ = textField(signedOutRows_, true, announcer_);
    passwordField_->setObjectName(QStringLiteral("settingsPasswordField"));
    outLayout->addWidget(labeledRow(QStringLiteral("Password"), passwordField_, signedOutRows_));

    auto *regionPicker = new AccountRegionPicker(model_, false);
    regionPicker->setObjectName(QStringLiteral("settingsRegionPicker"));
    outLayout->addWidget(labeledRow(AccountRegionPicker::title(), regionPicker, signedOutRows_));

    outLayout->addWidget(new LibreConnectionPicker(model_, signedOutRows_));

    signInButton_ = new SignInButton(model_, announcer_);
    signInButton_->setObjectName(QStringLiteral("settingsSignInButton"));
    outLayout->addWidget(trailingRow(signInButton_, signedOutRows_));
    section->addRow(signedOutRows_);

    // Every change of a field's text reaches the model: typed, pasted, or set by an assistive tool
    // (dictation, a password manager) through the text interface, which Qt reports as a change,
    // not an edit. The model's own texts are put in with the field's signals blocked.
    connect(usernameField_, &QLineEdit::textChanged, this,
            [this](const QString &text) { model_.setUsername(text.toStdString()); });
    connect(passwordField_, &QLineEdit::textChanged, this,
            [this](const QString &text) { model_.setPassword(text.toStdString()); });

    // --- Signed in: the summary ---
    signedInRows_ = new QWidget();
    auto *inLayout = new QVBoxLayout(signedInRows_);
    inLayout->setContentsMargins(0, 0, 0, 0);
    inLayout->setSpacing(8);
    sensorValue_ = valueLabel(signedInRows_);
    inLayout->addWidget(labeledRow(QStringLiteral("Sensor"), sensorValue_, signedInRows_));
    accountValue_ = valueLabel(signedInRows_);
    inLayout->addWidget(labeledRow(QString(), accountValue_, signedInRows_, &accountValueTitle_));
    patientValue_ = valueLabel(signedInRows_);
    patientRow_ = labeledRow(QStringLiteral("Showing readings for"), patientValue_, signedInRows_);
    inLayout->addWidget(patientRow_);

    reconnectGroup_ = new QWidget(signedInRows_);
    auto *reconnectLayout = new QVBoxLayout(reconnectGroup_);
    reconnectLayout->setContentsMargins(0, 0, 0, 0);
    reconnectLayout->setSpacing(8);
    reconnectPasswordField_ = textField(reconnectGroup_, true, announcer_);
    reconnectPasswordField_->setAccessibleDescription(
        QStringLiteral("Update your password here if it has changed, then reconnect"));
    reconnectLayout->addWidget(labeledRow(QStringLiteral("Password"), reconnectPasswordField_, reconnectGroup_));
    reconnectLayout->addWidget(
        labeledRow(AccountRegionPicker::title(), new AccountRegionPicker(model_, true), reconnectGroup_));
    reconnectButton_ = new ProgressButton(QStringLiteral("Reconnect"));
    reconnectButton_->setObjectName(QStringLiteral("reconnectButton"));
    reconnectButton_->setAccessibleDescription(
        QStringLiteral("Reconnects to the same account and person, keeping saved history"));
    reconnectLayout->addWidget(trailingRow(reconnectButton_, reconnectGroup_));
    reconnectNote_ = makeSecondaryLabel(QString(), true, reconnectGroup_);
    reconnectLayout->addWidget(reconnectNote_);
    inLayout->addWidget(reconnectGroup_);

    signOutButton_ = new QPushButton(QStringLiteral("Sign out"));
    signOutButton_->setObjectName(QStringLiteral("signOutButton"));
    signOutButton_->setAccessibleDescription(QStringLiteral("Signs out and clears your credentials"));
    inLayout->addWidget(trailingRow(signOutButton_, signedInRows_));
    inLayout->addWidget(makeSecondaryLabel(
        QStringLiteral("Saved history stays encrypted on this computer and is restored when you sign in to the same "
                       "account and person. Your retention setting still applies."),
        true, signedInRows_));
    section->addRow(signedInRows_);

    connect(reconnectPasswordField_, &QLineEdit::textChanged, this,
            [this](const QString &text) { model_.setPassword(text.toStdString()); });
    connect(reconnectButton_, &QPushButton::clicked, this, [this] { model_.reconnect(); });
    connect(signOutButton_, &QPushButton::clicked, this, [this] { model_.signOut(); });

    // --- Observation ---
    for (auto signal : {&SettingsViewModel::providerChanged, &SettingsViewModel::usernameChanged,
                        &SettingsViewModel::passwordChanged, &SettingsViewModel::patientNameChanged,
                        &SettingsViewModel::isLoadingChanged}) {
        connect(&model_, signal, this, &AccountSettingsPane::refresh);
    }
    connect(&model_, &SettingsViewModel::isConfigurationValidChanged, this, [this] {
        refresh();
        // The result of a sign-in or sign-out, after the focus went to the face that shows it.
        if (announcer_) {
            announcer_->announce((model_.isConfigurationValid() ? QStringLiteral("Signed in to ")
                                                                : QStringLiteral("Signed out of ")) +
                                 serviceName(model_.provider()));
        }
    });
    if (history_) {
        connect(history_, &HistoryCoordinator::isBusyChanged, this, &AccountSettingsPane::refresh);
    }
    refresh();
}

void AccountSettingsPane::refresh()
{
    const bool signedIn = model_.isConfigurationValid();
    QWidget *shown = signedIn ? signedInRows_ : signedOutRows_;
    QWidget *replaced = signedIn ? signedOutRows_ : signedInRows_;
    // One face replaces the other when a sign-in or sign-out ends; the focus that was in the
    // face going away (or that waited while it worked) goes to the first control of the summary,
    // or to the form's user-name field.
    QWidget *focus = window()->focusWidget();
    const bool moveFocus = isVisible() && replaced->isVisible() && (!focus || replaced->isAncestorOf(focus));
    if (moveFocus) {
        focusPendingIn_ = shown;
    } else if (focusPendingIn_ == signedOutRows_ && (signedIn || focus)) {
        focusPendingIn_ = nullptr;   // the focus went elsewhere meanwhile
    }
    // The face that gives way is told as one change, not control by control.
    std::optional<QuietPageChange> quiet;
    if (replaced->isVisible() || !shown->isVisible()) {
        quiet.emplace(std::initializer_list<QWidget *>{shown, replaced});
    }
    if (!signedIn) {
        // Filled before it shows: a field whose text changed as it took the focus was heard as
        // its text changing, and Orca then never named it.
        refreshSignedOutTexts();
    }
    shown->setVisible(true);
    if (signedIn) {
        refreshSignedIn();
    } else {
        refreshSignedOut();
    }
    replaced->setVisible(false);
    // A password is kept only by a field that shows it (as dots): the face that gives way gives
    // up its password field's text, so no hidden field holds one and none is put back later.
    // The form gives up the user name typed into it too: it shows again after a sign-out, empty,
    // and a name still in it would be taken out as the user-name field takes the focus.
    setLineEditText(signedIn ? passwordField_ : reconnectPasswordField_, QString());
    if (signedIn) {
        setLineEditText(usernameField_, QString());
    }
    quiet.reset();
    if (focusPendingIn_ == signedInRows_) {
        if (!signedIn || (window()->focusWidget() && !moveFocus)) {
            focusPendingIn_ = nullptr;   // the focus went elsewhere meanwhile
        } else if (focusFirstControlIn(shown)) {
            focusPendingIn_ = nullptr;
        }
    }
}

bool AccountSettingsPane::focusUsernameField()
{
    // The form's first field to fill, as when the pane first shows.
    if (!usernameField_->isVisible() || !usernameField_->isEnabled()) {
        return false;
    }
    usernameField_->setFocus(Qt::OtherFocusReason);
    return true;
}

void AccountSettingsPane::refreshSignedOutTexts()
{
    // The texts follow the model once no account operation runs: a sign-out shows the form while
    // the model still holds the account it then clears, and the user name put in and taken out
    // again just before the field took the focus made Orca take the field for the focus unspoken.
    // While signing in, the fields hold what was typed.
    if (!model_.isLoading()) {
        setLineEditText(usernameField_, QString::fromStdString(model_.username()));
        setLineEditText(passwordField_, QString::fromStdString(model_.password()));
    }
}

void AccountSettingsPane::refreshSignedOut()
{
    const GlucoseProvider provider = model_.provider();
    const QString service = serviceName(provider);
    const bool loading = model_.isLoading();
    usernameTitle_->setText(accountTitle(provider));
    updateAccessibleName(usernameField_, service + QLatin1Char(' ') + accountTitle(provider).toLower());
    updateAccessibleName(passwordField_, service + QStringLiteral(" password"));
    // While it signs in, the focus waits in the field it was in. After a sign-out the user-name
    // field takes it as soon as it can, before a field that waited since the sign-in could.
    setEnabledKeepingFocus(usernameField_, !loading);
    if (focusPendingIn_ == signedOutRows_ && focusUsernameField()) {
        focusPendingIn_ = nullptr;
    }
    setEnabledKeepingFocus(passwordField_, !loading);
}

void AccountSettingsPane::refreshSignedIn()
{
    const GlucoseProvider provider = model_.provider();
    const bool libre = describeProvider(provider).choosesConnectionAfterSignIn;
    const bool loading = model_.isLoading();
    sensorValue_->setText(sensorName(provider));
    accountValueTitle_->setText(accountTitle(provider));
    // The account as it was stored, not as it was typed (the spaces around it are not part of it).
    accountValue_->setText(QString::fromStdString(model_.storedUsername()));
    const auto &patientName = model_.patientName();
    patientRow_->setVisible(libre && patientName.has_value());
    patientValue_->setText(patientName ? QString::fromStdString(*patientName) : QString());

    reconnectGroup_->setVisible(libre);
    // Reconnecting is offered where the person is chosen after sign-in: named after that service.
    updateAccessibleName(reconnectPasswordField_, serviceName(provider) + QStringLiteral(" password"));
    reconnectNote_->setText(
        QStringLiteral("After accepting updated terms or restoring sharing in %1, reconnect here.")
            .arg(QString::fromStdString(describeProvider(provider).serviceName)));
    // Only the reconnect group, when shown, keeps the password (as dots) to reconnect with.
    setLineEditText(reconnectPasswordField_, libre ? QString::fromStdString(model_.password()) : QString());
    reconnectPasswordField_->setEnabled(!loading);
    reconnectButton_->setBusy(loading);
    reconnectButton_->setText(loading ? QStringLiteral("Reconnecting") : QStringLiteral("Reconnect"));
    setEnabledKeepingFocus(reconnectButton_, !loading && !model_.password().empty());

    updateAccessibleName(signOutButton_, QStringLiteral("Sign out of ") + serviceName(provider));
    setEnabledKeepingFocus(signOutButton_, !loading && !(history_ && history_->isBusy()));
}

void AccountSettingsPane::submit()
{
    if (model_.isConfigurationValid()) {
        if (describeProvider(model_.provider()).choosesConnectionAfterSignIn) {
            model_.reconnect();
        }
        return;
    }
    model_.signIn();
}

void AccountSettingsPane::appeared()
{
    // The form's first field takes the focus as its window opens on it. A pane that shows while
    // the focus is elsewhere in the window leaves it there: the user arrowing through the
    // sidebar stays in the sidebar, and Tab goes on into the form.
    if (!model_.isConfigurationValid() && usernameField_->isEnabled() && !window()->focusWidget()) {
        usernameField_->setFocus(Qt::OtherFocusReason);
    }
    if (history_) {
        runDetached(history_->requestSnapshotRefresh());
    }
}

void AccountSettingsPane::keyPressEvent(QKeyEvent *event)
{
    // Return in a text field submits the form; Return that another control left alone acts as
    // the default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (qobject_cast<QLineEdit *>(focusWidget())) {
            submit();
        } else if (signInButton_->isVisible() && signInButton_->isEnabled()) {
            signInButton_->click();
        }
        event->accept();
        return;
    }
    SettingsForm::keyPressEvent(event);
}

} // namespace quillby
