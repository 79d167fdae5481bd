/*
 * Tests the update windows. makeUpdateCheckResultDialog builds a QMessageBox from an
 * UpdateCheckOutcome and a callback that opens URLs. makeUpdateFailedDialog and
 * makeListsNotRefreshedDialog build notices from an UpdateFailure made out of a PackageKitResult.
 * showUpdateCheckResult and showUpdateFailed show these as top-level windows, one at a time. Each
 * test deletes the boxes it builds itself; the shown windows are closed at the end of their test.
 */
#include "services_window/UpdateCheckResultDialog.h"

#include "platform/PackageKitClient.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quillby::test {
namespace {

// The download button depends on two things: the outcome must be newerVersion and the link must be
// https.
TEST(UpdateCheckResultDialog, OffersTheDownloadPageOnlyForANewerVersion)
{
    // The window's text is expected to use shortVersion ("1.5"), not the full version "1.5.0".
    AppcastItem item;
    item.version = QStringLiteral("1.5.0");
    item.shortVersion = QStringLiteral("1.5");
    item.downloadLink = QUrl(QStringLiteral("https://quillby.app/download/1.5"));
    // Collects every URL the dialog hands to its callback, so a click can be counted and compared.
    std::vector<QUrl> opened;
    QMessageBox *newer = makeUpdateCheckResultDialog({UpdateCheckOutcome::Kind::newerVersion, item, QStringLiteral("1.4.2")},
                                                     [&opened](const QUrl &url) { opened.push_back(url); });
    // Plain text keeps strings from the feed from being read as markup.
    EXPECT_EQ(newer->textFormat(), Qt::PlainText);
    EXPECT_TRUE(newer->informativeText().contains(QStringLiteral("Quillby 1.5 is now available")));
    EXPECT_TRUE(newer->informativeText().endsWith(QStringLiteral("Get it from the download page.")));
    // With neither installable nor manualInstallReason set, the text ends by pointing to the
    // download page, never to a package manager.
    EXPECT_FALSE(newer->informativeText().contains(QStringLiteral("package manager")));
    auto *download = newer->findChild<QAbstractButton *>(QStringLiteral("updateDownloadButton"));
    ASSERT_NE(download, nullptr);
    // The check comes straight after the click, so the callback must run during click(), not later
    // from the event loop.
    download->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), item.downloadLink);
    delete newer;

    // A page that is not https is never offered, however the item was made.
    item.downloadLink = QUrl(QStringLiteral("http://quillby.app/download/1.5"));
    // The same newerVersion outcome with an http link must build a box without the button.
    QMessageBox *plain = makeUpdateCheckResultDialog({UpdateCheckOutcome::Kind::newerVersion, item, QStringLiteral("1.4.2")},
                                                     [](const QUrl &) {});
    EXPECT_EQ(plain->findChild<QAbstractButton *>(QStringLiteral("updateDownloadButton")), nullptr);
    delete plain;

    // Where this program installs updates, the menu's entry is named.
    UpdateCheckOutcome installable{UpdateCheckOutcome::Kind::newerVersion, item, QStringLiteral("1.4.2")};
    // Only the closing sentence changes: it names the menu entry instead of the download page.
    installable.installable = true;
    QMessageBox *menu = makeUpdateCheckResultDialog(installable, [](const QUrl &) {});
    EXPECT_TRUE(menu->informativeText().endsWith(
        QStringLiteral("Choose \u201cUpdate available\u201d in the Quillby menu to install it.")));
    delete menu;

    // An update this program cannot install here says why it must be installed by hand.
    UpdateCheckOutcome manual{UpdateCheckOutcome::Kind::newerVersion, item, QStringLiteral("1.4.2")};
    // The reason is placed after "because" in the sentence, and the download-page sentence still
    // follows it.
    manual.manualInstallReason = QStringLiteral("its package carries no signature");
    QMessageBox *byHand = makeUpdateCheckResultDialog(manual, [](const QUrl &) {});
    EXPECT_TRUE(byHand->informativeText().endsWith(QStringLiteral(
        "It must be installed by hand, because its package carries no signature. Get it from the download page.")));
    delete byHand;

    // Even with an https link, up-to-date and failed results offer nothing to download.
    for (const auto kind : {UpdateCheckOutcome::Kind::upToDate, UpdateCheckOutcome::Kind::failed}) {
        QMessageBox *box = makeUpdateCheckResultDialog({kind, item, QStringLiteral("1.4.2")}, [](const QUrl &) {});
        EXPECT_EQ(box->findChild<QAbstractButton *>(QStringLiteral("updateDownloadButton")), nullptr);
        delete box;
    }
}

