#include "providers/ReplyServiceTime.h"

#include "providers/LibreLinkUpDates.h"

#include <cmath>

namespace quillby {

std::optional<ServiceTime> replyServiceTime(const HttpReply &reply, const Clock &clock)
{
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

} // namespace quillby
