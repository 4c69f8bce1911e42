// The device's Bluetooth LE radio, as the central and peripheral classes and
// the beacon scanners see it.
//
// The process has one radio (a documented singleton, replaceable with
// `setRadio`); the first `radio()` call chooses the default: the host's
// adapter when one answers, otherwise the simulated radio that follows the
// device hub. Each user of the radio registers a client (a central or a
// peripheral delegate, held weakly) and addresses the radio through the
// client's id; scans, connections, subscriptions and published services
// belong to the client that asked for them, so two central managers never
// see each other's connections.
//
// Peripherals are named by a stable identifier text (upper-case
// 8-4-4-4-12) derived from the adapter and the device address, so one device
// keeps its identifier across runs and backends. GATT attributes are named by
// their handle within their peripheral (for the peripheral role: within the
// radio's local database). UUIDs are `CBUUID`s everywhere, never a
// backend's spelling.
//
// Every delegate call runs on the main queue, after the radio call that
// caused it has returned; a client removed (or whose delegate has gone) hears
// nothing more.
#pragma once

#include "platform/bluetooth/CBUUID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pavo::bluetooth {

using Bytes = std::vector<uint8_t>;

// The platform's manager-state numbers.
enum class RadioState : int {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

// The platform's peripheral connection states.
enum class ConnectionState : int { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

// Characteristic property bits (the low byte is the Bluetooth properties field).
enum : uint32_t {
    kPropertyBroadcast = 0x01,
    kPropertyRead = 0x02,
    kPropertyWriteWithoutResponse = 0x04,
    kPropertyWrite = 0x08,
    kPropertyNotify = 0x10,
    kPropertyIndicate = 0x20,
    kPropertySignedWrite = 0x40,
    kPropertyExtended = 0x80,
};
// Attribute permission bits of a published characteristic.
enum : uint32_t {
    kPermissionReadable = 0x01,
    kPermissionWriteable = 0x02,
    kPermissionReadEncrypted = 0x04,
    kPermissionWriteEncrypted = 0x08,
};
// ATT result codes of answers to requests.
enum : int {
    kATTSuccess = 0,
    kATTReadNotPermitted = 2,
    kATTWriteNotPermitted = 3,
    kATTInvalidOffset = 7,
    kATTRequestNotSupported = 6,
    kATTUnlikelyError = 14,
};

enum class WriteType : int { WithResponse = 0, WithoutResponse = 1 };

// One advertisement (or scan response merged into it) as heard.
struct Advertisement {
    std::string peripheral;  // stable identifier text
    std::string address;     // the device address, "AA:BB:CC:DD:EE:FF"
    Bytes raw;               // the AD structures as received
    int rssi = 0;            // dBm
    bool connectable = true; // from the advertising PDU type, not the AD data
    std::optional<std::string> localName;
    std::vector<Ref<CBUUID>> serviceUUIDs;
    std::vector<std::pair<Ref<CBUUID>, Bytes>> serviceData; // in the order heard
    std::optional<Bytes> manufacturerData;                  // company identifier (little-endian) first
    std::optional<int> txPower;
    std::vector<Ref<CBUUID>> solicitedServiceUUIDs;

