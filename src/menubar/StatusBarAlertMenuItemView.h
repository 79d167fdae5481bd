#pragma once

#include "menubar/StatusBarSymbols.h"
#include "polling/ErrorInfo.h"

#include <QWidget>

class QLabel;

namespace quillby {

// The error or warning row of the status item's popup: a title with a warning symbol, the
// message, the remedy and the retry time, each on its own line. It is read out as one text.
class StatusBarAlertMenuItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;

    StatusBarAlertMenuItemView(const ErrorInfo &errorInfo, const QString &retryText,
                               StatusBarSymbol symbol = StatusBarSymbol::warningTriangle, QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // Shows another error or warning in the same row: only what differs changes.
    void setAlert(const ErrorInfo &errorInfo, const QString &retryText);

private:
    QWidget *makeIconRow(StatusBarSymbol symbol, const QFont &font, const QColor &color, QLabel **text);
    static QLabel *makeLabel(const QFont &font, const QColor &color, int width);

    QLabel *title_ = nullptr;
    QLabel *message_ = nullptr;
    QWidget *remedyRow_ = nullptr;
    QLabel *remedy_ = nullptr;
    QWidget *retryRow_ = nullptr;
    QLabel *retry_ = nullptr;
};

} // namespace quillby
