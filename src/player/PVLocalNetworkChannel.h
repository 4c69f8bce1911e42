// The player's local-network channel: the service advertised for the desktop
// tool to find (type "pavo-player", the device-information dictionary as its
// discovery information) and the resources it sends, each a named file
// ("<name>.102" is a project archive).
//
// PVLocalNetworkChannel is the interface the communicator holds; the one
// implementation (make()) publishes "_pavo-player._tcp" through the avahi
// connection, with the dictionary as TXT entries, and takes resources over a
// plain TCP transfer on the port it publishes:
//
//   "PVR1", u16 peer-name length, peer name (UTF-8), u16 resource-name
//   length, resource name (UTF-8), u64 size, then size bytes; every number
//   big-endian. The player answers one byte once it has handled the
//   resource: 0 delivered, 1 refused because another transfer is under way,
//   2 refused (a malformed header, a size past the bound, a cut transfer),
//   3 read and ignored (not a project archive).
//
// Threads: sockets live on an I/O thread of their own; a resource is
// written to a file of its own as it comes; every delegate call happens on
// the main queue.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PVLocalNetworkChannel {
  public:
    // Called on the main queue.
    struct Delegate {
        virtual ~Delegate() = default;
        virtual void channelDidStart() {}
        // The advertisement could not start or went away.
        virtual void channelDidFail(NSError *) {}
        // 0 not connected, 1 connecting, 2 connected.
        virtual void channelPeerStateChanged(NSInteger) {}
        virtual void channelDidStartResource(NSString * /*peer*/, NSString * /*name*/) {}
        virtual void channelResourceProgress(NSString * /*peer*/, double /*fraction*/) {}
        // The file is the delegate's from here; on failure there is none.
        virtual void channelDidFinishResource(NSString * /*peer*/, NSString * /*name*/, NSURL *, NSError *) {}
    };

    // `acceptResource` runs on the I/O thread as a resource's header arrives
    // and answers whether to read it; `resourceEnded` also runs there, once,
    // for every accepted resource whose transfer ends (whole or not).
    struct Hooks {
        std::function<bool(const std::string &name)> acceptResource;
        std::function<void()> resourceEnded;
    };

    virtual ~PVLocalNetworkChannel() = default;
    // Starts listening and advertising; false (with the reason) when the
    // local network cannot be reached at all (no avahi daemon).
    virtual bool start(const std::string &displayName, NSDictionary *discoveryInfo, Delegate *delegate,
                       Hooks hooks, std::string *why) = 0;
    // Everything goes at once; a resource under way is answered as refused.
    virtual void stop() = 0;
    // Switched off: advertising and accepting stop at once, connections that
    // carry no project close, and one whose project is coming (or is being
    // handed over) finishes first: delivered and answered. `drained` runs on
    // the main queue once no connection is left; the channel is then stopped
    // and freed.
    virtual void retire(std::function<void()> drained) = 0;
    virtual bool isAdvertising() const = 0;
    // The TCP port resources arrive on, 0 when not listening.
    virtual uint16_t port() const = 0;
    // The name finally advertised (a collision picks another).
    virtual std::string advertisedName() const = 0;

    static constexpr const char *kServiceType = "pavo-player";
    static constexpr uint64_t kDefaultMaxResource = 1ull << 30;

    // The avahi and TCP implementation. `listenAddress` is where resources
    // are taken ("0.0.0.0" for the whole local network); a connection silent
    // for `idleTimeout` seconds (none when 0 or less) is closed, as cut.
    // A resource's body that brings fewer than `minRate` bytes a second over a
    // window of the communicator's kTransferRateWindow is cut the same way.
    static std::unique_ptr<PVLocalNetworkChannel> make(const std::string &listenAddress, uint64_t maxResource,
                                                       double idleTimeout = 0, double minRate = 0);
    // "_pavo-player._tcp." for the service type "pavo-player".
    static std::string dnssdType(const std::string &serviceType);
};
