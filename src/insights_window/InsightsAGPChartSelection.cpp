#include "insights_window/InsightsAGPChart.h"

#include "platform/Announcer.h"
#include "widgets/AccessibilityMarks.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

// Which quarter hour of the profile chart is hovered and which is selected, by pointer and by
// keyboard, and what follows when the active one moves.

namespace quillby {

void InsightsAGPChart::updateHover(std::optional<QPointF> location)
{
    setHovered(location ? minuteAt(*location) : std::nullopt);
}

void InsightsAGPChart::toggleSelection(QPointF location)
{
    const auto minute = minuteAt(location);
    setSelected(minute == selectedMinute_ ? std::nullopt : minute);
}

void InsightsAGPChart::setHovered(std::optional<int> minute)
{
    if (minute != hoveredMinute_) {
        hoveredMinute_ = minute;
        activeBinMoved(false);
    }
}

void InsightsAGPChart::setSelected(std::optional<int> minute)
{
    if (minute != selectedMinute_) {
        selectedMinute_ = minute;
        activeBinMoved(true);
    }
}

void InsightsAGPChart::activeBinMoved(bool speak)
{
    updateAccessibleDescription(this, activeBinDescription());
    // A description change reaches Orca as an object, which it does not speak: the quarter hour
    // chosen by keyboard or click is told through the announcer as well (the chosen one, also
    // while the pointer rests on another).
    if (speak && announcer_ && selectedMinute_) {
        const auto chosen = std::find_if(profile_.bins.begin(), profile_.bins.end(),
                                         [&](const InsightsAGPBin &bin) { return bin.startMinute == *selectedMinute_; });
        if (chosen != profile_.bins.end()) {
            announcer_->announce(binDescription(*chosen));
        }
    }
    update();
    emit activeBinChanged();
}

std::optional<InsightsAGPBin> InsightsAGPChart::activeBin() const
{
    const auto minute = hoveredMinute_ ? hoveredMinute_ : selectedMinute_;
    if (!minute) {
        return std::nullopt;
    }
    const auto found = std::find_if(profile_.bins.begin(), profile_.bins.end(),
                                    [&](const InsightsAGPBin &bin) { return bin.startMinute == *minute; });
    if (found == profile_.bins.end()) {
        return std::nullopt;
    }
    return *found;
}

void InsightsAGPChart::mouseMoveEvent(QMouseEvent *event)
{
    updateHover(event->position());
    QWidget::mouseMoveEvent(event);
}

void InsightsAGPChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        toggleSelection(event->position());
    }
    QWidget::mousePressEvent(event);
}

void InsightsAGPChart::leaveEvent(QEvent *event)
{
    updateHover(std::nullopt);
    QWidget::leaveEvent(event);
}

void InsightsAGPChart::keyPressEvent(QKeyEvent *event)
{
    // Keyboard selection: arrows move the selected quarter hour, Home and End jump to the ends
    // of the day, Escape clears it.
    const int current = selectedMinute_.value_or(-1);
    switch (event->key()) {
    case Qt::Key_Right:
        setSelected(current < 0 ? 0 : std::min(current + 15, 1425));
        break;
    case Qt::Key_Left:
        setSelected(current < 0 ? 1425 : std::max(current - 15, 0));
        break;
    case Qt::Key_Home:
        setSelected(0);
        break;
    case Qt::Key_End:
        setSelected(1425);
        break;
    case Qt::Key_Escape:
        if (!selectedMinute_) {
            QWidget::keyPressEvent(event);
            return;
        }
        setSelected(std::nullopt);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace quillby
