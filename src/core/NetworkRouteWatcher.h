#pragma once

#include <QObject>

#include <cstddef>
#include <functional>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace quillby {

// Watches the kernel's routing table over an rtnetlink socket, for systems where no network
// manager reports the network's state (Qt's glib backend then reports nothing when a link goes
// down or comes back). The network has a usable route while some table other than the local one
// holds a default route (IPv4 or IPv6) of the unicast kind whose link is not down. Each link,
// address or route message makes it list the routes again (one listing at a time, one more after
// it when messages came meanwhile), so the answer always comes from a complete listing.
// When the socket overflows (messages, possibly of the listing, were lost), it starts over on a
// new socket with a new listing; a listing that has not ended after kListingTimeout is given up
// the same way. Lives on the main thread; reading the socket never blocks.
class NetworkRouteWatcher final : public QObject {
    Q_OBJECT
public:
    // A NETLINK_ROUTE socket subscribed to link, IPv4 and IPv6 address and route messages.
    explicit NetworkRouteWatcher(QObject *parent = nullptr);
    // Reads netlink messages from `socket` (taken over; closed with this object) and writes its
    // listing requests to it: tests hand in one end of a socket pair.
    explicit NetworkRouteWatcher(int socket, QObject *parent = nullptr);
    // Opens its sockets with `openSocket` (a new one after an overflow or a listing time-out).
    explicit NetworkRouteWatcher(std::function<int()> openSocket, QObject *parent = nullptr);
    // A non-blocking recv(2) on the socket; tests hand in one that fails as an overflowed socket does.
    using Receive = std::function<ssize_t(int socket, void *buffer, std::size_t size)>;
    NetworkRouteWatcher(std::function<int()> openSocket, Receive receive, QObject *parent = nullptr);
    ~NetworkRouteWatcher() override;

    static constexpr int kListingTimeout = 5000;   // milliseconds

    // False when the socket could not be opened: nothing will be reported.
    bool isAvailable() const { return socket_ >= 0; }
    // The result of the last complete listing; empty before the first.
    std::optional<bool> hasUsableRoute() const { return hasUsableRoute_; }

signals:
    // After a listing whose answer differs from the one before (the first answer included).
    void usableRouteChanged(bool hasUsableRoute);

private:
    void start();
    void requestListing();
    void readMessages();
    void finishListing(bool complete);
    // Drops the socket and what was in flight on it; listens again on a new one and lists anew.
    void startOver();

    int socket_ = -1;
    std::function<int()> openSocket_;   // empty: the socket was handed in and cannot be renewed
    Receive receive_;
    QSocketNotifier *notifier_ = nullptr;
    QTimer *listingTimer_ = nullptr;
    unsigned sequence_ = 0;
    bool listing_ = false;
    bool listAgain_ = false;
    bool foundInListing_ = false;
    std::optional<bool> hasUsableRoute_;
};

} // namespace quillby
