#pragma once

#include "core/Clock.h"
#include "core/Date.h"

#include <memory>
#include <optional>

namespace quillby {

// What a glucose service said its time was (the HTTP Date of a reply) and when that reply
// arrived, on the monotonic clock.
struct ServiceTime {
    Date date = 0;
    double monotonicAt = 0;
    bool operator==(const ServiceTime &) const = default;
};

// The clock that readings are judged on. This computer's clock may be simply wrong (not yet set
// at boot, a hardware clock kept in local time), while a reading's date is the service's: so its
// age, freshness and alert eligibility are judged on the service's own time, as its last reply
// gave it, carried forward on the monotonic clock. Until a reply gave one (or after forget()) it
// is this computer's clock. Plans made on it (the next poll, a snooze) are real moments only
// while it is kept: a change of its time is a step like a wall-clock step.
class ServiceClock final : public Clock {
public:
    // A reply's Date within this much of the time carried forward is taken as agreeing with it:
    // the header has whole seconds and is written before the reply travels, so taking every one
    // would move the clock back and forth by a second or two.
    static constexpr TimeInterval kAgreement = 5;
    // A time before 2020 is no glucose service's (a server or proxy whose clock was never set).
    static constexpr Date kEarliestServiceTime = 1'577'836'800;

    explicit ServiceClock(std::shared_ptr<Clock> computer) : computer_(std::move(computer)) {}

    Date now() const override;
    double monotonicNow() const override { return computer_->monotonicNow(); }

    // Takes the service's time from a reply unless it agrees with the time carried forward (or
    // is no usable time). True when the clock's time changed.
    bool setServiceTime(ServiceTime time);
    // Back to this computer's clock (polling stopped, or started for another account).
    void forget() { serviceTime_.reset(); }
    bool knowsServiceTime() const { return serviceTime_.has_value(); }

    // This computer's clock minus the service's time (negative: this computer is behind);
    // none while the service's time is not known.
    std::optional<TimeInterval> computerClockOffset() const;
    const std::shared_ptr<Clock> &computerClock() const { return computer_; }

private:
    std::shared_ptr<Clock> computer_;
    std::optional<ServiceTime> serviceTime_;
};

} // namespace quillby