    // The service data under `uuid` (compared as CBUUIDs), or null.
    const Bytes *serviceDataFor(const CBUUID *uuid) const;
    bool advertises(const CBUUID *service) const;
};

struct ScanOptions {
    std::vector<Ref<CBUUID>> services; // empty: every advertisement
    bool allowDuplicates = false;      // false: a peripheral is reported once until its data changes
};

// A remote peripheral's attributes, as discovered.
struct RemoteService {
    uint16_t handle = 0;
    Ref<CBUUID> uuid;
    bool primary = true;
};
struct RemoteCharacteristic {
    uint16_t handle = 0;
    uint16_t service = 0; // the handle of its service
    Ref<CBUUID> uuid;
    uint32_t properties = 0;
};
struct RemoteDescriptor {
    uint16_t handle = 0;
    uint16_t characteristic = 0;
    Ref<CBUUID> uuid;
};

// Errors reach delegates as text; empty means success.
using ErrorText = std::string;

class CentralDelegate {
  public:
    virtual ~CentralDelegate() = default;
    virtual void radioStateChanged(RadioState) {}
    virtual void discovered(const Advertisement &) {}
    virtual void connected(const std::string & /*peripheral*/) {}
    virtual void connectFailed(const std::string & /*peripheral*/, const ErrorText &) {}
    virtual void disconnected(const std::string & /*peripheral*/, const ErrorText &) {}
    virtual void servicesDiscovered(const std::string & /*peripheral*/, const std::vector<RemoteService> &,
                                    const ErrorText &) {}
    virtual void characteristicsDiscovered(const std::string & /*peripheral*/, uint16_t /*service*/,
                                           const std::vector<RemoteCharacteristic> &, const ErrorText &) {}
    virtual void descriptorsDiscovered(const std::string & /*peripheral*/, uint16_t /*characteristic*/,
                                       const std::vector<RemoteDescriptor> &, const ErrorText &) {}
    // A read's answer or a notification.
    virtual void valueUpdated(const std::string & /*peripheral*/, uint16_t /*characteristic*/, const Bytes &,
                              const ErrorText &) {}
    virtual void descriptorValueUpdated(const std::string & /*peripheral*/, uint16_t /*descriptor*/,
                                        const Bytes &, const ErrorText &) {}
    // Only writes with response are answered.
    virtual void valueWritten(const std::string & /*peripheral*/, uint16_t /*characteristic*/,
                              const ErrorText &) {}
    virtual void notifyStateChanged(const std::string & /*peripheral*/, uint16_t /*characteristic*/,
                                    bool /*notifying*/, const ErrorText &) {}
    virtual void rssiRead(const std::string & /*peripheral*/, int /*rssi*/, const ErrorText &) {}
};

// What our own peripheral publishes.
struct LocalDescriptor {
    Ref<CBUUID> uuid;
    Bytes value;
};
struct LocalCharacteristic {
    Ref<CBUUID> uuid;
    uint32_t properties = 0;
    uint32_t permissions = 0;
    std::optional<Bytes> value; // none: reads come to the delegate
    std::vector<LocalDescriptor> descriptors;
    uint16_t handle = 0; // given by addService
};
struct LocalService {
    Ref<CBUUID> uuid;
    bool primary = true;
    std::vector<LocalCharacteristic> characteristics;
    uint16_t handle = 0; // given by addService
};

// A remote central's request; answered through Radio::respond with its id.
struct ReadRequest {
    uint64_t id = 0;
    std::string central; // the central's identifier text
    uint16_t characteristic = 0;
    Ref<CBUUID> uuid;        // the characteristic's
    uint32_t properties = 0; // the characteristic's
    size_t offset = 0;
};
struct WriteRequest {
    uint64_t id = 0;
    std::string central;
    uint16_t characteristic = 0;
    Ref<CBUUID> uuid;
    uint32_t properties = 0;
    size_t offset = 0;
    Bytes value;
    bool needsResponse = true; // false for a write command (without response)
};

struct AdvertisingData {
    std::optional<std::string> localName;
    std::vector<Ref<CBUUID>> serviceUUIDs;
};

class PeripheralDelegate {
  public:
    virtual ~PeripheralDelegate() = default;
    virtual void radioStateChanged(RadioState) {}
    virtual void serviceAdded(const CBUUID * /*service*/, const ErrorText &) {}
    virtual void advertisingStarted(const ErrorText &) {}
    virtual void readRequest(const ReadRequest &) {}
    // Several requests at once form one queued (long or batched) write.
    virtual void writeRequests(const std::vector<WriteRequest> &) {}
    virtual void subscribed(const std::string & /*central*/, uint16_t /*characteristic*/) {}
    virtual void unsubscribed(const std::string & /*central*/, uint16_t /*characteristic*/) {}
    // The transmit queue has room again after updateValue refused.
    virtual void readyToUpdateSubscribers() {}
};

using ClientId = uint64_t;

class Radio {
  public:
    virtual ~Radio() = default;
    // "simulated", "bluez", or a test's own.
    virtual std::string name() const = 0;
    virtual RadioState state() const = 0;

    virtual ClientId addCentral(std::weak_ptr<CentralDelegate> delegate) = 0;
    virtual ClientId addPeripheral(std::weak_ptr<PeripheralDelegate> delegate) = 0;
    // Ends the client's scan, connections, services and advertising.
    virtual void removeClient(ClientId client) = 0;