// The notice after a failed update says what happened in one sentence a person understands,
// keeps apt's lines behind Details, and offers the download page.
TEST(UpdateCheckResultDialog, TheFailureNoticeSaysWhyInOneSentenceWithAptsWordsBehindDetails)
{
    AppcastItem item;
    item.version = QStringLiteral("1.5.0");
    item.shortVersion = QStringLiteral("1.5");
    item.downloadLink = QUrl(QStringLiteral("https://quillby.app/download/1.5"));
    std::vector<QUrl> opened;
    const auto open = [&opened](const QUrl &url) { opened.push_back(url); };
    // The message holds a literal backslash followed by n, as it arrives from PackageKit. Details
    // must show it as a real line break, with the spaces after it dropped.
    const UpdateFailure failure = UpdateFailure::fromPackageKit(PackageKitResult{
        false,
        QStringLiteral("E: Failed to fetch http://127.0.0.1/q.deb  Hash Sum mismatch\\n   Hashes of expected file:"),
        0, {}});
    QMessageBox *box = makeUpdateFailedDialog(item, failure, open);
    // "Hash Sum mismatch" is expected to become the plain sentence about a damaged download.
    EXPECT_EQ(box->text(), QStringLiteral("The update could not be installed."));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Quillby 1.5 could not be installed from the Quillby repository: "
                                                     "the download was damaged on the way. You can get it from the "
                                                     "download page."));
    EXPECT_EQ(box->detailedText(), QStringLiteral("E: Failed to fetch http://127.0.0.1/q.deb  Hash Sum mismatch\n"
                                                  "Hashes of expected file:"));
    auto *download = box->findChild<QAbstractButton *>(QStringLiteral("updateDownloadButton"));
    ASSERT_NE(download, nullptr);
    download->click();
    EXPECT_EQ(opened, std::vector<QUrl>{item.downloadLink});
    delete box;
}

// Update windows come one at a time: the same result again (another click on the menu entry)
// brings the open window forward instead of stacking another; a different one replaces it.
TEST(UpdateCheckResultDialog, TheSameResultAgainOpensNoSecondWindow)
{
    // Counts every visible top-level QMessageBox, not only update windows, so any stray box from
    // this test would also be counted.
    const auto openUpdateWindows = [] {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            count += widget->isVisible() && qobject_cast<QMessageBox *>(widget) ? 1 : 0;
        }
        return count;
    };
    AppcastItem item;
    item.version = QStringLiteral("1.5.0");
    item.downloadLink = QUrl(QStringLiteral("https://quillby.app/download"));
    UpdateCheckOutcome outcome{UpdateCheckOutcome::Kind::newerVersion, item, QStringLiteral("1.4.2")};
    // Returns the first visible top-level message box, or null when none is shown.
    const auto shownWindow = []() -> QMessageBox * {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    };
    // Three identical results in a row must leave a single window. processEvents lets each show or
    // close take effect before the next call.
    outcome.manualInstallReason = QStringLiteral("this account may not install software");
    for (int click = 0; click < 3; ++click) {
        showUpdateCheckResult(outcome);
        QApplication::processEvents();
    }
    EXPECT_EQ(openUpdateWindows(), 1);
    // The failure notice, then a check whose result is that same failure (the menu's next click):
    // the window first shown stays, raised, as it stands (a Details opened stays open).
    const UpdateFailure failure =
        UpdateFailure::fromPackageKit(PackageKitResult{false, QStringLiteral("Hash Sum mismatch"), 0, {}});
    // The failure notice is a different result, so it replaces the result window and the count
    // stays at one.
    showUpdateFailed(item, failure);
    QApplication::processEvents();
    EXPECT_EQ(openUpdateWindows(), 1);
    // A QPointer goes null if the notice is deleted, so the later comparison also catches a
    // replacement.
    const QPointer<QMessageBox> notice = shownWindow();
    ASSERT_TRUE(notice);
    // The outcome now carries the same failure as the notice. It counts as the same result, so the
    // notice is only raised.
    outcome.manualInstallReason =
        QStringLiteral("it could not be installed from the Quillby repository (%1)").arg(failure.reason);
    outcome.installFailure = failure;
    showUpdateCheckResult(outcome);
    showUpdateFailed(item, failure);
    QApplication::processEvents();
    EXPECT_EQ(openUpdateWindows(), 1);
    EXPECT_EQ(shownWindow(), notice.data()) << "raised, not replaced";
    // The objectName check confirms that the window left standing is the failure notice.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            EXPECT_EQ(box->objectName(), QStringLiteral("updateFailedDialog"));
            box->close();
        }
    }
    // Lets the closes take effect before the windows are counted.
    QApplication::processEvents();
    EXPECT_EQ(openUpdateWindows(), 0);
}

