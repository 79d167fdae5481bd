/*
 * Asks a running instance to reopen by running a private QEventLoop until one outcome is set. Each
 * channel is a ChannelState holding its own socket, redial timer and fallback timer. The first
 * channel starts at once. A later channel starts when its fallback timer fires, or when an earlier
 * channel is given up, because startNext picks the first channel not yet started. Socket signals
 * and timers drive shared lambdas that act only while no outcome is set; finish keeps the first
 * outcome and quits the loop. On the way out, every socket is disconnected from the loop and
 * aborted.
 */
#include "platform/ReopenRequest.h"

#include <QByteArray>
#include <QEventLoop>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace quillby {

namespace {

const QByteArray kReopenMessage = QByteArrayLiteral("reopen\n");
const QByteArray kAnswer = QByteArrayLiteral("ok");
// An answer is one short line.
constexpr qsizetype kMaxAnswerBytes = 64;
// The pause between redials of a channel whose listener is absent or busy.
constexpr int kRedialMs = 50;

using Clock = std::chrono::steady_clock;

// QTimer and QLocalSocket cannot be moved, so states live behind unique_ptr and keep fixed
// addresses for the connections made below.
struct ChannelState {
    std::function<Dial(QLocalSocket &)> dial;
    QLocalSocket socket;
    QTimer redial;
    QTimer fallback;
    QByteArray received;
    // Never reset, so each channel is started at most once; givenUp is final, and every lambda
    // skips a given-up channel.
    bool started = false;
    bool givenUp = false;
    Clock::time_point listenedAt;   // when it started, or was last connected
};

} // namespace

