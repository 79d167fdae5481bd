/*
 * Builds and shows the small update windows: the result of an update check, an update that could
 * not be installed, and package lists that could not be refreshed. Each make function returns a
 * new QMessageBox that deletes itself when closed, shows its wording as plain text, and can get a
 * download-page button through an injectable `openURL` that defaults to the desktop's handler.
 * Each show function passes the box to showWithoutBlocking. That function keeps a single open
 * update window in a static pointer and reuses it when the new box has the same words.
 * showUpdateCheckResult turns a newer version that carries an install failure into the failed
 * notice.
 */
#include "services_window/UpdateCheckResultDialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace quillby {

namespace {

// QMessageBox shows its informative text as rich text with live links when the text looks like
// markup. Ours carry the feed's version text: every text is shown as typed, and nothing in it
// opens.
void setPlainInformativeText(QMessageBox *box, const QString &text)
{
    box->setInformativeText(text);
    // Runs after setInformativeText so that the informative label is among the children found. The
    // main text's label is caught as well, and empty labels are left alone.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            label->setTextFormat(Qt::PlainText);
            label->setOpenExternalLinks(false);
            // Selectable but not clickable, so text that looks like a link can be copied but never
            // activates.
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
    }
}

// The item's download page as a button, when it is an https address.
void addDownloadButton(QMessageBox *box, const QUrl &link, const std::function<void(const QUrl &)> &openURL)
{
    // Anything but a valid https address gives no button. A missing item arrives as an empty QUrl,
    // and the window then offers only its close button.
    if (link.isValid() && link.scheme() == QLatin1String("https")) {
        QPushButton *download = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        download->setObjectName(QStringLiteral("updateDownloadButton"));
        // The lambda holds its own copies of `openURL` and `link`, so the caller's arguments may
        // go away. With `box` as context, the connection ends when the box is deleted. As an
        // AcceptRole button it also closes the box.
        QObject::connect(download, &QPushButton::clicked, box, [openURL, link] { openURL(link); });
        box->setDefaultButton(download);
    }
}

// A reason as the end of a sentence: no full stop of its own.
QString sentenceEnd(QString reason)
{
    reason = reason.trimmed();
    // Strips every trailing full stop, so that the templates' own ". " does not double. For
    // example, "  timed out..  " trims to "timed out.." and ends as "timed out".
    while (reason.endsWith(QLatin1Char('.'))) {
        reason.chop(1);
    }
    return reason;
}

// What the package manager said, behind the window's "Show Details…" button (plain text).
void addDetails(QMessageBox *box, const UpdateFailure &failure)
{
    // A Show Details section appears only when the details add something. Empty details, or
    // details equal to the reason, give none.
    if (!failure.details.isEmpty() && failure.details != failure.reason) {
        box->setDetailedText(failure.details);
    }
}

// The fingerprint used to decide whether two windows say the same thing. The object name keeps
// dialogs of different kinds apart even if their texts match.
QString wordsOf(const QMessageBox *box)
{
    return box->objectName() + QLatin1Char('\n') + box->text() + QLatin1Char('\n') + box->informativeText() +
           QLatin1Char('\n') + box->detailedText();
}

// One update window at a time: the same result again (a second click on the menu entry, say)
// brings the open window forward, as it stands; another result replaces it.
void showWithoutBlocking(QMessageBox *box)
{
    // QPointer clears itself when the shown box deletes itself on close, so a closed window is
    // never mistaken for an open one.
    static QPointer<QMessageBox> shown;
    if (shown && shown->isVisible() && wordsOf(shown) == wordsOf(box)) {
        // The new box was never shown and is dropped. `box` then points at the open window, so the
        // raise and activate below bring that window forward.
        delete box;
        box = shown;
    } else {
        if (shown) {
            // With WA_DeleteOnClose set, closing the old window also deletes it, and the new box
            // takes its place.
            shown->close();
        }
        shown = box;
        // show() on a non-modal box returns at once, unlike exec(), so the caller is not blocked.
        box->setModal(false);
        box->show();
    }
    box->raise();
    box->activateWindow();
}

} // namespace

