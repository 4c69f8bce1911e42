// The steps of a connection's requests over TLS, built apart from the plain
// ones so that the two build side by side.
#include "net/HTTPConnectionSteps.h"

namespace pavo::net {

template awaitable<void> HTTPConnectionRunner::serve<TLSStream>(TLSStream &stream);

} // namespace pavo::net
