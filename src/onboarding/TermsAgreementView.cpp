/*
 * Builds the terms-of-use agreement in two forms: window content with Quit and Agree, and a
 * window-modal sheet with Cancel and Agree. Both share the heading texts from TermsTexts, the
 * three key points that TermsSummaryView draws from the static kPoints table, and
 * TermsConsentFootnote. The footnote's one link opens through a supplied callback or, without one,
 * the desktop browser. The buttons only call the callbacks handed in and none closes its view
 * itself, so what follows Agree, Quit or Cancel is left to the caller.
 */
#include "onboarding/TermsAgreementView.h"

#include "widgets/AccessibilityMarks.h"
#include "widgets/AmbientBackgroundView.h"
#include "widgets/OnboardingStyle.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillby {

namespace {

// Returns the given opener unchanged when it holds a target. An empty std::function falls back to
// a lambda that hands the address to QDesktopServices, so callers can always invoke the result.
std::function<void(const QUrl &)> orDesktopBrowser(std::function<void(const QUrl &)> openURL)
{
    if (openURL) {
        return openURL;
    }
    return [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

} // namespace

// --- Texts ---

QString TermsTexts::windowHeading(bool termsHaveChanged)
{
    // True gives the wording for someone who agreed to earlier terms; false gives the wording for
    // someone who has never agreed.
    return termsHaveChanged ? QStringLiteral("Updated terms of use") : QStringLiteral("Terms of use");
}

QString TermsTexts::windowSubheading(bool termsHaveChanged)
{
    return termsHaveChanged ? QStringLiteral("The terms of use have changed since you last agreed. Please review and "
                                             "agree again to continue.")
                            : QStringLiteral("Quillby now has terms of use. Please review and agree to keep using the "
                                             "app.");
}

QString TermsTexts::sheetHeading(bool termsHaveChanged)
{
    // The sheet reuses the window heading in both cases, so the two headings cannot drift apart.
    return windowHeading(termsHaveChanged);
}

QString TermsTexts::sheetSubheading(bool termsHaveChanged)
{
    // Changed terms read the same in both forms. Only a first agreement in the sheet gets its own
    // text, which ties the agreement to signing in.
    return termsHaveChanged ? windowSubheading(true)
                            : QStringLiteral("Please review and agree before signing in to your glucose account.");
}

// --- Key points ---

const TermsSummaryView::Point TermsSummaryView::kPoints[3] = {
    {"stethoscope", "Not a medical device",
     "Readings and alerts can be delayed or missing. Don't rely on Quillby alone, and confirm readings with your "
     "sensor app, receiver, or meter before making treatment decisions."},
    {"hand.raised", "Provided as is", "Quillby is free and comes without warranties, to the extent the law allows."},
    {"paintbrush.pointed", "Original work",
     "Please respect the app's original artwork, animations, and code. Reuse requires permission unless a licence or "
     "the law allows it."},
};

// Lays out one key point as a row: a fixed-width symbol column on the left and a bold title over
// secondary text on the right. Assistive technology sees the row as a single element.
TermsPointView::TermsPointView(const QString &symbol, const QString &title, const QString &text, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    // Zero margins, so the gaps between points come only from the summary's 12-pixel spacing.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The symbol in a 20-pixel column, so the texts of all rows line up.
    auto *symbolColumn = new QVBoxLayout();
    // The 1-pixel top inset lowers the 17-pixel symbol slightly relative to the title's first
    // line.
    symbolColumn->setContentsMargins(0, 1, 0, 0);
    QLabel *image = makeSymbolImage(symbol, 17, this);
    auto *imageBox = new QWidget(this);
    imageBox->setFixedWidth(20);
    auto *imageLayout = new QHBoxLayout(imageBox);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    imageLayout->addWidget(image, 0, Qt::AlignHCenter | Qt::AlignTop);
    symbolColumn->addWidget(imageBox);
    // The stretch keeps the symbol at the top when the text beside it wraps onto several lines.
    symbolColumn->addStretch(1);
    row->addLayout(symbolColumn);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(makeTextLabel(title, this, 1.0, QFont::DemiBold));
    texts->addWidget(makeSecondaryTextLabel(text, this));
    // Stretch factor 1 gives the text column all the remaining width, so long text wraps instead
    // of widening the row.
    row->addLayout(texts, 1);

    // One element for assistive technology, read as title and text: both are its name, the text
    // read in the reading order (a screen reader reads the texts of a sheet as it opens and in
    // its review by their names, never a description, and passes over names of two words).
    setAccessibleName(QStringLiteral("%1. %2").arg(title, text));
    combineAccessibleChildren(this);
}

// Stacks one TermsPointView per entry of kPoints, in table order, 12 pixels apart.
TermsSummaryView::TermsSummaryView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("termsSummary"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (const Point &point : kPoints) {
        // The symbol name is converted as Latin-1, while the title and text are converted as
        // UTF-8.
        layout->addWidget(new TermsPointView(QString::fromLatin1(point.symbol), QString::fromUtf8(point.title),
                                             QString::fromUtf8(point.text), this));
    }
}

// --- Consent line ---

QString TermsConsentFootnote::plainText()
{
    // Must stay word for word the visible footnote without its link markup, because it serves as
    // the footnote's accessible name.
    return QStringLiteral("By selecting Agree, you agree to the full Quillby terms.");
}

// Shows the consent sentence with its link. Activating the link goes to openURL, or to the desktop
// browser when openURL is empty.
TermsConsentFootnote::TermsConsentFootnote(const QUrl &termsURL, std::function<void(const QUrl &)> openURL,
                                           QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("termsConsentFootnote"));
    // Our own text with one link; nothing in it comes from a server or the user.
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    // The link answers to both mouse and keyboard, so it can be reached with Tab and activated
    // without a mouse.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    tabStopsOnLinks(this);
    // The wording must match plainText(); changing one without the other gives screen-reader users
    // a different sentence than the one shown.
    setText(QStringLiteral("By selecting Agree, you agree to the full %1.")
                .arg(linkHtml(termsURL.toString(QUrl::FullyEncoded), QStringLiteral("Quillby terms"),
                              lightAppearancePalette(Qt::white))));
    setAccessibleName(plainText());
    // The footnote font is the label's font scaled by a factor of 0.85.
    setFont(scaledFont(font(), 0.85));
    useSecondaryText(this);
    // The opener is resolved once here and the result is captured by value in the slot below.
    auto open = orDesktopBrowser(std::move(openURL));
    // The activated link is the fully encoded address set above, parsed back into a QUrl.
    connect(this, &QLabel::linkActivated, this, [open](const QString &link) { open(QUrl(link)); });
}

// --- Window content ---

TermsAgreementWindowView::TermsAgreementWindowView(bool termsHaveChanged, std::function<void()> onAgree,
                                                   std::function<void()> onQuit, const QUrl &termsURL,
                                                   std::function<void(const QUrl &)> openURL, QWidget *parent)
    : QWidget(parent)
    , termsHaveChanged_(termsHaveChanged)
{
    setObjectName(QStringLiteral("termsAgreementWindowView"));
    QWidget *panel = makeAmbientSplit(this, QSize(kWidth, kHeight), kPanelWidth, background_);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(36, 28, 36, 24);
    layout->setSpacing(0);
    // The stretches here and after the footnote centre the text block vertically in the space
    // above the button row.
    layout->addStretch(1);

    QLabel *heading = makeLargeTitle(TermsTexts::windowHeading(termsHaveChanged), panel);
    heading->setObjectName(QStringLiteral("termsHeading"));
    layout->addWidget(heading);
    layout->addSpacing(8);
    QLabel *subheading = makeSecondaryTextLabel(TermsTexts::windowSubheading(termsHaveChanged), panel);
    subheading->setObjectName(QStringLiteral("termsSubheading"));
    layout->addWidget(subheading);
    layout->addSpacing(20);
    layout->addWidget(new TermsSummaryView(panel));
    layout->addSpacing(16);
    layout->addWidget(new TermsConsentFootnote(termsURL, std::move(openURL), panel));
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout();
    quit_ = new QPushButton(QStringLiteral("Quit"), panel);
    quit_->setObjectName(QStringLiteral("termsQuitButton"));
    quit_->setAccessibleName(QStringLiteral("Quit"));
    quit_->setAccessibleDescription(QStringLiteral("Quits Quillby without agreeing"));
    // Quit never becomes the default button when it takes focus.
    quit_->setAutoDefault(false);
    makeBordered(quit_);
    agree_ = new QPushButton(QStringLiteral("Agree"), panel);
    agree_->setObjectName(QStringLiteral("termsAgreeButton"));
    agree_->setAccessibleName(QStringLiteral("Agree"));
    agree_->setAccessibleDescription(QStringLiteral("Agrees to the terms and continues"));
    agree_->setDefault(true);
    makeProminent(agree_);
    buttons->addWidget(quit_);
    buttons->addStretch(1);
    buttons->addWidget(agree_);
    layout->addLayout(buttons);

    // An empty callback is skipped, so a click without a handler does nothing instead of throwing
    // std::bad_function_call.
    connect(quit_, &QPushButton::clicked, this, [onQuit = std::move(onQuit)] {
        if (onQuit) {
            onQuit();
        }
    });
    connect(agree_, &QPushButton::clicked, this, [onAgree = std::move(onAgree)] {
        if (onAgree) {
            onAgree();
        }
    });
}

// --- Sheet ---

TermsAgreementSheet::TermsAgreementSheet(bool termsHaveChanged, std::function<void()> onAgree,
                                         std::function<void()> onCancel, const QUrl &termsURL, QWidget *parent)
    : QDialog(parent)
    , termsHaveChanged_(termsHaveChanged)
    , onAgree_(std::move(onAgree))
    , onCancel_(std::move(onCancel))
{
    setObjectName(QStringLiteral("termsAgreementSheet"));
    // Window-modal: only the parent window is blocked, not the whole application.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(heading(termsHaveChanged));
    // The width is fixed; the height is derived from the contents once they are all added.
    setFixedWidth(kWidth);
    useLightAppearance(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto *header = new QVBoxLayout();
    header->setSpacing(4);
    QLabel *title = makeTextLabel(heading(termsHaveChanged), this, 1.35, QFont::DemiBold);
    title->setObjectName(QStringLiteral("termsHeading"));
    // Marked as a heading for assistive technology, since the title here is a plain text label
    // scaled by 1.35.
    markAccessibleHeading(title);
    header->addWidget(title);
    QLabel *subtitle = makeSecondaryTextLabel(subheading(termsHaveChanged), this);
    subtitle->setObjectName(QStringLiteral("termsSubheading"));
    header->addWidget(subtitle);
    layout->addLayout(header);

    layout->addWidget(new TermsSummaryView(this));
    layout->addWidget(new TermsConsentFootnote(
        termsURL,
        [this](const QUrl &url) {
            // openURL is read at each click, so the default set just below, or any opener a caller
            // assigns after construction, is the one used. An empty openURL does nothing.
            if (openURL) {
                openURL(url);
            }
        },
        this));
    // The default opener is set after the footnote exists; it is a public member that callers may
    // overwrite once the constructor returns.
    openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };

    layout->addStretch(1);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("termsCancelButton"));
    // Cancel never takes the default role on focus, so Agree stays the default button.
    cancel->setAutoDefault(false);
    makeBordered(cancel);
    auto *agree = new QPushButton(QStringLiteral("Agree"), this);
    agree->setObjectName(QStringLiteral("termsAgreeButton"));
    agree->setAccessibleName(QStringLiteral("Agree"));
    agree->setAccessibleDescription(QStringLiteral("Agrees to the terms and signs in to your glucose account"));
    agree->setDefault(true);
    makeProminent(agree);
    startFocusOn(this, agree);
    buttons->addWidget(cancel);
    buttons->addWidget(agree);
    layout->addLayout(buttons);

    // As tall as its wrapped texts need at its width.
    const int height = layout->totalHeightForWidth(width());
    // A non-positive result leaves the size Qt already chose. Otherwise the sheet keeps its fixed
    // width and takes the height the wrapped texts need at that width.
    if (height > 0) {
        resize(width(), height);
    }

    // Cancel goes through reject(), the path Escape also takes in a QDialog, so both reach
    // onCancel_.
    connect(cancel, &QPushButton::clicked, this, &TermsAgreementSheet::reject);
    // Agree only calls onAgree_; the sheet is neither accepted nor closed here.
    connect(agree, &QPushButton::clicked, this, [this] {
        if (onAgree_) {
            onAgree_();
        }
    });
}

// Overrides QDialog::reject without calling the base version. Only onCancel_ runs and the dialog
// stays open, so closing it is up to whoever handles the cancellation.
void TermsAgreementSheet::reject()
{
    if (onCancel_) {
        onCancel_();
    }
}

} // namespace quillby
