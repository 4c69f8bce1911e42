// The Eddystone scanner scripts make: its own delegate, turning every report
// into a script event on the main thread ("DidFindBeacon", "DidUpdateBeacon",
// "DidLoseBeacon" with the sighting, "DidFindURL" with the URL's text,
// "DidFail" with the error's description, "DidUpdateState").
//
// Updates and URLs are coalesced: while one beacon's "DidUpdateBeacon" (or
// one URL's "DidFindURL") waits for the main queue, a newer report replaces
// its argument instead of queueing another block, so a slow script never
// grows the main queue by the radio's rate.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "device/bluetooth/ESSBeaconScanner.h"

#include <map>
#include <mutex>
#include <string>

class PAVOEddystoneScanner : public ESSBeaconScanner,
                             public ESSBeaconScannerDelegate,
                             public PAVOIntrospection,
                             public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOEddystoneScanner, ESSBeaconScanner)
  public:
    PAVOEddystoneScanner() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOEddystoneScanner> &b);
    Ref<NSObject> init() override;
    void setValue_forUndefinedKey(NSObject *, NSString *) override {}

    // The radio's state, observable for bindings under this key.
    NSInteger bluetoothState() const { return bluetoothManagerState(); }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

    void beaconScanner_didFindBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) override;
    void beaconScanner_didLoseBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) override;
    void beaconScanner_didUpdateBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) override;
    void beaconScanner_didFindURL(ESSBeaconScanner *, NSString *url) override;
    void beaconScanner_didFailWithError(ESSBeaconScanner *, NSError *error) override;
    void beaconScannerDidUpdateState(ESSBeaconScanner *) override;

  protected:
    void stateChanged() override;

  private:
    // An argument for the event: a native object (type tag 17) or a text.
    struct Argument {
        Ref<NSObject> object;
        std::string text;
        bool isText = false;
    };
    void post(const char *event, Argument argument);
    // Posts once per key while one is waiting; later reports replace the argument.
    void postCoalesced(const char *event, const std::string &key, Argument argument);
    void run(PAVORuntimeInstance *ri, const char *event, const Argument &argument);

    mutable std::mutex lock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    std::map<std::string, Argument> waiting_; // by event and key, under lock_
};
