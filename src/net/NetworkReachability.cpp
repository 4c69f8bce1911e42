/*
 * Tells whether the network, or one host, can be reached, and lists the addresses of the
 * interfaces. reachabilityNow answers on the calling thread from the kernel's routes, after
 * resolving the host if there is one. A watcher runs the same check on its own serial queue, once
 * at start and again after each batch of netlink messages, and passes a status to the main queue
 * only when it differs from the last. Pending work holds the Impl by shared pointer, so it can
 * outlive the watcher; the stopped flag keeps it silent after that.
 */
#include "net/NetworkReachability.h"

#include "net/NetIO.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableDictionary.h"

#include <boost/asio.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace pavo::net {

namespace asio = boost::asio;

namespace {

// getifaddrs can give an interface several entries, one for each address, so a single entry with
// both flags is enough. IFF_UP alone says only that the interface is enabled; IFF_RUNNING adds
// that it is operational. An index that no longer has a name counts as down.
bool interfaceIsUp(unsigned index) {
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(index, name)) return false;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs *i = list; i; i = i->ifa_next)
        if (std::strcmp(i->ifa_name, name) == 0 && (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING))
            up = true;
    freeifaddrs(list);
    return up;
}

// A default route of the main table whose interface is up, in either family.
bool hasDefaultRoute() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct {
        nlmsghdr h;
        rtmsg r;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.h.nlmsg_type = RTM_GETROUTE;
    // NLM_F_DUMP asks for the whole table and AF_UNSPEC for every family. The answer is a series
    // of messages, spread over one or more reads and closed by NLMSG_DONE.
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.r.rtm_family = AF_UNSPEC;
    bool found = false;
    if (send(fd, &req, req.h.nlmsg_len, 0) < 0) {
        ::close(fd);
        return false;
    }
    std::vector<char> buf(32768);
    for (bool done = false; !done;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        // NLMSG_NEXT also takes the message's length off n, so n is the count of bytes still to be
        // walked in this buffer.
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf.data()); NLMSG_OK(h, size_t(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWROUTE) continue;
            auto *r = static_cast<rtmsg *>(NLMSG_DATA(h));
            // A destination length of 0 bits matches every address, which makes the route a
            // default one; a /8 route has 8 and is skipped. The type test drops default routes
            // that reject or discard packets.
            if (r->rtm_dst_len != 0 || r->rtm_table != RT_TABLE_MAIN || r->rtm_type != RTN_UNICAST) continue;
            int len = int(RTM_PAYLOAD(h));
            for (auto *a = RTM_RTA(r); RTA_OK(a, len); a = RTA_NEXT(a, len))
                if (a->rta_type == RTA_OIF && interfaceIsUp(*static_cast<unsigned *>(RTA_DATA(a))))
                    found = true;
        }
    }
    ::close(fd);
    return found;
}

// The kernel has a route to the address when a datagram socket can be
// connected to it; connecting sends nothing.
bool routeTo(const sockaddr *address, socklen_t length) {
    int fd = socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, address, length) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ReachabilityStatus reachabilityNow(const std::string &host) {
    if (host.empty())
        return hasDefaultRoute() ? ReachabilityStatus::viaWiFi : ReachabilityStatus::notReachable;
    addrinfo hints{}, *found = nullptr;
    // Naming one socket type gives each address once, not once for each type. The lookup itself
    // may block on DNS.
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host.c_str(), "9", &hints, &found) != 0) return ReachabilityStatus::notReachable;
    bool reachable = false;
    for (addrinfo *a = found; a && !reachable; a = a->ai_next)
        reachable = routeTo(a->ai_addr, a->ai_addrlen);
    freeaddrinfo(found);
    return reachable ? ReachabilityStatus::viaWiFi : ReachabilityStatus::notReachable;
}

