/*
 * Reads the two timing headers of an HTTP reply, Date and Retry-After. replyRetryAfter uses
 * replyServiceTime so that a Retry-After given as a date is measured against the service's own
 * clock.
 */
#include "providers/ReplyServiceTime.h"

#include "providers/LibreLinkUpDates.h"

#include <cmath>

namespace quillby {

std::optional<ServiceTime> replyServiceTime(const HttpReply &reply, const Clock &clock)
{
    // Only a real HTTP reply has headers to read.
    if (!reply.isHttp) {
        return std::nullopt;
    }
    const std::optional<QByteArray> header = reply.header("Date");
    if (!header) {
        return std::nullopt;
    }
    const std::optional<Date> date = librelinkup::parseHTTPDate(header->trimmed().toStdString());
    if (!date || !std::isfinite(*date)) {
        return std::nullopt;
    }
    return ServiceTime{*date, clock.monotonicNow()};
}

std::optional<double> replyRetryAfter(const HttpReply &reply, const Clock &clock)
{
    const std::optional<QByteArray> header = reply.header("Retry-After");
    if (!header) {
        return std::nullopt;
    }
    const std::string text = header->trimmed().toStdString();
    // The number form is tried first, so "120" means 120 seconds; only text that fails as a
    // decimal is read as a date.
    if (const std::optional<double> seconds = librelinkup::parseDecimal(text)) {
        return seconds;
    }
    const std::optional<Date> until = librelinkup::parseHTTPDate(text);
    if (!until) {
        return std::nullopt;
    }
    const std::optional<ServiceTime> replied = replyServiceTime(reply, clock);
    // A Retry-After date 90 s after the reply's Date yields 90, whatever the local clock reads. A
    // past date yields a negative wait, which retryAfterDelay raises to 60.
    return *until - (replied ? replied->date : clock.now());
}

} // namespace quillby
