/*
 * Browses for, resolves and publishes DNS-SD services through one Avahi client, created on first
 * use and driven by Avahi's own poll thread. A request connects if need be, creates its Avahi
 * object under the poll lock and returns an operation that owns the object. Avahi's callbacks copy
 * what they are given and post it to the main queue, where the handler runs if the operation is
 * still live. Cancelling or dropping the operation silences the handler and frees the object. The
 * mutex guards the client and the poll, and is taken before the poll lock.
 */
#include "net/AvahiConnection.h"

#include "platform/dispatch/dispatch.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>

namespace pavo::net {

namespace {

// Set on the poll thread when the daemon goes; read anywhere. Never under
// the connection's mutex, which a caller may hold while it waits for the
// poll lock.
std::atomic<bool> clientFailed{false};

// Failure is the one state recorded; requests learn of it the next time connectLocked() runs.
void onClientState(AvahiClient *, AvahiClientState state, void *) {
    if (state == AVAHI_CLIENT_FAILURE) clientFailed.store(true);
}

// What a callback and its operation share: the handler runs on the main
// queue only while the operation lives.
template <class Handler> struct Shared {
    // Cleared by cancel() and never set again, so a cancelled operation cannot be revived.
    std::atomic<bool> live{true};
    Handler handler;
};

// The arguments are captured by value so that they outlive the callback that posts them. live is
// tested when the block runs, not when it is posted, so a cancel made on the main queue also stops
// reports already waiting there.
template <class Handler, class... Args> void toMain(const std::shared_ptr<Shared<Handler>> &s, Args... args) {
    dispatch_async(dispatch_get_main_queue(), [s, args...] {
        if (s->live.load()) s->handler(args...);
    });
}

// An operation over one avahi object, freed under the poll lock.
template <class Handler, class Object> class AvahiOperation final : public AvahiConnection::Operation {
  public:
    using Free = int (*)(Object *);
    // The avahi object follows through setObject(), because creating it needs userdata(), which
    // points into this operation.
    AvahiOperation(AvahiThreadedPoll *poll, Free free, Handler handler)
        : poll_(poll), free_(free), shared_(std::make_shared<Shared<Handler>>()) {
        shared_->handler = std::move(handler);
    }
    ~AvahiOperation() override { cancel(); }
    // Silences the handler first, then frees the object. Taking the poll lock waits out a callback
    // in progress, so none can use userdata() once the object is freed. It must not be called on
    // the poll thread, which may not take that lock; handlers run on the main queue and may call
    // it. A second call, or one after a failed creation, finds no object and stops early.
    void cancel() override {
        shared_->live.store(false);
        if (!object_) return;
        avahi_threaded_poll_lock(poll_);
        free_(object_);
        object_ = nullptr;
        avahi_threaded_poll_unlock(poll_);
    }
    void setObject(Object *o) { object_ = o; }
    Object *object() const { return object_; }
    // The poll thread keeps a strong handle of its own for its callbacks.
    std::shared_ptr<Shared<Handler>> *userdata() { return &shared_; }

  private:
    AvahiThreadedPoll *poll_;
    Free free_;
    Object *object_ = nullptr;
    // Avahi holds the address of this member, not a copy of the handle. The operation must
    // therefore stay where it is until the object is freed, which the destructor does before the
    // members go.
    std::shared_ptr<Shared<Handler>> shared_;
};

// The cast is unchecked: Handler must be the handler type of the operation whose userdata() was
// given to avahi.
template <class Handler> const std::shared_ptr<Shared<Handler>> &sharedOf(void *userdata) {
    return *static_cast<std::shared_ptr<Shared<Handler>> *>(userdata);
}

// A null domain makes avahi use its default domain, which an empty string stands for here.
const char *orNull(const std::string &s) {
    return s.empty() ? nullptr : s.c_str();
}

} // namespace

// inet_ntop reads 4 bytes for AF_INET and 16 for AF_INET6; another family makes it fail and gives
// an empty string. The buffer is sized for the longer IPv6 form.
std::string DNSSDAddress::text() const {
    char out[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes.data(), out, sizeof out)) return {};
    return out;
}

