#pragma once

#include "core/Clock.h"
#include "core/ServiceClock.h"
#include "providers/HttpExchange.h"

#include <optional>

namespace quillby {

// The service's time as a reply gives it in its Date header, with the moment (now, on the
// monotonic clock) the reply arrived; none without a Date header that reads as an HTTP date.
std::optional<ServiceTime> replyServiceTime(const HttpReply &reply, const Clock &clock);

// The wait a reply's Retry-After asks for, in seconds: its number, or the time from the reply's
// own Date to the date it names (from now on `clock` when the reply has no readable Date), so
// that a computer clock that is off neither stretches nor cuts the wait. None without a readable
// Retry-After; the value is not bounded here.
std::optional<double> replyRetryAfter(const HttpReply &reply, const Clock &clock);

} // namespace quillby
