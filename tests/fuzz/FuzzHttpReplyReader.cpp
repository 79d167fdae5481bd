// Fuzzes the HTTP reply reader with its laws. The first byte chooses the bound (its low four
// bits, times 64 bytes) and the size of the pieces the rest arrives in (its high four bits, plus
// one); the rest is what the connection delivers before it ends. However the bytes are cut, the
// reader ends in the same state with the same reply; a body it keeps is within the bound; a reply
// it drops keeps no body.

#include "FuzzSupport.h"

#include "providers/HttpReplyReader.h"

using namespace quillby;
using State = HttpReplyReader::State;

namespace {

struct Read {
    State state;
    int status;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

Read readAll(QByteArrayView wire, qint64 bound, qsizetype piece)
{
    HttpReplyReader reader(bound);
    for (qsizetype at = 0; at < wire.size(); at += piece) {
        reader.feed(wire.sliced(at, std::min(piece, wire.size() - at)));
    }
    const State state = reader.connectionEnded();
    FUZZ_CHECK(reader.connectionEnded() == state);
    FUZZ_CHECK(reader.feed("more") == state);
    FUZZ_CHECK(reader.sawAnyByte() == !wire.isEmpty());
    return {state, reader.status(), reader.headers(), reader.takeBody()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const qint64 bound = (data[0] & 0x0f) * 64;
    const qsizetype piece = (data[0] >> 4) + 1;
    const QByteArrayView wire(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));

    const Read whole = readAll(wire, bound, std::max<qsizetype>(wire.size(), 1));
    const Read pieces = readAll(wire, bound, piece);
    FUZZ_CHECK(whole.state == pieces.state);
    FUZZ_CHECK(whole.state != State::reading);
    FUZZ_CHECK(whole.body.size() <= bound);
    if (whole.state != State::complete) {
        FUZZ_CHECK(whole.body.isEmpty());
    }
    if (whole.state == State::complete || whole.state == State::overBound) {
        FUZZ_CHECK(whole.status >= 200 && whole.status <= 999);
        FUZZ_CHECK(whole.status == pieces.status);
        FUZZ_CHECK(whole.headers == pieces.headers);
        FUZZ_CHECK(whole.body == pieces.body);
    }
    return 0;
}
