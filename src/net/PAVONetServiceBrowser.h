// Script-facing Bonjour: PAVONetServiceBrowser is a data set whose rows are
// the services found for one type and domain (a service without a port is
// resolved first, within `resolveTimeout`), with script events and the
// closures the search operations hold; PAVONetService owns one NSNetService
// for publishing, resolving and monitoring with native hooks.
//
// Everything here runs on the main queue, where the net services call back.
// Closures are retained with their machine while held and released when
// replaced or when the browser goes.
#pragma once

#include "data/PAVODataSet.h"
#include "net/NSNetService.h"

#include <functional>

// One object plays three parts: it is the data set that scripts read, the delegate of the search,
// and the delegate of the services it has to resolve. A resolve outcome therefore comes back to
// the same object that holds the rows, and no second listener has to be kept in step with it.
class PAVONetServiceBrowser : public PAVODataSet,
                              public NSNetServiceBrowserDelegate,
                              public NSNetServiceDelegate {
    PAVO_OBJC_CLASS(PAVONetServiceBrowser, PAVODataSet)
  public:
    PAVONetServiceBrowser() = default;
    // The held closures are raw pointers, which member destruction does not release, so the
    // destructor cannot be left to the compiler.
    ~PAVONetServiceBrowser() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVONetServiceBrowser> &b);
    static Ref<NSMutableDictionary> defaultProperties();

    Ref<NSObject> init() override;

    Ref<NSString> serviceType() const { return serviceType_; }
    void setServiceType(NSString *type);
    Ref<NSString> domain() const { return domain_; }
    void setDomain(NSString *domain);
    double resolveTimeout() const { return resolveTimeout_; }
    // Takes seconds and stores them as given, with no range check.
    void setResolveTimeout(double seconds) { resolveTimeout_ = seconds; }
    // Hands out the browser's own array under its read-only type, not a copy, so later changes to
    // it show through. Copy it before keeping it or looping over it while a search runs. It is
    // null until the array has been made.
    Ref<NSArray> discoveredServices() const { return discovered_; }

    void run() override;
    BOOL runOnce();
    void stop() override;

    void searchForServicesOfType_inDomain_findClosure_removeClosure_errorClosure(NSString *type,
                                                                                 NSString *domain,
                                                                                 brindle_closure_s *find,
                                                                                 brindle_closure_s *remove,
                                                                                 brindle_closure_s *error);
    void searchForBrowsableDomainsWithFindClosure_removeClosure_errorClosure(brindle_closure_s *find,
                                                                             brindle_closure_s *remove,
                                                                             brindle_closure_s *error);
    void searchForServicesOfType_inDomain(NSString *type, NSString *domain);
    void searchForBrowsableDomains();
    void searchForRegistrationDomains();

    NSInteger rows() override;
    // The count is fixed, so valid column numbers run from 0 to 5. nameForColumn and
    // valueForRow_column have to cover the same six; adding a column means changing the three
    // together.
    NSInteger columns() override { return 6; }
    Ref<NSObject> nameForColumn(NSInteger column) override;
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override;

    // Native hooks; the closures' wrappers are set by the search operations.
    using ServiceBlock = std::function<void(NSNetService *)>;
    using ErrorBlock = std::function<void(NSDictionary *)>;
    using DomainBlock = std::function<void(NSString *)>;
    // An unset hook is an empty std::function, and calling one throws, so each must be tested
    // before the call. The search operations also write to these fields, so a hook set by native
    // code can be replaced by a later search that brings closures.
    ServiceBlock didFindServiceBlock, didRemoveServiceBlock;
    ErrorBlock errorBlock;
    DomainBlock didFindDomainBlock, didRemoveDomainBlock;
    std::function<void()> didStopSearchBlock;

    // ---- the platform's callbacks
    void netServiceBrowser_didFindService_moreComing(NSNetServiceBrowser *, NSNetService *service,
                                                     BOOL) override;
    void netServiceBrowser_didRemoveService_moreComing(NSNetServiceBrowser *, NSNetService *service,
                                                       BOOL) override;
    void netServiceBrowser_didFindDomain_moreComing(NSNetServiceBrowser *, NSString *domain, BOOL) override;
    void netServiceBrowser_didRemoveDomain_moreComing(NSNetServiceBrowser *, NSString *domain, BOOL) override;
    void netServiceBrowserDidStopSearch(NSNetServiceBrowser *) override;
    void netServiceBrowser_didNotSearch(NSNetServiceBrowser *, NSDictionary *error) override;
    // This callback and the next belong to the service delegate, not to the browser delegate
    // above. The service passed in is what tells which resolve has ended.
    void netServiceDidResolveAddress(NSNetService *service) override;
    void netService_didNotResolve(NSNetService *service, NSDictionary *error) override;

  private:
    // The values index closures_, and SlotCount gives its size: with five slots numbered 0 to 4,
    // SlotCount is 5. A new slot must go before SlotCount, or the array has no place for it.
    enum Slot { FindService, RemoveService, Error, FindDomain, RemoveDomain, SlotCount };
    void hold(Slot slot, brindle_closure_s *closure);
    void releaseClosures();
    void callClosure(Slot slot, NSObject *argument, int tag);
    void fire(const char *event, NSObject *argument, int tag);
    void found(NSNetService *service);
    void add(NSNetService *service);
    void buildWrappers();
    void startSearch(NSString *type, NSString *domain);

    Ref<NSNetServiceBrowser> browser_;
    Ref<NSString> serviceType_, domain_;
    double resolveTimeout_ = 5.0;
    Ref<NSMutableArray> discovered_;
    Ref<NSMutableArray> resolving_;
    BOOL rerun_ = NO;
    // One machine is recorded for the whole set of slots. Closures held at the same time must
    // therefore belong to the same machine, since a closure has to be released in the machine that
    // retained it.
    brindle_vm *closureVM_ = nullptr;
    // The empty initialiser sets the slots to null, which marks a slot without a closure.
    brindle_closure_s *closures_[SlotCount] = {};
};

