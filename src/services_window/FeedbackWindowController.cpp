#include "services_window/FeedbackWindowController.h"

#include "services_window/FeedbackFormView.h"
#include "services/FeedbackFormViewModel.h"
#include "widgets/AmbientBackgroundView.h"
#include "widgets/OnboardingStyle.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillby {

namespace {

// The window: Escape goes through the form's Cancel (refused while sending), Return presses
// the default Send button when the focus is not in the message. Escape is easily pressed by
// mistake, so with something typed it asks before the text goes; keeping on is the default.
class FeedbackWindow final : public QDialog {
public:
    FeedbackWindow() : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {}
    FeedbackFormViewModel *model = nullptr;
    void reject() override
    {
        if (!model || model->isSubmitting()) {
            return;
        }
        if (!holdsTypedText()) {
            model->cancel();
            return;
        }
        askBeforeDiscarding();
    }

protected:
    // The title bar's close button always closes, also while sending (QDialog would route it
    // through reject(), which Cancel refuses while sending).
    void closeEvent(QCloseEvent *event) override { QWidget::closeEvent(event); }

private:
    bool holdsTypedText() const
    {
        return !model->name().trimmed().isEmpty() || !model->email().trimmed().isEmpty()
            || !model->message().trimmed().isEmpty();
    }

    void askBeforeDiscarding()
    {
        if (confirmation_ && confirmation_->isVisible()) {
            confirmation_->raise();
            confirmation_->activateWindow();
            return;
        }
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Discard feedback?"),
                                    QStringLiteral("Discard your feedback?"), QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("feedbackDiscardConfirmation"));
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(QStringLiteral("What you typed will be lost."));
        QPushButton *discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        discard->setObjectName(QStringLiteral("feedbackDiscardButton"));
        QPushButton *keep = box->addButton(QStringLiteral("Keep Editing"), QMessageBox::RejectRole);
        keep->setObjectName(QStringLiteral("feedbackKeepEditingButton"));
        box->setDefaultButton(keep);
        box->setEscapeButton(keep);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QWidget> focus = focusWidget();
        connect(box, &QMessageBox::finished, this, [this, box, discard, focus] {
            const bool discarded = box->clickedButton() == discard;
            if (discarded && model) {
                model->cancel();
            } else if (focus) {
                focus->setFocus(Qt::OtherFocusReason);
            }
        });
        confirmation_ = box;
        box->open();
    }

    QPointer<QMessageBox> confirmation_;
};

} // namespace

FeedbackWindowController::FeedbackWindowController(std::shared_ptr<FeedbackSubmitting> submissionService,
                                                   std::function<void()> onSubmitted, QObject *parent)
    : QObject(parent), submissionService_(std::move(submissionService)), onSubmitted_(std::move(onSubmitted))
{
}

FeedbackWindowController::~FeedbackWindowController()
{
    delete feedbackWindow_.data();
}

void FeedbackWindowController::show()
{
    ++showCount_;
    if (feedbackWindow_ && feedbackWindow_->isVisible()) {
        feedbackWindow_->raise();
        feedbackWindow_->activateWindow();
        return;
    }
    if (feedbackWindow_) {
        feedbackWindow_->deleteLater();
    }
    auto *window = new FeedbackWindow();
    window->setObjectName(QStringLiteral("feedbackWindow"));
    window->setWindowTitle(QStringLiteral("Share feedback"));
    window->setModal(false);
    // A successful submission closes the window that sent it, never a newer one.
    QPointer<QWidget> sender(window);
    auto *model = new FeedbackFormViewModel(
        submissionService_,
        [sender] {
            if (sender) {
                sender->close();
            }
        },
        onSubmitted_, window);
    window->model = model;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *form = new FeedbackFormView(model, window);
    form->ambientBackground()->setReduceMotion(reduceMotion_);
    layout->addWidget(form);
    window->setFixedSize(FeedbackFormView::kWidth, FeedbackFormView::kHeight);
    window->installEventFilter(this);
    feedbackWindow_ = window;
    // Centred like the onboarding and terms windows; the controller sets reduced motion itself.
    presentAmbientWindow(window, form->ambientBackground(), nullptr);
}

void FeedbackWindowController::setReduceMotion(bool reduce)
{
    reduceMotion_ = reduce;
    if (feedbackWindow_) {
        if (auto *panel = feedbackWindow_->findChild<AmbientBackgroundView *>()) {
            panel->setReduceMotion(reduce);
        }
    }
}

bool FeedbackWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == feedbackWindow_.data()) {
        windowWillClose(feedbackWindow_);
    }
    return QObject::eventFilter(watched, event);
}

void FeedbackWindowController::windowWillClose(QWidget *window)
{
    // The closed window is not reused; one still sending finishes in the background first.
    window->removeEventFilter(this);
    window->deleteLater();
    feedbackWindow_.clear();
}

} // namespace quillby
