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
// the default Send button when the focus is not in the message. Escape, Alt+F4 and the title
// bar's close button are easily pressed by mistake, so with something typed each asks before
// the text goes; keeping on is the default. The form's own closing (Cancel clicked, a sent
// message, Discard answered) closes at once.
class FeedbackWindow final : public QDialog {
public:
    FeedbackWindow() : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {}
    FeedbackFormViewModel *model = nullptr;
    // Called once the window has agreed to close.
    std::function<void()> onClosed;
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

    // What the form's close action does.
    void closeFromForm()
    {
        closingFromForm_ = true;
        close();
        closingFromForm_ = false;
    }

protected:
    // The title bar's close button (or the window manager's Alt+F4) closes also while sending,
    // and the submission finishes in the background (QDialog would route it through reject(),
    // which Cancel refuses while sending). With typed text not being sent, it asks first.
    void closeEvent(QCloseEvent *event) override
    {
        if (closingFromForm_ || !model || model->isSubmitting() || !holdsTypedText()) {
            QWidget::closeEvent(event);
            if (onClosed) {
                onClosed();
            }
            return;
        }
        event->ignore();
        askBeforeDiscarding();
    }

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
    bool closingFromForm_ = false;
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
    QPointer<FeedbackWindow> sender(window);
    auto *model = new FeedbackFormViewModel(
        submissionService_,
        [sender] {
            if (sender) {
                sender->closeFromForm();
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
    window->onClosed = [this, window] { windowWillClose(window); };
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

void FeedbackWindowController::windowWillClose(QWidget *window)
{
    // The closed window is not reused; one still sending finishes in the background first.
    window->deleteLater();
    if (feedbackWindow_ == window) {
        feedbackWindow_.clear();
    }
}

} // namespace quillby
