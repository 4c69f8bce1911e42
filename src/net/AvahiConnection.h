// DNS-SD (Bonjour) through the avahi daemon: one client connection per
// process, driven by avahi's threaded poll on a thread of its own.
//
// Every operation (browse, resolve, publish, browse domains) is an object the
// caller owns: dropping it or calling cancel() frees the avahi object under
// the poll lock, and results still on their way are dropped. avahi calls
// back on the poll thread; each result is copied and handed to the main
// queue, where the handler runs, so handlers never see the poll thread.
//
// Types and domains are passed the platform's way ("_http._tcp.",
// "local."): trailing dots are dropped on the way in and added on the way
// out. With no daemon (or no system bus) nothing is started: operations
// answer nullptr and failure() says why.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AvahiThreadedPoll;
struct AvahiClient;

namespace pavo::net {

struct DNSSDAddress {
    int family = 0;                  // AF_INET or AF_INET6
    std::array<uint8_t, 16> bytes{}; // network order; 4 bytes used for AF_INET
    std::string text() const;
};

// One service as the browser reports it.
struct DNSSDService {
    std::string name, type, domain; // type and domain with their trailing dot
    bool operator==(const DNSSDService &o) const {
        return name == o.name && type == o.type && domain == o.domain;
    }
};

struct DNSSDResolved {
    DNSSDService service;
    std::string hostName; // with its trailing dot
    int port = -1;
    std::vector<DNSSDAddress> addresses;
    std::vector<std::string> txt; // "key=value" strings in record order
};

// avahi's errors, mapped to the platform's net-service error codes.
enum DNSSDError : int {
    DNSSDErrorUnknown = -72000,
    DNSSDErrorCollision = -72001,
    DNSSDErrorNotFound = -72002,
    DNSSDErrorBadArgument = -72004,
    DNSSDErrorCancelled = -72005,
    DNSSDErrorTimeout = -72007,
};

class AvahiConnection {
  public:
    // One live request; see the header's opening.
    class Operation {
      public:
        virtual ~Operation() = default;
        virtual void cancel() = 0;
    };

    enum class BrowseEvent { Added, Removed, Failed, AllForNow };
    using BrowseHandler = std::function<void(BrowseEvent, const DNSSDService &, int error)>;
    using DomainHandler = std::function<void(BrowseEvent, const std::string &domain, int error)>;
    // On failure `resolved` is null and `error` a DNSSDError.
    using ResolveHandler = std::function<void(const DNSSDResolved *resolved, int error)>;
    enum class PublishEvent { Published, Failed };
    // `name` is the name finally published (a collision picks another).
    using PublishHandler = std::function<void(PublishEvent, const std::string &name, int error)>;

    // The process's connection, connected on first use and again on a later
    // use after a failure (the daemon may have started meanwhile).
    static AvahiConnection &shared();
    ~AvahiConnection();

    bool available();
    std::string failure();

    std::shared_ptr<Operation> browse(const std::string &type, const std::string &domain,
                                      BrowseHandler handler);
    std::shared_ptr<Operation> browseDomains(bool registration, DomainHandler handler);
    std::shared_ptr<Operation> resolve(const DNSSDService &service, ResolveHandler handler);
    std::shared_ptr<Operation> publish(const std::string &name, const std::string &type,
                                       const std::string &domain, uint16_t port,
                                       const std::vector<std::string> &txt, PublishHandler handler);

    // "_x._tcp." -> "_x._tcp"; "" stays "".
    static std::string toAvahi(const std::string &name);
    // "_x._tcp" -> "_x._tcp."
    static std::string fromAvahi(const char *name);
    static int errorFromAvahi(int avahiError);

  private:
    AvahiConnection() = default;
    bool connectLocked();
    void disconnectLocked();

    std::mutex mutex_; // guards the fields below
    AvahiThreadedPoll *poll_ = nullptr;
    AvahiClient *client_ = nullptr;
    std::string failure_;
};

} // namespace pavo::net