AvahiConnection &AvahiConnection::shared() {
    static AvahiConnection connection;
    return connection;
}

AvahiConnection::~AvahiConnection() {
    std::lock_guard<std::mutex> hold(mutex_);
    disconnectLocked();
}

// The order matters: stopping the thread first means no callback is running while the client is
// freed, and the client goes before the poll its watches are registered with. Call with mutex_
// held.
void AvahiConnection::disconnectLocked() {
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
    client_ = nullptr;
    poll_ = nullptr;
}

// Call with mutex_ held. An existing client is reused, and the answer is then whether the daemon
// is still there. A failed attempt leaves both pointers null, so the next call starts afresh.
bool AvahiConnection::connectLocked() {
    if (client_) return !clientFailed.load();
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        failure_ = "could not start the avahi poll thread";
        return false;
    }
    int error = 0;
    // The poll thread is not running yet, so creating the client needs no poll lock. With no flags
    // set, this fails when the daemon is not running.
    client_ =
        avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), onClientState, nullptr, &error);
    if (!client_) {
        failure_ = avahi_strerror(error);
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        return false;
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
        failure_ = "could not start the avahi poll thread";
        disconnectLocked();
        return false;
    }
    clientFailed.store(false);
    failure_.clear();
    return true;
}

// Not just a query: it connects if there is no client yet.
bool AvahiConnection::available() {
    std::lock_guard<std::mutex> hold(mutex_);
    return connectLocked();
}

// A lost daemon takes precedence over the stored text, which describes the last failed attempt to
// connect and is empty after a successful one.
std::string AvahiConnection::failure() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (client_ && clientFailed.load()) return "the avahi daemon went away";
    return failure_;
}

