// The app as a Bluetooth LE peripheral. From the service description the
// project stores ("services": service dictionaries with "UUID", "isPrimary"
// and "characteristics", each characteristic with "UUID", "properties",
// "permissions", "userDescription" and "format") it publishes services and
// advertises them under "peripheralName". Remote centrals read, write and
// subscribe; scripts set values, which the codecs encode, which later reads
// answer and which go to every subscribed central, with a queue that resends
// what the radio could not take at once.
//
// Requests are answered with ATT result codes: 0 success, 2 read not
// permitted, 3 write not permitted, 7 invalid offset. A read needs the read
// property and the readable permission (checked before the offset); a write
// needs the property of its kind (write, or write without response) and the
// writeable permission; a queued write that spans several characteristics
// is refused whole, since one stored value cannot take it. A value the
// codecs refuse is neither stored nor sent. `stop` also cancels a run that
// waits for Bluetooth.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/bluetooth/BluetoothRadio.h"
#include "platform/bluetooth/CBPeripheral.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PAVOBluetoothPeripheral : public NSObject,
                                public PAVORuntimeInstanceProtocol,
                                public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOBluetoothPeripheral, NSObject)
  public:
    PAVOBluetoothPeripheral() = default;
    ~PAVOBluetoothPeripheral() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOBluetoothPeripheral> &b);

    Ref<NSObject> init() override;

    Ref<NSArray> services() const { return configuredServices_; }
    void setServices(NSArray *services) { configuredServices_ = services; }
    Ref<NSString> peripheralName() const { return configuredName_; }
    void setPeripheralName(NSString *name) { configuredName_ = name; }
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    NSInteger state() const;
    BOOL isAdvertising() const;
    BOOL isRunning() const { return isRunning_; }

    void run();
    void stop();
    void startAdvertisingServiceName_UUID(NSString *name, NSArray *uuids);
    void stopAdvertising();
    // The radio chooses its own latency here; accepted and ignored.
    void setDesiredConnectionLatency_forCentral(NSInteger latency, CBCentral *central);
    // A service dictionary of the description's form (scripts hold no service objects).
    BOOL addService(NSDictionary *service);
    void removeService(NSString *uuid);
    void removeAllServices();
    void respondToRequest_withResult(CBATTRequest *request, NSInteger result);
    BOOL updateValue_forCharacteristic_onSubscribedCentrals(NSData *value, CBCharacteristic *characteristic,
                                                            NSArray *centrals);
    void setValue_forCharacteristicUUID(NSObject *value, NSString *uuid);
    void setValue_forCharacteristic(NSObject *value, CBCharacteristic *characteristic);
    // The published characteristic with that UUID (any spelling), or nil.
    Ref<CBCharacteristic> publishedCharacteristic(NSString *uuid) const;
    // Resend queue entries waiting for the radio.
    NSUInteger pendingUpdates() const { return todo_.size(); }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

    // ---- what the radio reports (main thread) ----
    void radioStateChanged(pavo::bluetooth::RadioState state);
    void readRequest(const pavo::bluetooth::ReadRequest &request);
    void writeRequests(const std::vector<pavo::bluetooth::WriteRequest> &requests);
    void subscribed(const std::string &central, uint16_t characteristic);
    void unsubscribed(const std::string &central, uint16_t characteristic);
    void readyToUpdateSubscribers();

  private:
    struct Published {
        Ref<CBCharacteristic> characteristic;
        uint32_t permissions = 0;
        std::vector<std::string> subscribers;
    };
    // Builds the radio's form of one service dictionary; false when its UUID is no UUID.
    bool describe(NSDictionary *service, pavo::bluetooth::LocalService &out,
                  std::vector<uint32_t> &permissions);
    void publish(pavo::bluetooth::LocalService &service, const std::vector<uint32_t> &permissions);
    Published *publishedWithHandle(uint16_t handle);

    std::shared_ptr<pavo::bluetooth::Radio> radio_;
    std::shared_ptr<pavo::bluetooth::PeripheralDelegate> delegate_;
    pavo::bluetooth::ClientId client_ = 0;
    // Representative UUID text to the published characteristic; rebuilt by every run.
    std::map<std::string, Published> published_;
    BOOL needsToRun_ = NO;
    BOOL isRunning_ = NO;
    Ref<NSArray> configuredServices_;
    Ref<NSString> configuredName_;
    struct Pending {
        pavo::bluetooth::Bytes value;
        Ref<CBCharacteristic> characteristic;
    };
    std::vector<Pending> todo_;
    mutable std::mutex lock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
