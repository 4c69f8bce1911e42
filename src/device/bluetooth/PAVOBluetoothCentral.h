// The Bluetooth LE central as a tree-shaped data set. While it runs it scans
// for the services the project configured ("services": one dictionary per
// wanted characteristic, "serviceUUID" and "characteristicUUID"), connects
// to each new peripheral the script's "ShouldConnect" does not refuse,
// discovers the configured services and characteristics, reads the readable
// ones, subscribes to the notifying ones, and turns every value that arrives
// into one dictionary: the data set's value, the script's "NewValue", and
// listener event 0. Beside that flow it offers direct operations addressed
// by UUID texts.
//
// It is a client of the process's radio (platform/bluetooth/BluetoothRadio.h),
// so every callback arrives on the main thread. UUIDs are compared as
// `CBUUID`s, so "180d", "180D" and the 128-bit form on the base UUID all name
// one service. Sound forms kept here: a configured or script UUID text that
// is no UUID is reported ("DidFail") and skipped; `stop` also cancels a run
// that waits for Bluetooth; a peripheral whose connection failed is
// forgotten, so it is tried again when it is heard again; a value the codecs
// cannot encode is not written (the write answers NO and reports).
#pragma once

#include "data/PAVODataSet.h"
#include "platform/bluetooth/BluetoothRadio.h"
#include "platform/bluetooth/CBPeripheral.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"

#include <map>
#include <memory>
#include <string>

class PAVOBluetoothCentral : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOBluetoothCentral, PAVODataSet)
  public:
    PAVOBluetoothCentral() = default;
    ~PAVOBluetoothCentral() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOBluetoothCentral> &b);

    Ref<NSObject> init() override;
    Ref<NSObject> initWithProperties(NSDictionary *properties);

    // The configured service list.
    Ref<NSArray> services() const { return services_; }
    void setServices(NSArray *services);
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    // A member of the value dictionary ("data", "decodedValue", ...).
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    BOOL treeData() const override { return YES; }

    // ---- the data set ----
    void run() override;
    void stop() override;
    NSInteger state() const;

    // ---- scanning and connections ----
    void scanForPeripheralsWithConfiguredServices();
    // `services` holds CBUUIDs or UUID texts; nil or empty scans for everything.
    void scanForPeripheralsWithServices_allowDuplicates(NSArray *services, BOOL allowDuplicates);
    void stopScan();
    BOOL isScanning() const;
    Ref<NSArray> retrieveConnectedPeripheralsForConfiguredServices();
    // Identifier texts (or CBPeripherals) to the peripherals the radio knows.
    Ref<NSArray> retrievePeripherals(NSArray *identifiers);
    void connectPeripheral_notifyOnDisconnection(CBPeripheral *peripheral, BOOL notify);
    void cancelPeripheralConnection(CBPeripheral *peripheral);
    void disconnectPeripherals();
    void disconnectPeripheral(CBPeripheral *peripheral);
    Ref<NSArray> knownPeripherals() const { return knownPeripherals_; }

    // ---- direct operations ----
    BOOL readValueForPeripheral_service_characteristic(NSString *peripheral, NSString *service,
                                                       NSString *characteristic);
    BOOL writeValue_forPeripheral_service_characteristic_type(NSObject *value, NSString *peripheral,
                                                              NSString *service, NSString *characteristic,
                                                              NSInteger type);
    BOOL setNotifyValue_forPeripheral_service_characteristic(BOOL enabled, NSString *peripheral,
                                                             NSString *service, NSString *characteristic);
    Ref<NSObject> convertCharacteristicValue(CBCharacteristic *characteristic);
    Ref<NSData> convertValue_forCharacteristic(NSObject *value, CBCharacteristic *characteristic);
    Ref<CBCharacteristic> characteristicForPeripheral_service_characteristic(NSString *peripheral,
                                                                             NSString *service,
                                                                             NSString *characteristic);

    // ---- what the radio reports (main thread) ----
    void radioStateChanged(pavo::bluetooth::RadioState state);
    void discovered(const pavo::bluetooth::Advertisement &advertisement);
    void connected(const std::string &peripheral);
    void connectFailed(const std::string &peripheral, const std::string &error);
    void disconnected(const std::string &peripheral, const std::string &error);
    void servicesDiscovered(const std::string &peripheral,
                            const std::vector<pavo::bluetooth::RemoteService> &list,
                            const std::string &error);
    void characteristicsDiscovered(const std::string &peripheral, uint16_t service,
                                   const std::vector<pavo::bluetooth::RemoteCharacteristic> &list,
                                   const std::string &error);
    void descriptorsDiscovered(const std::string &peripheral, uint16_t characteristic,
                               const std::vector<pavo::bluetooth::RemoteDescriptor> &list,
                               const std::string &error);
    void valueUpdated(const std::string &peripheral, uint16_t characteristic,
                      const pavo::bluetooth::Bytes &value, const std::string &error);
    void otherAnswer(const std::string &error);
    void notifyStateChanged(const std::string &peripheral, uint16_t characteristic, bool notifying,
                            const std::string &error);

    // Stores the error, fires "DidFail" and tells listeners (event 2).
    void reportError(const std::string &description);

  private:
    Ref<CBPeripheral> peripheralFor(const std::string &identifier);
    BOOL isKnown(const CBPeripheral *peripheral) const;
    void forget(const CBPeripheral *peripheral);
    void switchNotificationsOff(CBPeripheral *peripheral);
    // The configured characteristic UUIDs, of one service or of all.
    std::vector<Ref<CBUUID>> configuredCharacteristics(const CBUUID *service) const;
    Ref<CBUUID> uuidFromObject(NSObject *object);
    BOOL askShouldConnect(CBPeripheral *peripheral, NSInteger rssi);
    void runClosure(const char *event, NSObject *argument, uint32_t tag);

    std::shared_ptr<pavo::bluetooth::Radio> radio_;
    std::shared_ptr<pavo::bluetooth::CentralDelegate> delegate_;
    pavo::bluetooth::ClientId client_ = 0;
    Ref<NSMutableArray> knownPeripherals_;
    Ref<NSArray> services_;
    Ref<NSMutableArray> serviceUUIDs_; // nil before the first configured scan
    BOOL needsToRun_ = NO;
    BOOL scanning_ = NO;
    // Every peripheral object this central handed out, by identifier.
    std::map<std::string, Ref<CBPeripheral>> peripherals_;
};
