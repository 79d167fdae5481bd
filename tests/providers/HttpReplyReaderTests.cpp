/*
 * Tests HttpReplyReader, a parser that takes a reply's bytes in any slicing through feed() and the
 * end of the connection through connectionEnded(). It reports a State: reading, complete,
 * overBound, malformed or cutShort. The read() helper drives one reader per call. It feeds slices
 * until the state leaves reading, calls connectionEnded() only if the reader is still reading and
 * a close was asked for, then copies the status, body and headers into an Outcome. The tests run
 * every framing whole, byte by byte and in 7-byte pieces, then check the body bound, refused
 * replies and replies ended early.
 */
#include "providers/HttpReplyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillby;
using State = HttpReplyReader::State;

namespace {

struct Outcome {
    State state;
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Feeds the reply in pieces of `piece` bytes (0: at once), then ends the connection if asked.
Outcome read(const std::string &wire, qint64 bound = 1024, std::size_t piece = 0, bool thenClose = true,
             bool noBody = false)
{
    HttpReplyReader reader(bound, noBody);
    State state = State::reading;
    // A piece of 0 means one slice holding the whole reply. The max with 1 keeps the step above
    // zero so the loop always advances. For example, a 10-byte reply with piece 7 goes in as 7
    // bytes, then 3.
    const std::size_t step = piece == 0 ? std::max<std::size_t>(wire.size(), 1) : piece;
    // Feeding stops at the first state other than reading, so bytes after a finished reply are
    // never fed.
    for (std::size_t at = 0; at < wire.size() && state == State::reading; at += step) {
        // The last slice is cut to what remains, so no slice reaches past the end of the reply.
        state = reader.feed(QByteArrayView(wire).sliced(static_cast<qsizetype>(at),
                                                        static_cast<qsizetype>(std::min(step, wire.size() - at))));
    }
    if (state == State::reading && thenClose) {
        state = reader.connectionEnded();
    }
    // Status and body are read whatever the state, so over-bound and refused outcomes can be
    // checked too.
    Outcome outcome{state, 0, {}, {}};
    outcome.status = reader.status();
    outcome.body = reader.takeBody().toStdString();
    for (const auto &[name, value] : reader.headers()) {
        outcome.headers.emplace_back(name.toStdString(), value.toStdString());
    }
    return outcome;
}

TEST(HttpReplyReader, ReadsEachFramingWhicheverWayTheBytesArrive)
{
    struct Row {
        const char *name;
        std::string wire;
        int status;
        std::string body;
        bool needsClose;   // the body runs to the close of the connection
    };
    // In the chunked row, size 3 with an extension carries "abc", hex A carries ten digits, and
    // the size-0 chunk with its trailer ends the body, for 13 bytes. The 204 reply ends at its
    // headers whatever length it declares.
    const std::vector<Row> rows = {
        {"declared length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", false},
        {"chunked, extensions and a trailer",
         "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\nA\r\n0123456789\r\n0\r\n"
         "Trailer-Field: x\r\n\r\n",
         401, "abc0123456789", false},
        {"to the close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close", 200, "until close", true},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok", false},
        {"interim replies first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                                  "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
         200, "x", false},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", 204, "", false},
        {"agreeing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok", 200, "ok", false},
        {"chunked wins over a length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       "2\r\nok\r\n0\r\n\r\n",
         200, "ok", false},
    };
    for (const Row &row : rows) {
        for (const std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            // Without the close, a body that needs it is still being read.
            const Outcome open = read(row.wire, 1024, piece, false);
            // Rows framed by a length or a last chunk finish on their bytes alone; only the row
            // read to the close keeps waiting.
            EXPECT_EQ(open.state, row.needsClose ? State::reading : State::complete);
            const Outcome outcome = read(row.wire, 1024, piece, true);
            // After the close, the to-the-close body is every byte that followed the headers.
            EXPECT_EQ(outcome.state, State::complete);
            EXPECT_EQ(outcome.status, row.status);
            EXPECT_EQ(outcome.body, row.body);
        }
    }
    // Headers keep their order and case; a folded value is one value; bytes after the reply are
    // not part of it.
    const Outcome folded = read("HTTP/1.1 200 OK\r\nX-One: a\r\n  b\r\ndate: Sun, 13 Dec 2026 10:00:00 GMT\r\n"
                                "Content-Length: 2\r\n\r\nokEXTRA");
    // The five bytes after the declared two are not taken into the body.
    EXPECT_EQ(folded.body, "ok");
    // There are three headers: X-One, date and Content-Length. The folded line is joined to X-One
    // by a single space.
    ASSERT_EQ(folded.headers.size(), 3u);
    EXPECT_EQ(folded.headers[0], (std::pair<std::string, std::string>{"X-One", "a b"}));
    EXPECT_EQ(folded.headers[1].first, "date");
    // A HEAD reply has headers only, whatever length they declare.
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", 1024, 0, false, true).state, State::complete);
}

TEST(HttpReplyReader, StopsAtTheBoundForEveryStatus)
{
    struct Row {
        const char *name;
        std::string wire;
        State state;
    };
    const std::string atBound(16, 'b');
    const std::vector<Row> rows = {
        {"declared, at the bound", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 16\r\n\r\n" + atBound, State::complete},
        {"declared over: nothing of the body is waited for", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 17\r\n\r\n",
         State::overBound},
        {"a chunk over: stopped at its size line", "HTTP/1.1 407 Proxy\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n",
         State::overBound},
        {"chunks adding up over", "HTTP/1.1 500 Error\r\nTransfer-Encoding: chunked\r\n\r\n8\r\naaaaaaaa\r\n9\r\n",
         State::overBound},
        {"to the close, over", "HTTP/1.1 503 Busy\r\n\r\n" + atBound + "x", State::overBound},
        {"a success over", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", State::overBound},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The bound is 16 and there is no close, so each over-bound row must be caught from fed
        // bytes alone: a declared 17, a chunk size of hex 11 (17), chunks of 8 and 9 (17), or 17
        // bytes read to the close.
        const Outcome outcome = read(row.wire, 16, 0, false);
        EXPECT_EQ(outcome.state, row.state);
        if (row.state == State::overBound) {
            // Once over the bound the body is dropped, though the status line has already been
            // read.
            EXPECT_TRUE(outcome.body.empty());
            EXPECT_GE(outcome.status, 200);
        }
    }
}

TEST(HttpReplyReader, RefusesWhatIsNotAnHttpReplyAndTellsACutShortOne)
{
    struct Row {
        const char *name;
        std::string wire;
        State state;
    };
    // The header block has a limit of its own, below 70 KiB and separate from the 1024-byte body
    // bound. Interim replies count toward that limit, so an endless run of 100 Continue is
    // refused. The rows that end early become cutShort because read() closes the connection by
    // default.
    const std::vector<Row> rows = {
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", State::malformed},
        {"no status code", "HTTP/1.1 OK\r\n\r\n", State::malformed},
        {"a status below 100", "HTTP/1.1 099 Odd\r\n\r\n", State::malformed},
        {"a header without a colon", "HTTP/1.1 200 OK\r\nBroken header\r\n\r\n", State::malformed},
        {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok", State::malformed},
        {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", State::malformed},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\n", State::malformed},
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", State::malformed},
        {"a chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", State::malformed},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", State::malformed},
        {"headers over their bound", "HTTP/1.1 200 OK\r\nX: " + std::string(70 * 1024, 'h') + "\r\n\r\n", State::malformed},
        {"endless interim replies", [] {
             std::string wire;
             while (wire.size() < 70 * 1024) {
                 wire += "HTTP/1.1 100 Continue\r\n\r\n";
             }
             return wire;
         }(),
         State::malformed},
        {"part of the status line", "HTTP/1.1 20", State::cutShort},
        {"part of the declared body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", State::cutShort},
        {"a chunked body without its last chunk", "HTTP/1.1 401 No\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n",
         State::cutShort},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read(row.wire).state, row.state);
    }
    // Built with only a bound and never fed, the reader has seen no byte, and an end of connection
    // then counts as cut short.
    HttpReplyReader untouched(1024);
    EXPECT_FALSE(untouched.sawAnyByte());
    EXPECT_EQ(untouched.connectionEnded(), State::cutShort);
}

} // namespace