    // ---- central role ----
    // A second call replaces the first scan's options.
    virtual void startScan(ClientId client, const ScanOptions &options) = 0;
    virtual void stopScan(ClientId client) = 0;
    virtual bool isScanning(ClientId client) const = 0;

    virtual void connect(ClientId client, const std::string &peripheral) = 0;
    // Cancels a pending or made connection; the delegate hears `disconnected`.
    virtual void disconnect(ClientId client, const std::string &peripheral) = 0;
    virtual ConnectionState connectionState(ClientId client, const std::string &peripheral) const = 0;
    // The peripheral's name as last heard or read, if any.
    virtual std::optional<std::string> peripheralName(const std::string &peripheral) const = 0;
    // Peripherals the radio knows by identifier (seen, or paired with the host).
    virtual std::vector<std::string> knownPeripherals(const std::vector<std::string> &identifiers) const = 0;
    // Peripherals connected to the host that offer one of `services`.
    virtual std::vector<std::string> connectedPeripherals(const std::vector<Ref<CBUUID>> &services) const = 0;

    // An empty filter discovers everything.
    virtual void discoverServices(ClientId client, const std::string &peripheral,
                                  const std::vector<Ref<CBUUID>> &filter) = 0;
    virtual void discoverCharacteristics(ClientId client, const std::string &peripheral, uint16_t service,
                                         const std::vector<Ref<CBUUID>> &filter) = 0;
    virtual void discoverDescriptors(ClientId client, const std::string &peripheral,
                                     uint16_t characteristic) = 0;
    virtual void readValue(ClientId client, const std::string &peripheral, uint16_t characteristic) = 0;
    virtual void readDescriptor(ClientId client, const std::string &peripheral, uint16_t descriptor) = 0;
    virtual void writeValue(ClientId client, const std::string &peripheral, uint16_t characteristic,
                            const Bytes &value, WriteType type) = 0;
    virtual void setNotify(ClientId client, const std::string &peripheral, uint16_t characteristic,
                           bool enabled) = 0;
    // The ATT MTU of the connection (23 until negotiated).
    virtual int mtu(ClientId client, const std::string &peripheral) const = 0;
    virtual void readRSSI(ClientId client, const std::string &peripheral) = 0;

    // ---- peripheral role ----
    // Gives the service and its characteristics their handles.
    virtual void addService(ClientId client, LocalService &service) = 0;
    virtual void removeService(ClientId client, const CBUUID *service) = 0;
    virtual void removeAllServices(ClientId client) = 0;
    virtual void startAdvertising(ClientId client, const AdvertisingData &data) = 0;
    virtual void stopAdvertising(ClientId client) = 0;
    virtual bool isAdvertising(ClientId client) const = 0;
    // Answers a read (with the value) or the first request of a write.
    virtual void respond(ClientId client, uint64_t request, int result, const Bytes &value) = 0;
    // Notifies `centrals` (empty: every subscribed central); false when the
    // transmit queue is full, and `readyToUpdateSubscribers` follows later.
    virtual bool updateValue(ClientId client, uint16_t characteristic, const Bytes &value,
                             const std::vector<std::string> &centrals) = 0;
};

// The process's radio; chosen on first use (see above).
Radio &radio();
std::shared_ptr<Radio> sharedRadio();
// Replaces the radio; clients already registered keep the radio they hold.
void setRadio(std::shared_ptr<Radio> radio);

// The stable identifier text of the device `address` seen by `adapter`
// (any text naming the adapter, such as its own address): a name-based
// (SHA-1) UUID, so the same pair always gives the same identifier.
std::string peripheralIdentifier(const std::string &adapter, const std::string &address);

// AD structures: parsing what was heard, and building what we advertise.
// Fills `out`'s parsed fields from `raw` (kept as is); false when a structure
// runs past the end, with the fields read before it kept.
bool parseAdvertisingData(const Bytes &raw, Advertisement &out);
Bytes buildAdvertisingData(const Advertisement &fields);

// "AA:BB:CC:DD:EE:FF" in either case; the upper-case form, or empty.
std::string normalisedAddress(const std::string &text);

} // namespace pavo::bluetooth
