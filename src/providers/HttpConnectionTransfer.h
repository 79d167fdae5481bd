#pragma once

#include "providers/HttpExchange.h"

#include <QNetworkProxy>

namespace quillby {

// One request on a connection of its own (plain TCP for a loopback http URL, TLS with the
// request's TLS settings and the peer verified for https), read with HttpReplyReader: the body of
// every status, 401 and 407 included, stops at the bound. The request goes out once; when its
// connection closes before any byte of the reply, once more on a new connection, never a third
// time. Time-out, cancellation and errors as sendHttpRequest describes.
QCoro::Task<HttpReply> sendOnOwnConnection(QNetworkRequest request, QByteArray method, QByteArray body,
                                           QNetworkProxy proxy, std::chrono::milliseconds timeout,
                                           std::stop_token stop, qint64 maximumBodyBytes);

} // namespace quillby