TEST(UpdateCheckResultDialog, ShowsFeedTextAsTypedWithNothingToOpen)
{
    AppcastItem item;
    item.version = QStringLiteral("1.5.0");
    // Feed text containing a link. Every label must show it literally and must not open it.
    item.shortVersion = QStringLiteral("<a href=\"file:///etc/passwd\">1.5</a>");
    item.downloadLink = QUrl(QStringLiteral("https://quillby.app/download/1.5"));
    for (const auto kind : {UpdateCheckOutcome::Kind::newerVersion, UpdateCheckOutcome::Kind::upToDate,
                            UpdateCheckOutcome::Kind::failed}) {
        // The third field carries markup too, so every label is checked for plain text.
        QMessageBox *box = makeUpdateCheckResultDialog({kind, item, QStringLiteral("<b>1.4.2</b>")}, [](const QUrl &) {});
        int texts = 0;
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            // Labels with no text are skipped.
            if (label->text().isEmpty()) {
                continue;
            }
            SCOPED_TRACE(label->text().toStdString());
            ++texts;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_FALSE(label->openExternalLinks());
            EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
        }
        // Each kind is expected to show exactly two labels with text.
        EXPECT_EQ(texts, 2);
        if (kind == UpdateCheckOutcome::Kind::newerVersion) {
            // The markup appears as typed inside the sentence, tags included.
            EXPECT_TRUE(box->informativeText().contains(item.shortVersion));
        }
        delete box;
    }
}

TEST(UpdateCheckResultDialog, RendersToPng)
{
    // Without QUILLBY_RENDER_DIR the images are only checked to be non-null.
    const QString folder = qEnvironmentVariable("QUILLBY_RENDER_DIR");
    AppcastItem item;
    item.version = QStringLiteral("1.5.0");
    item.shortVersion = QStringLiteral("<a href=\"file:///etc/passwd\">1.5</a>");
    item.downloadLink = QUrl(QStringLiteral("https://quillby.app/download/1.5"));
    const std::pair<UpdateCheckOutcome::Kind, const char *> kinds[] = {
        {UpdateCheckOutcome::Kind::newerVersion, "update-newer.png"},
        {UpdateCheckOutcome::Kind::upToDate, "update-up-to-date.png"},
        {UpdateCheckOutcome::Kind::failed, "update-failed.png"},
    };
    // A failure whose details contain two apt lines, joined by a literal backslash-n.
    const UpdateFailure noPubkey = UpdateFailure::fromPackageKit(PackageKitResult{
        false,
        QStringLiteral("W: GPG error: https://quillby.app/apt stable InRelease: The following signatures couldn't be "
                       "verified because the public key is not available: NO_PUBKEY 0123456789ABCDEF\\nE: The "
                       "repository 'https://quillby.app/apt stable InRelease' is not signed."),
        0, {}});
    std::vector<std::pair<QMessageBox *, const char *>> boxes;
    for (const auto &[kind, file] : kinds) {
        boxes.emplace_back(makeUpdateCheckResultDialog({kind, item, QStringLiteral("1.4.2")}, [](const QUrl &) {}), file);
    }
    // These two notices are built from the failure rather than from an outcome.
    boxes.emplace_back(makeUpdateFailedDialog(item, noPubkey, [](const QUrl &) {}), "update-install-failed.png");
    boxes.emplace_back(makeListsNotRefreshedDialog(item, noPubkey), "update-lists-not-refreshed.png");
    for (const auto &[box, file] : boxes) {
        // Shown before grabbing so the box is laid out at its real size.
        box->show();
        const QImage image = box->grab().toImage();
        EXPECT_FALSE(image.isNull());
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            EXPECT_TRUE(image.save(QDir(folder).filePath(QString::fromLatin1(file))));
        }
        delete box;
    }
}

} // namespace
} // namespace quillby::test
