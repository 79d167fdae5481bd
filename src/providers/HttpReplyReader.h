#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <string>

namespace quillby {

// Reads one HTTP/1.1 reply from the bytes of a connection as they arrive: interim (1xx) replies
// skipped, the status line and headers, then the body by its declared length, chunk by chunk, or
// up to the close of the connection. Every status is held to the same bound: once the declared
// length or the bytes received pass it, reading stops (overBound) and the rest is never taken in.
class HttpReplyReader {
public:
    enum class State {
        reading,     // more bytes needed
        complete,    // status, headers and the whole body
        overBound,   // status and headers; the body was over the bound and is dropped
        malformed,   // not an HTTP reply, or one that breaks the format (problem() says how)
        cutShort,    // the connection ended before the reply was whole
    };

    // The most header bytes (interim replies and trailers included) taken before the reply is
    // refused as malformed.
    static constexpr qsizetype kMaximumHeaderBytes = 64 * 1024;

    // `noBody`: the request was a HEAD, whose reply has headers only.
    HttpReplyReader(qint64 maximumBodyBytes, bool noBody = false);

    // Takes the next bytes of the connection. Bytes after the end of the reply are ignored.
    State feed(QByteArrayView bytes);
    // The connection ended: a body that runs to the close is complete, anything else not yet
    // whole is cut short.
    State connectionEnded();

    State state() const { return state_; }
    bool sawAnyByte() const { return sawAnyByte_; }
    // Valid once the headers are read (complete, overBound).
    int status() const { return status_; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return headers_; }
    QByteArray takeBody() { return std::move(body_); }
    const std::string &problem() const { return problem_; }

private:
    enum class Part { header, body, chunkSize, chunkData, chunkEnd, trailer, done };
    enum class Framing { none, length, chunked, untilClose };

    void step();
    bool readHeaderBlock();
    bool startBody();
    bool appendBody(QByteArrayView bytes);
    bool readChunkSize();
    bool readTrailer();
    // The next line of the buffer, without its CR LF (or lone LF); false until a whole line is in.
    bool takeLine(QByteArray &line, qsizetype limit);
    void fail(std::string problem);
    void finish(State state);

    qint64 maximumBodyBytes_;
    bool noBody_;
    State state_ = State::reading;
    Part part_ = Part::header;
    Framing framing_ = Framing::none;
    bool sawAnyByte_ = false;
    QByteArray buffer_;
    qsizetype headerBytes_ = 0;
    int status_ = 0;
    QList<QPair<QByteArray, QByteArray>> headers_;
    qint64 remaining_ = 0;   // of the declared length, or of the current chunk
    QByteArray body_;
    std::string problem_;
};

} // namespace quillby
