/*
 * Keeps a yes/no answer to whether the routing table has a usable default route, read over a
 * netlink route socket. Construction opens or takes the socket, and start() sets up a read
 * notifier and a single-shot timer before asking for a route dump. readMessages() drains the
 * socket, counts usable default routes in the dump whose sequence number matches the last request,
 * and turns any other link, address or route message into a new dump request. finishListing()
 * publishes an answer only from a complete dump, and asks for one more dump if changes arrived
 * meanwhile. An overflow or a stalled dump leads to startOver(), which replaces the socket when an
 * opener was given.
 */
#include "core/NetworkRouteWatcher.h"

#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillby {

namespace {

int openRouteSocket()
{
    // Non-blocking, so neither a send nor a recv can stall the main thread; close-on-exec keeps
    // the descriptor out of child processes.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Link and address groups are subscribed as well as routes, so a link going down or an address
    // change also triggers a new listing.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A default route a connection can leave by: unicast, in a table other than the local one, on
// a link that is up.
bool isUsableDefaultRoute(const nlmsghdr *message)
{
    // A message too short to hold an rtmsg is never counted as a route.
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return false;
    }
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
    // A destination prefix length of zero marks a default route. Other families, non-unicast kinds
    // and routes flagged link-down or dead are rejected.
    if ((route->rtm_family != AF_INET && route->rtm_family != AF_INET6) || route->rtm_dst_len != 0 ||
        route->rtm_type != RTN_UNICAST || (route->rtm_flags & (RTNH_F_LINKDOWN | RTNH_F_DEAD)) != 0) {
        return false;
    }
    // The header's table field is one byte; when an RTA_TABLE attribute is present, its value
    // replaces it.
    unsigned table = route->rtm_table;
    int length = static_cast<int>(RTM_PAYLOAD(message));
    // RTA_OK and RTA_NEXT bound the walk by the remaining payload length, so a malformed attribute
    // ends the loop.
    for (const rtattr *attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
            std::uint32_t value = 0;
            std::memcpy(&value, RTA_DATA(attribute), sizeof value);
            table = value;
        }
    }
    // The local table holds routes to this computer's own addresses, which lead nowhere off it.
    return table != RT_TABLE_LOCAL;
}

ssize_t receiveWithoutWaiting(int socket, void *buffer, std::size_t size)
{
    // MSG_DONTWAIT keeps the read non-blocking even on a socket handed in without O_NONBLOCK.
    return ::recv(socket, buffer, size, MSG_DONTWAIT);
}

// Only these types can change what a listing finds; other messages are ignored unless they belong
// to a dump.
bool isChangeMessage(std::uint16_t type)
{
    switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
        return true;
    default:
        return false;
    }
}

} // namespace

// Passes openRouteSocket as the opener, so this watcher can reopen its socket after an overflow or
// a stalled listing.
NetworkRouteWatcher::NetworkRouteWatcher(QObject *parent) : NetworkRouteWatcher(&openRouteSocket, parent) {}

// A handed-in socket leaves openSocket_ empty, so startOver() can only ask again on that same
// socket.
NetworkRouteWatcher::NetworkRouteWatcher(int socket, QObject *parent)
    : QObject(parent), socket_(socket), receive_(&receiveWithoutWaiting)
{
    start();
}

NetworkRouteWatcher::NetworkRouteWatcher(std::function<int()> openSocket, QObject *parent)
    : NetworkRouteWatcher(std::move(openSocket), &receiveWithoutWaiting, parent)
{
}

NetworkRouteWatcher::NetworkRouteWatcher(std::function<int()> openSocket, Receive receive, QObject *parent)
    : QObject(parent), openSocket_(std::move(openSocket)), receive_(std::move(receive))
{
    // An empty opener leaves socket_ at -1; start() then does nothing and isAvailable() reports
    // false.
    socket_ = openSocket_ ? openSocket_() : -1;
    start();
}

NetworkRouteWatcher::~NetworkRouteWatcher()
{
    // The notifier goes before the descriptor is closed, so it never watches a closed descriptor.
    delete notifier_;
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

void NetworkRouteWatcher::start()
{
    if (socket_ < 0) {
        return;
    }
    // The timer is created once and reused by every startOver(). Its timeout restarts the cycle
    // both when a listing stalls and when a request could not be sent.
    if (!listingTimer_) {
        listingTimer_ = new QTimer(this);
        listingTimer_->setSingleShot(true);
        connect(listingTimer_, &QTimer::timeout, this, [this] { startOver(); });
    }
    notifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readMessages(); });
    requestListing();
}