// Drops every trailing dot: "_http._tcp." becomes "_http._tcp", and "." becomes empty, which
// orNull() then turns into the default domain.
std::string AvahiConnection::toAvahi(const std::string &name) {
    std::string s = name;
    while (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// The reverse of toAvahi(): "local" becomes "local.", while a name already ending in a dot stays
// as it is. Null gives an empty string, without a dot.
std::string AvahiConnection::fromAvahi(const char *name) {
    std::string s = name ? name : "";
    if (!s.empty() && s.back() != '.') s.push_back('.');
    return s;
}

// Call it only once something has failed: AVAHI_OK is not listed and would come out as
// DNSSDErrorUnknown.
int AvahiConnection::errorFromAvahi(int e) {
    switch (e) {
    case AVAHI_ERR_COLLISION: return DNSSDErrorCollision;
    case AVAHI_ERR_NOT_FOUND: return DNSSDErrorNotFound;
    case AVAHI_ERR_TIMEOUT: return DNSSDErrorTimeout;
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT: return DNSSDErrorBadArgument;
    default: return DNSSDErrorUnknown;
    }
}

// ---- browsing

namespace {
using BrowseOp = AvahiOperation<AvahiConnection::BrowseHandler, AvahiServiceBrowser>;
using DomainOp = AvahiOperation<AvahiConnection::DomainHandler, AvahiDomainBrowser>;
using ResolveOp = AvahiOperation<AvahiConnection::ResolveHandler, AvahiServiceResolver>;

// Runs on the poll thread. The interface and protocol are not passed on, so a service seen on two
// interfaces is reported as Added twice with equal values. Events that concern the search as a
// whole may come with null strings, which become empty.
void onBrowse(AvahiServiceBrowser *b, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char *name,
              const char *type, const char *domain, AvahiLookupResultFlags, void *userdata) {
    using Event = AvahiConnection::BrowseEvent;
    const auto &s = sharedOf<AvahiConnection::BrowseHandler>(userdata);
    DNSSDService service{name ? name : "", AvahiConnection::fromAvahi(type),
                         AvahiConnection::fromAvahi(domain)};
    switch (event) {
    case AVAHI_BROWSER_NEW: toMain(s, Event::Added, service, 0); break;
    case AVAHI_BROWSER_REMOVE: toMain(s, Event::Removed, service, 0); break;
    case AVAHI_BROWSER_ALL_FOR_NOW: toMain(s, Event::AllForNow, service, 0); break;
    // The error is read here, on the poll thread, because the client keeps only its latest one and
    // a later call could replace it.
    case AVAHI_BROWSER_FAILURE:
        toMain(s, Event::Failed, service,
               AvahiConnection::errorFromAvahi(avahi_client_errno(avahi_service_browser_get_client(b))));
        break;
    default: break;
    }
}

// Works like onBrowse(), except that the end of the first batch is not reported:
// AVAHI_BROWSER_ALL_FOR_NOW falls to the default case.
void onDomain(AvahiDomainBrowser *b, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char *domain,
              AvahiLookupResultFlags, void *userdata) {
    using Event = AvahiConnection::BrowseEvent;
    const auto &s = sharedOf<AvahiConnection::DomainHandler>(userdata);
    const std::string d = AvahiConnection::fromAvahi(domain);
    switch (event) {
    case AVAHI_BROWSER_NEW: toMain(s, Event::Added, d, 0); break;
    case AVAHI_BROWSER_REMOVE: toMain(s, Event::Removed, d, 0); break;
    case AVAHI_BROWSER_FAILURE:
        toMain(s, Event::Failed, d,
               AvahiConnection::errorFromAvahi(avahi_client_errno(avahi_domain_browser_get_client(b))));
        break;
    default: break;
    }
}

// A found event carries at most one address, so the result holds one or none, and the handler may
// be called again for further answers.
void onResolve(AvahiServiceResolver *r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
               const char *name, const char *type, const char *domain, const char *host,
               const AvahiAddress *a, uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags,
               void *userdata) {
    const auto &s = sharedOf<AvahiConnection::ResolveHandler>(userdata);
    // A null result marks failure to the handler; the error code says why.
    if (event != AVAHI_RESOLVER_FOUND) {
        const int error =
            AvahiConnection::errorFromAvahi(avahi_client_errno(avahi_service_resolver_get_client(r)));
        dispatch_async(dispatch_get_main_queue(), [s, error] {
            if (s->live.load()) s->handler(nullptr, error);
        });
        return;
    }
    DNSSDResolved found;
    found.service = {name ? name : "", AvahiConnection::fromAvahi(type), AvahiConnection::fromAvahi(domain)};
    found.hostName = AvahiConnection::fromAvahi(host);
    found.port = port;
    // Avahi keeps addresses in network byte order, which is what inet_ntop expects in text(), so
    // the bytes are copied unchanged.
    if (a && a->proto == AVAHI_PROTO_INET) {
        DNSSDAddress addr;
        addr.family = AF_INET;
        std::memcpy(addr.bytes.data(), &a->data.ipv4.address, 4);
        found.addresses.push_back(addr);
    } else if (a && a->proto == AVAHI_PROTO_INET6) {
        DNSSDAddress addr;
        addr.family = AF_INET6;
        std::memcpy(addr.bytes.data(), a->data.ipv6.address, 16);
        found.addresses.push_back(addr);
    }
    // avahi keeps the list in reverse order of the record.
    for (AvahiStringList *l = txt; l; l = avahi_string_list_get_next(l))
        found.txt.insert(found.txt.begin(),
                         std::string(reinterpret_cast<const char *>(avahi_string_list_get_text(l)),
                                     avahi_string_list_get_size(l)));
    // The block owns a copy of the result and passes the handler a pointer into it, so the pointer
    // is good only during the call.
    dispatch_async(dispatch_get_main_queue(), [s, found] {
        if (s->live.load()) s->handler(&found, 0);
    });
}
} // namespace

// Null means there is no connection: the handler is never called and failure() tells why. If only
// the browser cannot be created, an operation is still returned and the handler gets Failed. The
// caller must keep the operation, since dropping the last handle cancels the search.
std::shared_ptr<AvahiConnection::Operation>
AvahiConnection::browse(const std::string &type, const std::string &domain, BrowseHandler handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connectLocked()) return nullptr;
    auto op = std::make_shared<BrowseOp>(poll_, avahi_service_browser_free, std::move(handler));
    const std::string t = toAvahi(type), d = toAvahi(domain);
    // Held until the object is stored and the error read, so the poll thread can neither run a
    // callback for a half-set operation nor change the client's error in between.
    avahi_threaded_poll_lock(poll_);
    op->setObject(avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, t.c_str(),
                                            orNull(d), AvahiLookupFlags(0), onBrowse, op->userdata()));
    const int error = op->object() ? 0 : errorFromAvahi(avahi_client_errno(client_));
    avahi_threaded_poll_unlock(poll_);
    // A search that cannot start is reported like one that fails later.
    if (error) toMain(*op->userdata(), BrowseEvent::Failed, DNSSDService{"", type, domain}, error);
    return op;
}

