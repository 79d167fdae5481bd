/*
 * Parses one HTTP/1.1 reply as its bytes arrive. feed appends to a buffer and step drives a loop
 * over Part (header, body, chunkSize, chunkData, chunkEnd, trailer, done) until it needs more
 * bytes or reaches a final State. readHeaderBlock reads the status line and headers within one
 * header budget and drops interim 1xx replies. startBody then picks the framing from
 * Transfer-Encoding, Content-Length or the connection's close. Every body byte passes appendBody's
 * bound, and finish settles the state, clearing the buffer and, for any outcome but complete, the
 * body.
 */
#include "providers/HttpReplyReader.h"

#include <algorithm>

namespace quillby {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A header value as a non-negative decimal number (at most 18 digits); -1 when it is not one.
qint64 decimalValue(QByteArrayView text)
{
    // The 18-digit cap keeps value * 10 below the qint64 maximum, so no overflow check is needed:
    // "0042" gives 42, while "4 2", "+5" or "" give -1.
    if (text.isEmpty() || text.size() > 18) {
        return -1;
    }
    qint64 value = 0;
    for (char c : text) {
        if (!isDigit(c)) {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// A chunk size: hexadecimal digits, then optional extensions after ';'. -1 when not valid.
qint64 chunkSizeValue(QByteArrayView line)
{
    const qsizetype extension = line.indexOf(';');
    const QByteArray digits = line.first(extension < 0 ? line.size() : extension).toByteArray().trimmed();
    // Fifteen hex digits are at most 60 bits, so value * 16 cannot overflow: "1A;x=y" gives 26,
    // while "0x1A" or an empty size gives -1.
    if (digits.isEmpty() || digits.size() > 15) {
        return -1;
    }
    qint64 value = 0;
    for (char c : digits) {
        int digit = 0;
        if (isDigit(c)) {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

HttpReplyReader::HttpReplyReader(qint64 maximumBodyBytes, bool noBody)
    : maximumBodyBytes_(maximumBodyBytes), noBody_(noBody)
{
}

HttpReplyReader::State HttpReplyReader::feed(QByteArrayView bytes)
{
    // Once a final state is reached, bytes are ignored, which is how anything after the reply's
    // end is dropped; an empty feed is not counted as a byte seen.
    if (state_ != State::reading || bytes.isEmpty()) {
        return state_;
    }
    sawAnyByte_ = true;
    buffer_.append(bytes);
    step();
    return state_;
}

HttpReplyReader::State HttpReplyReader::connectionEnded()
{
    if (state_ != State::reading) {
        return state_;
    }
    // Only a body framed by the close is finished by it; a close during the headers, a
    // length-framed body or the chunks means bytes are missing.
    if (part_ == Part::body && framing_ == Framing::untilClose) {
        finish(State::complete);
    } else {
        finish(State::cutShort);
    }
    return state_;
}

void HttpReplyReader::fail(std::string problem)
{
    problem_ = std::move(problem);
    finish(State::malformed);
}

void HttpReplyReader::finish(State state)
{
    state_ = state;
    buffer_.clear();
    // Only complete keeps body_ for takeBody, so an overBound, malformed or cut-short reply never
    // hands out a partial body.
    if (state != State::complete) {
        body_.clear();
    }
}

void HttpReplyReader::step()
{
    while (state_ == State::reading) {
        switch (part_) {
        case Part::header:
            if (!readHeaderBlock()) {
                return;
            }
            break;
        case Part::body: {
            if (buffer_.isEmpty()) {
                return;
            }
            qsizetype take = buffer_.size();
            // With a declared length, only what remains is taken: length 10 with 25 bytes buffered
            // takes 10, and the other 15 are never read; untilClose takes all.
            if (framing_ == Framing::length) {
                take = static_cast<qsizetype>(std::min<qint64>(remaining_, take));
            }
            if (!appendBody(QByteArrayView(buffer_).first(take))) {
                return;
            }
            buffer_.remove(0, take);
            if (framing_ == Framing::length) {
                remaining_ -= take;
                if (remaining_ == 0) {
                    part_ = Part::done;
                }
            }
            break;
        }
        case Part::chunkSize:
            if (!readChunkSize()) {
                return;
            }
            break;
        case Part::chunkData: {
            if (buffer_.isEmpty()) {
                return;
            }
            const auto take = static_cast<qsizetype>(std::min<qint64>(remaining_, buffer_.size()));
            if (!appendBody(QByteArrayView(buffer_).first(take))) {
                return;
            }
            buffer_.remove(0, take);
            remaining_ -= take;
            if (remaining_ == 0) {
                part_ = Part::chunkEnd;
            }
            break;
        }
        case Part::chunkEnd: {
            QByteArray line;
            // The CRLF after chunk data: limit 2 still admits "\r\n", and any byte before the
            // newline means the chunk was longer than its size.
            if (!takeLine(line, 2)) {
                return;
            }
            if (!line.isEmpty()) {
                fail("A chunk of the reply does not end where its size says.");
                return;
            }
            part_ = Part::chunkSize;
            break;
        }
        case Part::trailer:
            if (!readTrailer()) {
                return;
            }
            break;
        case Part::done:
            finish(State::complete);
            return;
        }
    }
}

bool HttpReplyReader::takeLine(QByteArray &line, qsizetype limit)
{
    // limit bounds the bytes before the newline; with none yet, a buffer already longer than limit
    // can never give a valid line, so it fails at once instead of growing. With limit 2, "abc"
    // fails.
    const qsizetype end = buffer_.indexOf('\n');
    if (end < 0) {
        if (buffer_.size() > limit) {
            fail("A line of the reply is too long.");
        }
        return false;
    }
    if (end > limit) {
        fail("A line of the reply is too long.");
        return false;
    }
    line = buffer_.left(end);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    buffer_.remove(0, end + 1);
    return true;
}

// Reads lines of the status and header block; true when the block is done (a final reply's
// framing decided, or an interim reply dropped), false when more bytes are needed or it failed.
bool HttpReplyReader::readHeaderBlock()
{
    for (;;) {
        QByteArray line;
        // room shrinks as lines are counted, so interim replies, the final header block and
        // trailers share one budget; each line counts as its length plus 2, even when it ended in
        // a lone LF.
        const qsizetype room = kMaximumHeaderBytes - headerBytes_;
        if (!takeLine(line, room)) {
            // takeLine only fails while reading when the line is too long, here meaning the budget
            // ran out, so its message is replaced.
            if (state_ == State::malformed) {
                problem_ = "The reply's header is too large.";
            }
            return false;
        }
        headerBytes_ += line.size() + 2;
        if (status_ == 0) {
            // "HTTP/1.x NNN reason"
            if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' '
                || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11])
                || (line.size() > 12 && line[12] != ' ')) {
                fail("The reply is not an HTTP reply.");
                return false;
            }
            status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
            // Three digits can still be under 100, as "099".
            if (status_ < 100) {
                fail("The reply is not an HTTP reply.");
                return false;
            }
            continue;
        }
        if (line.isEmpty()) {
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // A value folded onto the next line (an old form still seen): one value.
            if (headers_.isEmpty()) {
                fail("A header line of the reply is not valid.");
                return false;
            }
            headers_.back().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // The name must be non-empty, with no space or tab; "Content-Length : 5" is refused.
        if (colon <= 0 || line.left(colon).contains(' ') || line.left(colon).contains('\t')) {
            fail("A header line of the reply is not valid.");
            return false;
        }
        headers_.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // After a 1xx, status and headers are reset and true is returned, so step reads the next
    // status line; headerBytes_ is kept, so all blocks share the budget.
    if (status_ < 200) {
        if (status_ == 101) {
            fail("The server switched to another protocol.");
            return false;
        }
        // An interim reply (100 Continue, 103 Early Hints): the real one follows.
        status_ = 0;
        headers_.clear();
        return true;
    }
    return startBody();
}

bool HttpReplyReader::startBody()
{
    // HEAD replies, 204 and 304 have no body, whatever their headers declare.
    if (noBody_ || status_ == 204 || status_ == 304) {
        part_ = Part::done;
        return true;
    }
    QByteArray transferCoding;
    bool hasLength = false;
    qint64 length = -1;
    // When Transfer-Encoding appears more than once, the last one wins. Content-Length "10, 10" or
    // two headers of 10 give 10, while "10, 11" fails.
    for (const auto &[name, value] : headers_) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            transferCoding = value;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Repeated lengths (as a list or as several headers) must all agree.
            for (const QByteArray &item : value.split(',')) {
                const qint64 declared = decimalValue(item.trimmed());
                if (declared < 0 || (hasLength && declared != length)) {
                    fail("The reply's length is not valid.");
                    return false;
                }
                hasLength = true;
                length = declared;
            }
        }
    }
    // Transfer-Encoding overrides Content-Length: chunked only when "chunked" is the last coding,
    // so "gzip, chunked" is chunked and "gzip" runs until the close.
    if (!transferCoding.isEmpty()) {
        const QList<QByteArray> codings = transferCoding.split(',');
        if (codings.back().trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
            framing_ = Framing::chunked;
            part_ = Part::chunkSize;
        } else {
            framing_ = Framing::untilClose;
            part_ = Part::body;
        }
        return true;
    }
    if (hasLength) {
        // A declared length over the bound stops the reply before any body byte is read.
        if (length > maximumBodyBytes_) {
            finish(State::overBound);
            return false;
        }
        framing_ = Framing::length;
        remaining_ = length;
        part_ = length == 0 ? Part::done : Part::body;
        return true;
    }
    framing_ = Framing::untilClose;
    part_ = Part::body;
    return true;
}

bool HttpReplyReader::appendBody(QByteArrayView bytes)
{
    // The check is on the whole piece: with a bound of 100 and 90 held, a 20-byte piece stops the
    // reply even though 10 of its bytes would fit.
    if (body_.size() + bytes.size() > maximumBodyBytes_) {
        finish(State::overBound);
        return false;
    }
    body_.append(bytes);
    return true;
}

bool HttpReplyReader::readChunkSize()
{
    QByteArray line;
    // Chunk-size lines, extensions included, may be at most 1024 bytes.
    if (!takeLine(line, 1024)) {
        return false;
    }
    const qint64 size = chunkSizeValue(line);
    if (size < 0) {
        fail("A chunk of the reply is not valid.");
        return false;
    }
    if (size == 0) {
        part_ = Part::trailer;
        return true;
    }
    // A chunk that would take the body over the bound is not read at all.
    if (body_.size() + size > maximumBodyBytes_) {
        finish(State::overBound);
        return false;
    }
    remaining_ = size;
    part_ = Part::chunkData;
    return true;
}

// Trailer lines are counted against the header budget and discarded; only the empty line that ends
// them matters.
bool HttpReplyReader::readTrailer()
{
    for (;;) {
        QByteArray line;
        if (!takeLine(line, kMaximumHeaderBytes - headerBytes_)) {
            if (state_ == State::malformed) {
                problem_ = "The reply's header is too large.";
            }
            return false;
        }
        headerBytes_ += line.size() + 2;
        if (line.isEmpty()) {
            part_ = Part::done;
            return true;
        }
    }
}

} // namespace quillby
