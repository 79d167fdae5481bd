#pragma once

#include "services/UpdateCheckOutcome.h"

#include <QMessageBox>
#include <QUrl>

#include <functional>

class QWidget;

namespace quillby {

// The small window that answers a user-started update check: the newer version with a button
// that opens its download page, "up to date", or that the check failed. It deletes itself when
// closed. `openURL` defaults to the desktop's browser.
QMessageBox *makeUpdateCheckResultDialog(const UpdateCheckOutcome &outcome,
                                         std::function<void(const QUrl &)> openURL = {}, QWidget *parent = nullptr);

// Makes the dialog and shows it without blocking. Update windows come one at a time: showing the
// same result again brings the open window forward instead of opening another. A newer version
// that could not be installed from the repository is shown as that failure's notice.
void showUpdateCheckResult(const UpdateCheckOutcome &outcome);

// The notice after an update the person asked for from the menu could not be fetched from the
// Quillby repository or installed: why, in one sentence, what the package manager said behind
// "Show Details…", and the item's download page.
QMessageBox *makeUpdateFailedDialog(const AppcastItem &item, const UpdateFailure &failure,
                                    std::function<void(const QUrl &)> openURL = {}, QWidget *parent = nullptr);
void showUpdateFailed(const AppcastItem &item, const UpdateFailure &failure);

// The notice, when the person asks for an update from the menu, that the package lists could not
// be refreshed: why, and that the update waiting is the one the lists checked before offered,
// which the menu entry installs when chosen again.
QMessageBox *makeListsNotRefreshedDialog(const AppcastItem &item, const UpdateFailure &failure,
                                         QWidget *parent = nullptr);
void showListsNotRefreshed(const AppcastItem &item, const UpdateFailure &failure);

} // namespace quillby
