#pragma once

#include "core/WallClockChangeMonitoring.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

namespace quillby::test {

// The kernel's notice of a wall-clock change, given when the test says so.
class FakeWallClockChanges final : public WallClockChangeMonitoring {
public:
    void observeWallClockChanges(QObject *context, std::function<void()> handler) override
    {
        observers_.emplace_back(QPointer<QObject>(context), std::move(handler));
    }

    void notify()
    {
        for (const auto &[context, handler] : observers_) {
            if (context) {
                handler();
            }
        }
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> observers_;
};

} // namespace quillby::test
