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
// same words again brings the open window forward instead of opening another.
void showUpdateCheckResult(const UpdateCheckOutcome &outcome);

// The notice after an update the person asked for from the menu could not be fetched from the
// Quillby repository or installed: why (PackageKit's words), and the item's download page.
QMessageBox *makeUpdateFailedDialog(const AppcastItem &item, const QString &failure,
                                    std::function<void(const QUrl &)> openURL = {}, QWidget *parent = nullptr);
void showUpdateFailed(const AppcastItem &item, const QString &failure);

} // namespace quillby
