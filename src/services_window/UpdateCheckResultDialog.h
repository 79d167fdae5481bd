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

// Makes the dialog and shows it without blocking.
void showUpdateCheckResult(const UpdateCheckOutcome &outcome);

// The notice after the newer version's file failed its checks (its signature or what the
// package says of itself): nothing was installed, and the item's download page is offered.
QMessageBox *makeUpdateRefusedDialog(const AppcastItem &item, std::function<void(const QUrl &)> openURL = {},
                                     QWidget *parent = nullptr);
void showUpdateRefused(const AppcastItem &item);

// The notice after a download the person asked for from the menu failed: why, and the item's
// download page.
QMessageBox *makeUpdateDownloadFailedDialog(const AppcastItem &item, const QString &failure,
                                            std::function<void(const QUrl &)> openURL = {}, QWidget *parent = nullptr);
void showUpdateDownloadFailed(const AppcastItem &item, const QString &failure);

} // namespace quillby