QMessageBox *makeUpdateCheckResultDialog(const UpdateCheckOutcome &outcome, std::function<void(const QUrl &)> openURL,
                                         QWidget *parent)
{
    // An empty function falls back to QDesktopServices, which hands the address to the desktop's
    // default handler.
    if (!openURL) {
        openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    }
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("updateCheckResultDialog"));
    // The caller does not own the box after it closes, because it deletes itself then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    // This covers the main text only; setPlainInformativeText handles the informative label.
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Information);
    switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::newerVersion: {
        const QString version = outcome.item ? outcome.item->displayVersion() : QString();
        box->setText(QStringLiteral("A new version of Quillby is available!"));
        QString how = outcome.installable
                          ? QStringLiteral("Choose \u201cUpdate available\u201d in the Quillby menu to install it.")
                          : QStringLiteral("Get it from the download page.");
        // The reason is added only when installing is impossible. For example, "the package is
        // held" gives "It must be installed by hand, because the package is held. Get it from the
        // download page."
        if (!outcome.installable && !outcome.manualInstallReason.isEmpty()) {
            how = QStringLiteral("It must be installed by hand, because %1. %2").arg(outcome.manualInstallReason, how);
        }
        setPlainInformativeText(box, QStringLiteral("Quillby %1 is now available \u2014 you have %2. %3")
                                         .arg(version, outcome.currentVersion, how));
        addDownloadButton(box, outcome.item ? outcome.item->downloadLink : QUrl(), openURL);
        box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole)
            ->setObjectName(QStringLiteral("updateCloseButton"));
        break;
    }
    case UpdateCheckOutcome::Kind::upToDate:
        box->setText(QStringLiteral("You\u2019re up to date!"));
        setPlainInformativeText(
            box, QStringLiteral("Quillby %1 is currently the newest version available.").arg(outcome.currentVersion));
        box->addButton(QMessageBox::Ok)->setObjectName(QStringLiteral("updateCloseButton"));
        break;
    case UpdateCheckOutcome::Kind::failed:
        // Overrides the Information icon set above for every other outcome.
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Update error"));
        setPlainInformativeText(box, QStringLiteral("Quillby could not check for updates. Please try again later."));
        box->addButton(QMessageBox::Ok)->setObjectName(QStringLiteral("updateCloseButton"));
        break;
    }
    return box;
}

void showUpdateCheckResult(const UpdateCheckOutcome &outcome)
{
    // The failed notice is used only when the outcome is newerVersion and carries both an item and
    // an installFailure. Every other outcome gets the check-result dialog.
    if (outcome.kind == UpdateCheckOutcome::Kind::newerVersion && outcome.item && outcome.installFailure) {
        showUpdateFailed(*outcome.item, *outcome.installFailure);
        return;
    }
    showWithoutBlocking(makeUpdateCheckResultDialog(outcome));
}

QMessageBox *makeUpdateFailedDialog(const AppcastItem &item, const UpdateFailure &failure,
                                    std::function<void(const QUrl &)> openURL, QWidget *parent)
{
    if (!openURL) {
        openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    }
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("updateFailedDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("The update could not be installed."));
    setPlainInformativeText(box, QStringLiteral("Quillby %1 could not be installed from the Quillby repository: %2. You "
                                                "can get it from the download page.")
                                     .arg(item.displayVersion(), sentenceEnd(failure.reason)));
    addDetails(box, failure);
    addDownloadButton(box, item.downloadLink, openURL);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("updateCloseButton"));
    return box;
}

void showUpdateFailed(const AppcastItem &item, const UpdateFailure &failure)
{
    showWithoutBlocking(makeUpdateFailedDialog(item, failure));
}

QMessageBox *makeListsNotRefreshedDialog(const AppcastItem &item, const UpdateFailure &failure, QWidget *parent)
{
    // This notice has no download button and no `openURL`; it closes with OK only.
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("updateListsNotRefreshedDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("The list of updates could not be refreshed."));
    setPlainInformativeText(
        box, QStringLiteral("Quillby could not refresh the list of updates, because %1. Quillby %2, as the Quillby "
                            "repository offered it when it was last checked, is ready: choose \u201cUpdate "
                            "available\u201d again to install it.")
                 .arg(sentenceEnd(failure.reason), item.displayVersion()));
    addDetails(box, failure);
    box->addButton(QMessageBox::Ok)->setObjectName(QStringLiteral("updateCloseButton"));
    return box;
}

void showListsNotRefreshed(const AppcastItem &item, const UpdateFailure &failure)
{
    showWithoutBlocking(makeListsNotRefreshedDialog(item, failure));
}

} // namespace quillby
