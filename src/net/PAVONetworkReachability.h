// Reachability for scripts: whether the network, or one host, can be reached,
// with a script closure run at every status while monitoring (status first
// soon after the start, then at each change), and the device's own addresses
// as text. The watching is NetworkReachability's, from the kernel's tables.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "brindle/brindle_value.h"
#include "net/NetworkReachability.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"

#include <functional>
#include <memory>

class PAVONetworkReachability : public NSObject, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVONetworkReachability, NSObject)
  public:
    PAVONetworkReachability();
    ~PAVONetworkReachability() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVONetworkReachability> &b);

    Ref<NSObject> init() override;
    // Watches the host instead of the general connectivity.
    Ref<PAVONetworkReachability> initWithDomain(NSString *host);

    void setOnStatusChangeClosure(brindle_closure_t *closure);
    // The native form of the status-change handler; runs on the main queue.
    void setReachabilityStatusChangeBlock(std::function<void(int64_t status)> block);

    void startMonitoring();
    void stopMonitoring();
    int64_t networkReachabilityStatus() const { return status_; }
    BOOL isReachable() const { return status_ == 1 || status_ == 2; }
    BOOL isReachableViaWWAN() const { return status_ == 1; }
    BOOL isReachableViaWiFi() const { return status_ == 2; }
    Ref<NSString> localizedNetworkReachabilityStatusString() const;

    static Ref<NSDictionary> getAllIPAddresses();
    // Wi-Fi then cellular, IPv4 first either way; "0.0.0.0" when none.
    static Ref<NSString> getIPAddress(BOOL preferIPv4);
    // "en0" when none is given; "" when the interface has no address.
    static Ref<NSString> ipAddressForNetworkInterface(NSString *name);

    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override {
        runtimeInstance_ = runtimeInstance;
    }

  private:
    void report(pavo::net::ReachabilityStatus status);
    void releaseClosure();

    std::string host_;
    int64_t status_ = -1;
    std::unique_ptr<pavo::net::ReachabilityWatcher> watcher_;
    std::function<void(int64_t)> block_;
    brindle_closure_t *closure_ = nullptr; // retained in closureVM_
    brindle_vm *closureVM_ = nullptr;      // borrowed: where closure_ is retained
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
