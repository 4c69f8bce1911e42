// The one I/O thread the sockets share, and socket addresses as the data
// scripts and hooks see: the bytes of a sockaddr_in or sockaddr_in6.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"

#include <cstdint>
#include <string>

namespace boost::asio {
class io_context;
}

namespace pavo::net {

// Lives for the process; stopped and joined at exit.
boost::asio::io_context &ioThreadContext();

// The parts of an address's data; false for data that is no IPv4 or IPv6 address.
bool addressParts(NSData *address, std::string *host, uint16_t *port, int *family);
// The data of a numeric host and a port; nil when the host is not numeric.
Ref<NSData> addressData(const std::string &host, uint16_t port);
// What a socket sends or looks for: data as it is, text as its UTF-8 bytes
// (scripts pass text, as the bridge makes no data from it); nil otherwise.
Ref<NSData> bytesOf(NSObject *value);

} // namespace pavo::net