struct ReachabilityWatcher::Impl : std::enable_shared_from_this<Impl> {
    std::string host;
    std::function<void(ReachabilityStatus)> changed;
    asio::posix::stream_descriptor netlink{ioThreadContext()};
    dispatch_queue_t queue = dispatch_queue_create("PAVONetworkReachability", DISPATCH_QUEUE_SERIAL);
    std::atomic<bool> stopped{false};
    ReachabilityStatus last = ReachabilityStatus::unknown; // on `queue`
    std::array<char, 16384> buffer;

    // Must run after make_shared has finished, since shared_from_this does not work inside the
    // constructor of Impl. Without a netlink socket the first status is still worked out, but no
    // changes follow.
    void start() {
        int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd >= 0) {
            sockaddr_nl local{};
            local.nl_family = AF_NETLINK;
            local.nl_groups =
                RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0) {
                auto self = shared_from_this();
                // The descriptor is used only on the I/O thread: assigned here, read in listen and
                // closed by the handler that the watcher's destructor posts later.
                asio::post(netlink.get_executor(), [self, fd] {
                    self->netlink.assign(fd);
                    self->listen();
                });
            } else {
                ::close(fd);
            }
        }
        evaluate();
    }

    // Each batch of change messages leads to one evaluation.
    void listen() {
        auto self = shared_from_this();
        netlink.async_read_some(asio::buffer(buffer), [self](boost::system::error_code ec, size_t) {
            if (ec || self->stopped) return;
            self->evaluate();
            self->listen();
        });
    }

    void evaluate() {
        std::weak_ptr<Impl> weak = shared_from_this();
        dispatch_async(queue, [weak] {
            auto self = weak.lock();
            if (!self || self->stopped) return;
            ReachabilityStatus now = reachabilityNow(self->host);
            // last starts as unknown, which reachabilityNow does not return, so the first check
            // always reports.
            if (now == self->last) return;
            self->last = now;
            dispatch_async(dispatch_get_main_queue(), [weak, now] {
                if (auto self = weak.lock(); self && !self->stopped) self->changed(now);
            });
        });
    }
};

ReachabilityWatcher::ReachabilityWatcher(std::string host, std::function<void(ReachabilityStatus)> changed)
    : impl_(std::make_shared<Impl>()) {
    impl_->host = std::move(host);
    impl_->changed = std::move(changed);
    impl_->start();
}

ReachabilityWatcher::~ReachabilityWatcher() {
    // The flag goes up first, so work already queued finds it set. Closing the descriptor ends the
    // pending read with an error, and listen then lets go of the reference that kept the Impl
    // alive.
    impl_->stopped = true;
    auto impl = impl_;
    asio::post(impl->netlink.get_executor(), [impl] {
        boost::system::error_code ec;
        impl->netlink.close(ec);
    });
}

namespace {

std::string addressText(const sockaddr *a) {
    char text[INET6_ADDRSTRLEN] = {};
    const void *bytes =
        a->sa_family == AF_INET
            ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(a)->sin_addr)
            : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr);
    return inet_ntop(a->sa_family, bytes, text, sizeof text) ? std::string(text) : std::string();
}

} // namespace

Ref<NSDictionary> allIPAddresses() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
        int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        std::string text = addressText(i->ifa_addr);
        if (text.empty()) continue;
        // There is one value for each interface and family, under a key such as eth0/ipv4; a
        // second address of the same family replaces the first.
        std::string key = std::string(i->ifa_name) + (family == AF_INET ? "/ipv4" : "/ipv6");
        out->setObject_forKey(NSString::fromUTF8(text).get(), NSString::fromUTF8(key).get());
    }
    freeifaddrs(list);
    return out->count() ? Ref<NSDictionary>(out) : nullptr;
}

std::string ipAddressForInterface(const std::string &name) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs *i = list; i && found.empty(); i = i->ifa_next) {
        // Interfaces that are down count here too, and the first address in the system's order
        // wins, whichever family it has.
        if (!i->ifa_addr || name != i->ifa_name) continue;
        if (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6)
            found = addressText(i->ifa_addr);
    }
    freeifaddrs(list);
    return found;
}

} // namespace pavo::net