// Most calls go straight to the owned NSNetService, while its callbacks arrive here as the
// delegate methods below. The forwarding methods use service_ without testing it, so an
// initialiser must have set it before they are called; service() can be called earlier and then
// gives null.
class PAVONetService : public NSObject, public NSNetServiceDelegate {
    PAVO_OBJC_CLASS(PAVONetService, NSObject)
  public:
    PAVONetService() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVONetService> &b);

    Ref<PAVONetService> initWithDomain_type_name_port(NSString *domain, NSString *type, NSString *name,
                                                      int32_t port);
    Ref<PAVONetService> initWithDomain_type_name(NSString *domain, NSString *type, NSString *name);
    // The two TXT record conversions are static and touch no instance, so they can be used before
    // a service exists, for example to prepare the data for setTXTRecordData.
    static Ref<NSData> dataFromTXTRecordDictionary(NSDictionary *d) {
        return NSNetService::dataFromTXTRecordDictionary(d);
    }
    static Ref<NSDictionary> dictionaryFromTXTRecordData(NSData *d) {
        return NSNetService::dictionaryFromTXTRecordData(d);
    }

    // The pointer is borrowed: it stays good while this object keeps its service_, and the caller
    // must take a reference of its own to hold it longer.
    NSNetService *service() const { return service_.get(); }
    Ref<NSArray> addresses() const { return service_->addresses(); }
    Ref<NSString> domain() const { return service_->domain(); }
    Ref<NSString> hostName() const { return service_->hostName(); }
    Ref<NSString> name() const { return service_->name(); }
    Ref<NSString> type() const { return service_->type(); }
    NSInteger port() const { return service_->port(); }
    Ref<NSData> TXTRecordData() const { return service_->TXTRecordData(); }
    BOOL setTXTRecordData(NSData *data);
    BOOL getInputStream_outputStream(NSObject **in, NSObject **out) {
        return service_->getInputStream_outputStream(in, out);
    }
    void publish() { service_->publish(); }
    void publishWithOptions(NSUInteger options) { service_->publishWithOptions(options); }
    void resolveWithTimeout(double seconds) { service_->resolveWithTimeout(seconds); }
    void stop() { service_->stop(); }
    void startMonitoring() { service_->startMonitoring(); }
    void stopMonitoring() { service_->stopMonitoring(); }
    Ref<NSString> description() const override;

    std::function<void()> didPublishBlock, didResolveAddressBlock, didStopBlock;
    // There is one error hook but two failure callbacks, for publishing and for resolving, and
    // both bring a dictionary. The hook's argument does not say which operation it was.
    std::function<void(NSDictionary *)> errorBlock;
    std::function<void(NSData *)> didUpdateTXTRecordDataBlock;

    void netServiceDidPublish(NSNetService *) override;
    void netService_didNotPublish(NSNetService *, NSDictionary *error) override;
    void netServiceDidResolveAddress(NSNetService *) override;
    void netService_didNotResolve(NSNetService *, NSDictionary *error) override;
    void netServiceDidStop(NSNetService *) override;
    void netService_didUpdateTXTRecordData(NSNetService *, NSData *data) override;

  private:
    Ref<NSNetService> service_;
};