void NetworkRouteWatcher::startOver()
{
    // Everything in flight is dropped; replies to the old dump are not waited for.
    listingTimer_->stop();
    listing_ = false;
    listAgain_ = false;
    if (!openSocket_) {
        // A socket handed in cannot be renewed: ask again on it.
        requestListing();
        return;
    }
    // Called from the notifier's own signal: it goes once that returns.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
    ::close(socket_);
    // If the opener fails, socket_ stays -1 and notifier_ stays null until the timer fires and
    // startOver() tries again.
    socket_ = openSocket_();
    if (socket_ < 0) {
        // No socket now (out of descriptors?): try again after a while.
        listingTimer_->start(kListingTimeout);
        return;
    }
    notifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readMessages(); });
    requestListing();
}

void NetworkRouteWatcher::requestListing()
{
    // Only one dump runs at a time. Any number of changes during a dump collapse into a single
    // follow-up request.
    if (listing_) {
        listAgain_ = true;
        return;
    }
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Each request gets a new sequence number, so replies to an abandoned dump are not taken as
    // part of this one.
    request.header.nlmsg_seq = ++sequence_;
    request.route.rtm_family = AF_UNSPEC;
    ssize_t sent = 0;
    // Retried only on EINTR; any other failure waits for the timer or for the next change message.
    do {
        sent = ::send(socket_, &request, request.header.nlmsg_len, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        listAgain_ = false;
        listingTimer_->start(kListingTimeout);   // ask again then, unless a change asks first
        return;
    }
    listing_ = true;
    // Reset for each dump, so the answer rests only on routes seen in this one.
    foundInListing_ = false;
    // Bounds the dump: if neither NLMSG_DONE nor an error arrives within kListingTimeout,
    // startOver() gives it up.
    listingTimer_->start(kListingTimeout);
}

void NetworkRouteWatcher::readMessages()
{
    alignas(nlmsghdr) std::array<char, 32768> buffer{};
    // Loops until recv has nothing left, so one notifier activation drains every queued datagram.
    while (true) {
        const ssize_t received = receive_(socket_, buffer.data(), buffer.size());
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOBUFS) {
                // Messages were lost while the queue was full, perhaps the end of a listing or
                // the answer to a request: only a new listing on a new socket is sure. (Asked on
                // this one while the kernel still sends the earlier listing, it is refused, and
                // that refusal may be lost too.)
                if (openSocket_) {
                    startOver();
                    return;
                }
                // With a handed-in socket, the interrupted listing ends as incomplete, the
                // previous answer stands, and a new listing is requested on the same socket.
                if (listing_) {
                    finishListing(false);
                }
                requestListing();
                continue;
            }
            // Other errors also end this round; the notifier calls again when more data arrives.
            return;   // EAGAIN: all read
        }
        if (received == 0) {
            return;
        }
        auto length = static_cast<unsigned>(received);
        for (const auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data()); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            // A message belongs to the current dump only when a dump is running, its sequence
            // number matches the last request, and it is a multipart part or an error reply.
            // Everything else is treated as a notification.
            const bool ofListing =
                listing_ && message->nlmsg_seq == sequence_ &&
                ((message->nlmsg_flags & NLM_F_MULTI) != 0 || message->nlmsg_type == NLMSG_ERROR);
            if (!ofListing) {
                // During a dump this only sets listAgain_, so no second dump starts.
                if (isChangeMessage(message->nlmsg_type)) {
                    requestListing();
                }
                continue;
            }
            if (message->nlmsg_type == NLMSG_DONE) {
                finishListing(true);
            } else if (message->nlmsg_type == NLMSG_ERROR) {
                // An error reply ends the dump as incomplete, leaving the previous answer in
                // place.
                finishListing(false);
            } else if (message->nlmsg_type == RTM_NEWROUTE && isUsableDefaultRoute(message)) {
                foundInListing_ = true;
            }
        }
    }
}

void NetworkRouteWatcher::finishListing(bool complete)
{
    listing_ = false;
    listingTimer_->stop();
    // Only a complete dump changes the answer. The first complete one always emits, because an
    // empty hasUsableRoute_ never equals a bool.
    if (complete && hasUsableRoute_ != foundInListing_) {
        hasUsableRoute_ = foundInListing_;
        emit usableRouteChanged(foundInListing_);
    }
    // The follow-up dump arms the timer itself, so the retry timer is started only when no
    // follow-up is due.
    if (listAgain_) {   // changes came during the listing
        listAgain_ = false;
        requestListing();
    } else if (!complete) {
        listingTimer_->start(kListingTimeout);   // start over then, unless a change asks first
    }
}

} // namespace quillby
