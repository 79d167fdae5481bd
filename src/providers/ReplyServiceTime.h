#pragma once

#include "core/Clock.h"
#include "core/ServiceClock.h"
#include "providers/HttpExchange.h"

#include <optional>

namespace quillby {

// The service's time as a reply gives it in its Date header, with the moment (now, on the
// monotonic clock) the reply arrived; none without a Date header that reads as an HTTP date.
std::optional<ServiceTime> replyServiceTime(const HttpReply &reply, const Clock &clock);

} // namespace quillby