ReopenAnswer askToReopen(const std::vector<ReopenChannel> &channels, std::chrono::milliseconds answerTimeout,
                         std::chrono::milliseconds listenerWait, const std::function<bool()> &holderGone)
{
    QEventLoop loop;
    std::optional<ReopenAnswer> outcome;   // set once; a quit before the loop runs would be lost
    const auto finish = [&](ReopenAnswer answer) {
        if (!outcome) {
            outcome = answer;
            loop.quit();
        }
    };
    std::vector<std::unique_ptr<ChannelState>> states;
    for (const ReopenChannel &channel : channels) {
        auto state = std::make_unique<ChannelState>();
        state->dial = channel.dial;
        state->redial.setSingleShot(true);
        state->fallback.setSingleShot(true);
        states.push_back(std::move(state));
    }

    // Declared before its body so that startNext can call it; it is assigned below before any
    // dialling happens.
    std::function<void(ChannelState &)> start;
    const auto startNext = [&] {
        const auto next = std::find_if(states.begin(), states.end(), [](const auto &s) { return !s->started; });
        if (next != states.end()) {
            start(**next);
        }
    };
    const auto giveUp = [&](ChannelState &channel) {
        channel.givenUp = true;
        channel.socket.abort();
        startNext();
        if (std::all_of(states.begin(), states.end(), [](const auto &s) { return s->givenUp; })) {
            finish(ReopenAnswer::nobodyListens);
        }
    };
    // Not connected (yet), or closed without an answer: dial again while a listener may come.
    const auto notConnected = [&](ChannelState &channel) {
        if (outcome || channel.givenUp) {
            return;
        }
        channel.received.clear();
        channel.socket.abort();
        // When the holder has ended, there is no point in waiting for its listener any longer.
        if (holderGone && holderGone()) {
            finish(ReopenAnswer::holderGone);
            return;
        }
        // The wait counts from the start or from the last connect, so a busy listener that accepts
        // and then closes keeps the channel alive: with listenerWait 1000 ms and a connect at 900
        // ms, redials go on until 1900 ms.
        if (Clock::now() - channel.listenedAt >= listenerWait) {
            giveUp(channel);
            return;
        }
        channel.redial.start(kRedialMs);
    };
    const auto connected = [&](ChannelState &channel) {
        // Reset so that the listener wait counts from this connection.
        channel.listenedAt = Clock::now();
        channel.socket.write(kReopenMessage);
    };
    const auto dial = [&](ChannelState &channel) {
        if (outcome || channel.givenUp) {
            return;
        }
        // made and notMade are known at once; started waits for the socket's connected or
        // errorOccurred signal.
        switch (channel.dial(channel.socket)) {
        case Dial::started:
            break;
        case Dial::made:
            connected(channel);
            break;
        case Dial::notMade:
            notConnected(channel);
            break;
        case Dial::refused:
            giveUp(channel);
            break;
        }
    };
    start = [&](ChannelState &channel) {
        if (channel.started || outcome) {
            return;
        }
        channel.started = true;
        // Stopped so that a channel started early by giveUp is not started again when its fallback
        // fires.
        channel.fallback.stop();
        channel.listenedAt = Clock::now();
        dial(channel);
    };

    for (std::size_t i = 0; i < states.size(); ++i) {
        ChannelState &channel = *states[i];
        QObject::connect(&channel.redial, &QTimer::timeout, &loop, [&dial, &channel] { dial(channel); });
        QObject::connect(&channel.fallback, &QTimer::timeout, &loop, [&start, &channel] { start(channel); });
        QObject::connect(&channel.socket, &QLocalSocket::connected, &loop, [&connected, &channel] { connected(channel); });
        QObject::connect(&channel.socket, &QLocalSocket::readyRead, &loop, [&, state = &channel] {
            // Takes only what fits in kMaxAnswerBytes + 1 in total: with 60 bytes received, at
            // most 5 more are read, so an endless stream cannot grow the buffer.
            state->received += state->socket.read(kMaxAnswerBytes + 1 - state->received.size());
            const qsizetype newline = state->received.indexOf('\n');
            // Waits for more bytes while there is no newline and at most 64 bytes are in; 65 bytes
            // without a newline cannot be an answer.
            if (newline < 0 && state->received.size() <= kMaxAnswerBytes) {
                return;
            }
            if (newline >= 0 && state->received.left(newline).trimmed() == kAnswer) {
                finish(ReopenAnswer::answered);
            } else if (!outcome) {
                giveUp(*state);   // not an answer of ours
            }
        });
        QObject::connect(&channel.socket, &QLocalSocket::errorOccurred, &loop,
                         [&notConnected, &channel](QLocalSocket::LocalSocketError error) {
                             // A peer that writes its answer and then closes may raise
                             // PeerClosedError before readyRead is handled; those bytes are left
                             // for readyRead.
                             if (error == QLocalSocket::PeerClosedError && channel.socket.bytesAvailable() > 0) {
                                 return;   // the answer is still to be read
                             }
                             notConnected(channel);
                         });
        if (i > 0) {
            // The first channel is started directly below; each later one waits for its own delay,
            // with a negative delay clamped to 0.
            channel.fallback.start(std::max<std::chrono::milliseconds>(channels[i].fallbackAfter, std::chrono::milliseconds(0)));
        }
    }
    QTimer expiry;
    expiry.setSingleShot(true);
    QObject::connect(&expiry, &QTimer::timeout, &loop, [&] { finish(ReopenAnswer::noAnswer); });
    // One expiry covers all channels together.
    expiry.start(answerTimeout);

    if (states.empty()) {
        finish(ReopenAnswer::nobodyListens);
    } else {
        start(*states.front());
    }
    // With no channels, or when the first dial settles everything synchronously, outcome is
    // already set and the loop is never run.
    if (!outcome) {
        loop.exec();
    }
    // The states are destroyed before the loop and the lambdas' captures, so their sockets are cut
    // from the loop and aborted first, and no late signal reaches a lambda that refers to
    // destroyed locals.
    for (auto &state : states) {
        QObject::disconnect(&state->socket, nullptr, &loop, nullptr);
        state->redial.stop();
        state->fallback.stop();
        state->socket.abort();
    }
    // Always set here: the loop quits only through finish.
    return *outcome;
}

} // namespace quillby
