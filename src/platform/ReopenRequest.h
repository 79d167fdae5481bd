#pragma once

#include <chrono>
#include <functional>
#include <vector>

class QLocalSocket;

namespace quillby {

// How a request to reopen gets its connection.
enum class Dial {
    started,   // under way: the socket reports when it is connected, or its error
    made,      // connected: the request can be sent
    notMade,   // nobody listens (yet), or its queue is full
    refused,   // the listener is not to be asked
};

// One way to reach the running instance.
struct ReopenChannel {
    std::function<Dial(QLocalSocket &)> dial;
    // Tried once the channels before it have gone this long without an answer, or sooner when
    // they are all given up.
    std::chrono::milliseconds fallbackAfter{0};
};

enum class ReopenAnswer {
    answered,        // "ok": the running instance reopens
    holderGone,      // the lock's holder has ended meanwhile (see askToReopen)
    nobodyListens,   // every channel was given up: nothing listened on it for the listener wait
    noAnswer,        // something listens, but no answer came within the answer time-out
};

// Sends "reopen" over the channels and waits for the "ok" line, at most `answerTimeout` in all.
// A channel that cannot be connected, or whose connection closes without an answer (all of the
// listener's connections busy), is dialled again every 50 ms; one that has had no listener for
// `listenerWait` (a removed or squatted socket, a free name) is given up, and the next channel
// is tried at once. Before each new dial `holderGone` (when given) is asked whether the holder
// of the lock has ended; when it has, the asking stops with holderGone.
// A local event loop runs meanwhile, so an instance in this same process can answer too.
ReopenAnswer askToReopen(const std::vector<ReopenChannel> &channels, std::chrono::milliseconds answerTimeout,
                         std::chrono::milliseconds listenerWait, const std::function<bool()> &holderGone = {});

} // namespace quillby