// Reports failure in the same two ways as browse(). The null domain passed to avahi leaves the
// choice of where to look to the daemon.
std::shared_ptr<AvahiConnection::Operation> AvahiConnection::browseDomains(bool registration,
                                                                           DomainHandler handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connectLocked()) return nullptr;
    auto op = std::make_shared<DomainOp>(poll_, avahi_domain_browser_free, std::move(handler));
    avahi_threaded_poll_lock(poll_);
    op->setObject(
        avahi_domain_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr,
                                 registration ? AVAHI_DOMAIN_BROWSER_REGISTER : AVAHI_DOMAIN_BROWSER_BROWSE,
                                 AvahiLookupFlags(0), onDomain, op->userdata()));
    const int error = op->object() ? 0 : errorFromAvahi(avahi_client_errno(client_));
    avahi_threaded_poll_unlock(poll_);
    if (error) toMain(*op->userdata(), BrowseEvent::Failed, std::string(), error);
    return op;
}

// The resolver stays active after its first answer, until the operation is cancelled or dropped.
// Both address families are accepted.
std::shared_ptr<AvahiConnection::Operation> AvahiConnection::resolve(const DNSSDService &service,
                                                                     ResolveHandler handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connectLocked()) return nullptr;
    auto op = std::make_shared<ResolveOp>(poll_, avahi_service_resolver_free, std::move(handler));
    const std::string t = toAvahi(service.type), d = toAvahi(service.domain);
    avahi_threaded_poll_lock(poll_);
    op->setObject(avahi_service_resolver_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             service.name.c_str(), t.c_str(), orNull(d), AVAHI_PROTO_UNSPEC,
                                             AvahiLookupFlags(0), onResolve, op->userdata()));
    const int error = op->object() ? 0 : errorFromAvahi(avahi_client_errno(client_));
    avahi_threaded_poll_unlock(poll_);
    if (error) {
        // A handle of its own lets the block outlive the operation.
        auto s = *op->userdata();
        dispatch_async(dispatch_get_main_queue(), [s, error] {
            if (s->live.load()) s->handler(nullptr, error);
        });
    }
    return op;
}

// ---- publishing

