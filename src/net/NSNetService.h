// The platform's net service and browser over the avahi connection: a
// service is a name, type and domain that the browser found or that is
// published; resolving adds its host, port, addresses and TXT record. Every
// delegate call comes on the main queue (where the platform schedules them on
// the main run loop). Errors are the platform's error dictionaries:
// "NSNetServicesErrorCode" (the -72000 family) and "NSNetServicesErrorDomain"
// (10, the mDNS domain).
//
// The service also carries the script-facing extension that scripts receive
// for every service found (its runtime instance, resolving with script
// closures, addresses as text); it is its own delegate while it resolves that
// way, and its publish, stop and TXT callbacks then do nothing.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "brindle/brindle_value.h"
#include "net/AvahiConnection.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"

#include <functional>
#include <memory>

class NSNetService;
class NSNetServiceBrowser;

inline constexpr NSInteger NSNetServicesErrorDomainCode = 10;

// Every operation optional.
class NSNetServiceDelegate {
  public:
    virtual ~NSNetServiceDelegate() = default;
    virtual void netServiceDidPublish(NSNetService *) {}
    virtual void netService_didNotPublish(NSNetService *, NSDictionary *) {}
    virtual void netServiceDidResolveAddress(NSNetService *) {}
    virtual void netService_didNotResolve(NSNetService *, NSDictionary *) {}
    virtual void netServiceDidStop(NSNetService *) {}
    virtual void netService_didUpdateTXTRecordData(NSNetService *, NSData *) {}
};

class NSNetServiceBrowserDelegate {
  public:
    virtual ~NSNetServiceBrowserDelegate() = default;
    virtual void netServiceBrowser_didFindDomain_moreComing(NSNetServiceBrowser *, NSString *, BOOL) {}
    virtual void netServiceBrowser_didRemoveDomain_moreComing(NSNetServiceBrowser *, NSString *, BOOL) {}
    virtual void netServiceBrowser_didFindService_moreComing(NSNetServiceBrowser *, NSNetService *, BOOL) {}
    virtual void netServiceBrowser_didRemoveService_moreComing(NSNetServiceBrowser *, NSNetService *, BOOL) {}
    virtual void netServiceBrowserDidStopSearch(NSNetServiceBrowser *) {}
    virtual void netServiceBrowser_didNotSearch(NSNetServiceBrowser *, NSDictionary *) {}
};

// The platform's error dictionary for a code.
Ref<NSDictionary> NSNetServiceErrorDictionary(NSInteger code);

class NSNetService : public NSObject,
                     public NSNetServiceDelegate,
                     public PAVOIntrospection,
                     public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(NSNetService, NSObject)
  public:
    NSNetService() = default;
    ~NSNetService() override;
    static void registerClass(pavo::objc::ClassBuilder<NSNetService> &b);

    Ref<NSNetService> initWithDomain_type_name_port(NSString *domain, NSString *type, NSString *name,
                                                    int32_t port);
    Ref<NSNetService> initWithDomain_type_name(NSString *domain, NSString *type, NSString *name);
    static Ref<NSNetService> serviceFor(const pavo::net::DNSSDService &found);

    Ref<NSString> name() const { return NSString::fromUTF8(name_); }
    Ref<NSString> type() const { return NSString::fromUTF8(type_); }
    Ref<NSString> domain() const { return NSString::fromUTF8(domain_); }
    Ref<NSString> hostName() const { return hostName_.empty() ? nullptr : NSString::fromUTF8(hostName_); }
    NSInteger port() const { return port_; }
    // NSData objects holding a sockaddr_in or sockaddr_in6 each.
    Ref<NSArray> addresses() const;
    Ref<NSData> TXTRecordData() const { return txt_; }
    // Published services announce the new record.
    BOOL setTXTRecordData(NSData *data);
    // No streams over the local network: always NO.
    BOOL getInputStream_outputStream(NSObject **input, NSObject **output);

    void setDelegate(NSObject *delegate) { delegate_ = delegate; }
    Ref<NSObject> delegate() const { return delegate_.lock(); }

    void publish() { publishWithOptions(0); }
    void publishWithOptions(NSUInteger options);
    void resolveWithTimeout(double seconds);
    void stop();
    void startMonitoring() {}
    void stopMonitoring() {}

    static Ref<NSData> dataFromTXTRecordDictionary(NSDictionary *dictionary);
    static Ref<NSDictionary> dictionaryFromTXTRecordData(NSData *data);
    // The record as avahi takes it: one "key=value" string per entry.
    static std::vector<std::string> txtStrings(NSData *data);
    static Ref<NSData> txtData(const std::vector<std::string> &strings);

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;

    // ---- the script-facing extension
    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *ri) override { runtimeInstance_ = ri; }
    using Hook = std::function<void(NSNetService *)>;
    using ErrorHook = std::function<void(NSNetService *, NSDictionary *)>;
    void setDidResolveAddressBlock(Hook hook) { didResolveAddressBlock_ = std::move(hook); }
    void setErrorBlock(ErrorHook hook) { errorBlock_ = std::move(hook); }
    // Dotted decimal and standard IPv6 text, other families skipped.
    Ref<NSArray> readableAddresses() const;
    void resolveWithResolveClosure_erroreClosure_timeout(brindle_closure_s *resolve, brindle_closure_s *error,
                                                         double timeout);
    void netServiceDidResolveAddress(NSNetService *) override;
    void netService_didNotResolve(NSNetService *, NSDictionary *error) override;
    void setValue_forUndefinedKey(NSObject *, NSString *) override {}

  private:
    NSNetServiceDelegate *delegateObject() const;
    void releaseClosures();

    std::string name_, type_, domain_, hostName_;
    NSInteger port_ = -1;
    std::vector<pavo::net::DNSSDAddress> addresses_;
    Ref<NSData> txt_;
    Weak<NSObject> delegate_;
    std::shared_ptr<pavo::net::AvahiConnection::Operation> publishing_, resolving_;
    uint64_t resolveGeneration_ = 0; // a time-out of an older resolve finds it moved on

    Ref<PAVORuntimeInstance> runtimeInstance_;
    Hook didResolveAddressBlock_;
    ErrorHook errorBlock_;
    brindle_vm *closureVM_ = nullptr;
    brindle_closure_s *resolveClosure_ = nullptr, *errorClosure_ = nullptr;
};

class NSNetServiceBrowser : public NSObject {
    PAVO_OBJC_CLASS(NSNetServiceBrowser, NSObject)
  public:
    NSNetServiceBrowser() = default;
    ~NSNetServiceBrowser() override;
    static void registerClass(pavo::objc::ClassBuilder<NSNetServiceBrowser> &b);

    void setDelegate(NSObject *delegate) { delegate_ = delegate; }
    void searchForServicesOfType_inDomain(NSString *type, NSString *domain);
    void searchForBrowsableDomains() { searchForDomains(false); }
    void searchForRegistrationDomains() { searchForDomains(true); }
    // Ends the search; the delegate hears netServiceBrowserDidStopSearch.
    void stop();
    BOOL isSearching() const { return op_ != nullptr; }

  private:
    NSNetServiceBrowserDelegate *delegateObject() const;
    void searchForDomains(bool registration);
    void failed(int code);

    Weak<NSObject> delegate_;
    std::shared_ptr<pavo::net::AvahiConnection::Operation> op_;
    // A service seen on several interfaces or protocols is one service, counted.
    struct Seen {
        pavo::net::DNSSDService service;
        Ref<NSNetService> object;
        int count = 0;
    };
    std::vector<Seen> seen_;
    std::vector<std::pair<std::string, int>> domains_;
};
