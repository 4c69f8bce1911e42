// What the network can reach, from the kernel's own tables: a watcher listens
// on a netlink route socket for link, address and route changes (on the
// shared I/O thread) and works the status out again on a background queue at
// each one. The device's general connectivity is a default route through an
// interface that is up; a host is reachable when the kernel has a route to
// one of its addresses. This machine has no cellular link, so a reachable
// status is always the non-cellular one.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"

#include <functional>
#include <memory>
#include <string>

namespace pavo::net {

enum class ReachabilityStatus { unknown = -1, notReachable = 0, viaWWAN = 1, viaWiFi = 2 };

// Synchronous, any thread. Empty host: the general connectivity.
ReachabilityStatus reachabilityNow(const std::string &host);

class ReachabilityWatcher {
  public:
    // `changed` runs on the main queue: first soon after start, then at each change.
    ReachabilityWatcher(std::string host, std::function<void(ReachabilityStatus)> changed);
    ~ReachabilityWatcher();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// The interface-address list as the class operations read it.
Ref<NSDictionary> allIPAddresses();
std::string ipAddressForInterface(const std::string &name);

} // namespace pavo::net