namespace {
// Shared by the operation and the queued reports. name changes after a collision, so it is read
// and written only under the poll lock or on the poll thread. txt is owned here and may be null,
// the empty list.
struct PublishState {
    AvahiConnection::PublishHandler handler;
    std::string name, type, domain;
    uint16_t port = 0;
    AvahiStringList *txt = nullptr;
    std::atomic<bool> live{true};
    ~PublishState() { avahi_string_list_free(txt); }
};

void addService(AvahiEntryGroup *g, const std::shared_ptr<PublishState> &s);

// The name is copied now because a later collision may change it before the block runs. This only
// queues, so it can be called with the poll lock held.
void reportPublish(const std::shared_ptr<PublishState> &s, AvahiConnection::PublishEvent event, int error) {
    const std::string name = s->name;
    dispatch_async(dispatch_get_main_queue(), [s, event, name, error] {
        if (s->live.load()) s->handler(event, name, error);
    });
}

// Success is reported from here alone, with the name finally registered, which may differ from the
// one asked for.
void onGroup(AvahiEntryGroup *g, AvahiEntryGroupState state, void *userdata) {
    const auto &s = *static_cast<std::shared_ptr<PublishState> *>(userdata);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: reportPublish(s, AvahiConnection::PublishEvent::Published, 0); break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host holds the name: the platform renames and goes on.
        char *other = avahi_alternative_service_name(s->name.c_str());
        // For example, "Printer" becomes "Printer #2". The string is avahi's allocation, hence
        // avahi_free after the copy.
        s->name = other;
        avahi_free(other);
        // Empties the group of the entry under the old name, so that addService() can fill and
        // commit it again.
        avahi_entry_group_reset(g);
        addService(g, s);
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        reportPublish(s, AvahiConnection::PublishEvent::Failed,
                      AvahiConnection::errorFromAvahi(avahi_client_errno(avahi_entry_group_get_client(g))));
        break;
    default: break;
    }
}

// Call on the poll thread or with the poll lock held. The null host stands for this machine's own
// name. A successful commit only starts the registration; its outcome arrives in onGroup().
void addService(AvahiEntryGroup *g, const std::shared_ptr<PublishState> &s) {
    const std::string t = AvahiConnection::toAvahi(s->type), d = AvahiConnection::toAvahi(s->domain);
    int rc = avahi_entry_group_add_service_strlst(g, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                  AvahiPublishFlags(0), s->name.c_str(), t.c_str(),
                                                  d.empty() ? nullptr : d.c_str(), nullptr, s->port, s->txt);
    if (rc == 0) rc = avahi_entry_group_commit(g);
    if (rc < 0) reportPublish(s, AvahiConnection::PublishEvent::Failed, AvahiConnection::errorFromAvahi(rc));
}

// Follows the same cancel order as AvahiOperation. Freeing the group withdraws the service from
// the network.
class PublishOp final : public AvahiConnection::Operation {
  public:
    PublishOp(AvahiThreadedPoll *poll, std::shared_ptr<PublishState> state)
        : poll_(poll), state_(std::move(state)) {}
    ~PublishOp() override { cancel(); }
    void cancel() override {
        state_->live.store(false);
        if (!group_) return;
        avahi_threaded_poll_lock(poll_);
        avahi_entry_group_free(group_);
        group_ = nullptr;
        avahi_threaded_poll_unlock(poll_);
    }
    AvahiThreadedPoll *poll_;
    std::shared_ptr<PublishState> state_;
    AvahiEntryGroup *group_ = nullptr;
};
} // namespace

std::shared_ptr<AvahiConnection::Operation>
AvahiConnection::publish(const std::string &name, const std::string &type, const std::string &domain,
                         uint16_t port, const std::vector<std::string> &txt, PublishHandler handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connectLocked()) return nullptr;
    auto state = std::make_shared<PublishState>();
    state->handler = std::move(handler);
    state->name = name;
    state->type = type;
    state->domain = domain;
    state->port = port;
    // Adding puts an entry at the head of the list, so walking backwards keeps the caller's order:
    // for "a", "b" it adds "b", then "a" in front of it.
    for (auto it = txt.rbegin(); it != txt.rend(); ++it)
        state->txt = avahi_string_list_add_arbitrary(
            state->txt, reinterpret_cast<const uint8_t *>(it->data()), it->size());
    auto op = std::make_shared<PublishOp>(poll_, state);
    avahi_threaded_poll_lock(poll_);
    // Avahi keeps the address of state_, so the group must be freed before the operation goes, as
    // its destructor does.
    op->group_ = avahi_entry_group_new(client_, onGroup, &op->state_);
    if (op->group_)
        addService(op->group_, state);
    else
        reportPublish(state, PublishEvent::Failed, errorFromAvahi(avahi_client_errno(client_)));
    avahi_threaded_poll_unlock(poll_);
    return op;
}

} // namespace pavo::net
