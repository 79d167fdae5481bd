/*
 * Gives the service's time, carried forward on the monotonic clock, once a usable reply time is
 * stored, and the computer's wall clock before that. A later reply replaces the stored time only
 * when it differs by more than kAgreement.
 */
#include "core/ServiceClock.h"

#include <cmath>

namespace quillby {

Date ServiceClock::now() const
{
    if (serviceTime_) {
        return serviceTime_->date + (computer_->monotonicNow() - serviceTime_->monotonicAt);
    }
    return computer_->now();
}

bool ServiceClock::setServiceTime(ServiceTime time)
{
    if (!std::isfinite(time.date) || !std::isfinite(time.monotonicAt) || time.date < kEarliestServiceTime) {
        return false;
    }
    if (serviceTime_) {
        const Date carried = now();
        // Both times are brought to the present before comparing. Example: a reply dated 100 that
        // arrived 2 monotonic seconds ago counts as 102.
        const Date told = time.date + (computer_->monotonicNow() - time.monotonicAt);
        if (std::fabs(told - carried) <= kAgreement) {
            return false;
        }
    }
    serviceTime_ = time;
    return true;
}

std::optional<TimeInterval> ServiceClock::computerClockOffset() const
{
    if (!serviceTime_) {
        return std::nullopt;
    }
    return computer_->now() - now();
}

} // namespace quillby
