/*
 * Runs a Bluetooth central as a data set for scripts. Once Bluetooth is on, a run scans for the
 * configured services; discovered asks the script whether to connect, and the radio's reports then
 * lead from connected through services and characteristics to reads and subscriptions. Values come
 * back through valueUpdated, which publishes a dictionary to observers, the script and actions.
 * These steps share knownPeripherals_, the devices accepted or connected, and the peripheral's
 * hasDelegate flag, which lets discovery and value reports through. init must come first, because
 * it obtains the radio and registers with it.
 */
#include "device/bluetooth/PAVOBluetoothCentral.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "device/bluetooth/BTRegisteredUUID.h"
#include "device/bluetooth/PAVOGATTCodecs.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"

#include <algorithm>
#include <string>
#include <vector>

PAVO_OBJC_REGISTER(PAVOBluetoothCentral)

using namespace pavo::bluetooth;

namespace bt_central_parts {

// These go to bridge_objc2brindle_gcsafe with the object they describe, so a tag has to fit its
// object: the number tag goes with an NSNumber, the text tag with an NSString and the dictionary
// tag with the value dictionary.
constexpr uint32_t kTagNumber = 22, kTagText = 23, kTagDictionary = 25;
constexpr const char *kErrorDomain = "CBErrorDomain";

// The radio's reports, held weakly.
class CentralForwarder : public CentralDelegate {
  public:
    explicit CentralForwarder(PAVOBluetoothCentral *owner) : owner_(owner) {}
    void radioStateChanged(RadioState s) override {
        if (auto o = owner_.lock()) o->radioStateChanged(s);
    }
    void discovered(const Advertisement &ad) override {
        if (auto o = owner_.lock()) o->discovered(ad);
    }
    void connected(const std::string &p) override {
        if (auto o = owner_.lock()) o->connected(p);
    }
    void connectFailed(const std::string &p, const ErrorText &e) override {
        if (auto o = owner_.lock()) o->connectFailed(p, e);
    }
    void disconnected(const std::string &p, const ErrorText &e) override {
        if (auto o = owner_.lock()) o->disconnected(p, e);
    }
    void servicesDiscovered(const std::string &p, const std::vector<RemoteService> &l,
                            const ErrorText &e) override {
        if (auto o = owner_.lock()) o->servicesDiscovered(p, l, e);
    }
    void characteristicsDiscovered(const std::string &p, uint16_t s,
                                   const std::vector<RemoteCharacteristic> &l, const ErrorText &e) override {
        if (auto o = owner_.lock()) o->characteristicsDiscovered(p, s, l, e);
    }
    void descriptorsDiscovered(const std::string &p, uint16_t c, const std::vector<RemoteDescriptor> &l,
                               const ErrorText &e) override {
        if (auto o = owner_.lock()) o->descriptorsDiscovered(p, c, l, e);
    }
    void valueUpdated(const std::string &p, uint16_t c, const Bytes &v, const ErrorText &e) override {
        if (auto o = owner_.lock()) o->valueUpdated(p, c, v, e);
    }
    // Only the error of a descriptor read, a write or a signal strength read is passed on; the
    // descriptor value and the strength are not delivered.
    void descriptorValueUpdated(const std::string &, uint16_t, const Bytes &, const ErrorText &e) override {
        if (auto o = owner_.lock()) o->otherAnswer(e);
    }
    void valueWritten(const std::string &, uint16_t, const ErrorText &e) override {
        if (auto o = owner_.lock()) o->otherAnswer(e);
    }
    void notifyStateChanged(const std::string &p, uint16_t c, bool n, const ErrorText &e) override {
        if (auto o = owner_.lock()) o->notifyStateChanged(p, c, n, e);
    }
    void rssiRead(const std::string &, int, const ErrorText &e) override {
        if (auto o = owner_.lock()) o->otherAnswer(e);
    }

  private:
    Weak<PAVOBluetoothCentral> owner_;
};

Ref<NSString> centralText(const std::string &s) {
    return NSString::fromUTF8(s);
}

Ref<NSData> centralData(const Bytes &bytes) {
    return NSData::dataWithBytes_length(bytes.data(), bytes.size());
}

Bytes centralBytes(const NSData *data) {
    if (!data) return {};
    const auto *p = static_cast<const uint8_t *>(data->bytes());
    return Bytes(p, p + data->length());
}

// Compares with isEqual, not by pointer, because UUIDs parsed from the configuration and those
// reported by the radio can be separate objects.
bool containsUUID(const std::vector<Ref<CBUUID>> &list, const CBUUID *uuid) {
    return std::any_of(list.begin(), list.end(), [&](const Ref<CBUUID> &u) { return u->isEqual(uuid); });
}

// The keys of the value dictionary, in order; observers hear them all.
const char *const kValueKeys[] = {"data",        "characteristicUUID", "characteristicName", "serviceUUID",
                                  "serviceName", "peripheralId",       "peripheralName",     "decodedValue"};

} // namespace bt_central_parts

using namespace bt_central_parts;

void PAVOBluetoothCentral::registerClass(pavo::objc::ClassBuilder<PAVOBluetoothCentral> &b) {
    using C = PAVOBluetoothCentral;
    // The eight keys at the end of the exposed list have no registered property behind them:
    // valueForUndefinedKey looks them up in the latest value dictionary. The underscored lookup
    // method is registered but not exposed. A new key must be added here, in kValueKeys and in
    // valueUpdated to be exposed, observed and filled.
    b.method("init", &C::init)
        .method("initWithProperties:", &C::initWithProperties)
        .property("services", &C::services, &C::setServices)
        .readonlyProperty("state", &C::state)
        .readonlyProperty("isScanning", &C::isScanning)
        .readonlyProperty("knownPeripherals", &C::knownPeripherals)
        .method("run", &C::run)
        .method("stop", &C::stop)
        .method("scanForPeripheralsWithConfiguredServices", &C::scanForPeripheralsWithConfiguredServices)
        .method("scanForPeripheralsWithServices:allowDuplicates:",
                &C::scanForPeripheralsWithServices_allowDuplicates)
        .method("stopScan", &C::stopScan)
        .method("retrieveConnectedPeripheralsForConfiguredServices",
                &C::retrieveConnectedPeripheralsForConfiguredServices)
        .method("retrievePeripherals:", &C::retrievePeripherals)
        .method("connectPeripheral:notifyOnDisconnection:", &C::connectPeripheral_notifyOnDisconnection)
        .method("cancelPeripheralConnection:", &C::cancelPeripheralConnection)
        .method("disconnectPeripherals", &C::disconnectPeripherals)
        .method("disconnectPeripheral:", &C::disconnectPeripheral)
        .method("readValueForPeripheral:service:characteristic:",
                &C::readValueForPeripheral_service_characteristic)
        .method("writeValue:forPeripheral:service:characteristic:type:",
                &C::writeValue_forPeripheral_service_characteristic_type)
        .method("setNotifyValue:forPeripheral:service:characteristic:",
                &C::setNotifyValue_forPeripheral_service_characteristic)
        .method("convertCharacteristicValue:", &C::convertCharacteristicValue)
        .method("convertValue:forCharacteristic:", &C::convertValue_forCharacteristic)
        .method("_characteristicForPeripheral:service:characteristic:",
                &C::characteristicForPeripheral_service_characteristic)
        .exposed("", {"init",
                      "initWithProperties:",
                      "services",
                      "state",
                      "isScanning",
                      "knownPeripherals",
                      "run",
                      "stop",
                      "scanForPeripheralsWithConfiguredServices",
                      "scanForPeripheralsWithServices:allowDuplicates:",
                      "stopScan",
                      "retrieveConnectedPeripheralsForConfiguredServices",
                      "retrievePeripherals:",
                      "connectPeripheral:notifyOnDisconnection:",
                      "cancelPeripheralConnection:",
                      "disconnectPeripherals",
                      "disconnectPeripheral:",
                      "readValueForPeripheral:service:characteristic:",
                      "writeValue:forPeripheral:service:characteristic:type:",
                      "setNotifyValue:forPeripheral:service:characteristic:",
                      "convertCharacteristicValue:",
                      "convertValue:forCharacteristic:",
                      pavo::objc::ExposedMember::key("data", "@\"NSData\""),
                      pavo::objc::ExposedMember::key("characteristicUUID", "@\"NSString\""),
                      pavo::objc::ExposedMember::key("characteristicName", "@\"NSString\""),
                      pavo::objc::ExposedMember::key("serviceUUID", "@\"NSString\""),
                      pavo::objc::ExposedMember::key("serviceName", "@\"NSString\""),
                      pavo::objc::ExposedMember::key("peripheralId", "@\"NSString\""),
                      pavo::objc::ExposedMember::key("peripheralName", "@\"NSString\""),
                      pavo::objc::ExposedMember::key("decodedValue", "@")});
}

PAVOBluetoothCentral::~PAVOBluetoothCentral() {
    if (radio_ && client_) radio_->removeClient(client_);
}

Ref<NSObject> PAVOBluetoothCentral::init() {
    if (!PAVODataSet::init()) return nullptr;
    setTreeData(YES);
    knownPeripherals_ = NSMutableArray::array();
    services_ = NSArray::array();
    radio_ = sharedRadio();
    // The radio is given a forwarder that refers to this object weakly, so being registered does
    // not keep the central alive and the destructor can still unregister it.
    delegate_ = std::make_shared<CentralForwarder>(this);
    client_ = radio_->addCentral(delegate_);
    return Ref<NSObject>(this);
}

Ref<NSObject> PAVOBluetoothCentral::initWithProperties(NSDictionary *) {
    return init();
}

void PAVOBluetoothCentral::setServices(NSArray *services) {
    // Null becomes an empty list. A scan in progress keeps its old filter until the next
    // configured scan, while characteristic discovery reads this list afresh.
    services_ = services ? Ref<NSArray>(services) : NSArray::array();
}

void PAVOBluetoothCentral::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    if (key && key->utf8() == "services") {
        // A value that is not an array casts to null and so empties the list.
        setServices(dynamic_cast<NSArray *>(value));
        return;
    }
    PAVODataSet::setValue_forUndefinedKey(value, key);
}

Ref<NSObject> PAVOBluetoothCentral::valueForUndefinedKey(NSString *key) {
    // Serves data, decodedValue and the other value keys from the latest dictionary; before the
    // first value, and for a key it lacks, the answer is nil.
    auto *dict = dynamic_cast<NSDictionary *>(value().get());
    if (!dict || !key) return nullptr;
    return dict->objectForKey(key);
}

NSInteger PAVOBluetoothCentral::state() const {
    return radio_ ? NSInteger(radio_->state()) : 0;
}

// ---- run and stop ----

void PAVOBluetoothCentral::run() {
    if (isRunning()) return;
    if (state() != NSInteger(RadioState::PoweredOn)) {
        // Not an error: the request is remembered, and radioStateChanged calls run again at
        // power-on.
        needsToRun_ = YES;
        return;
    }
    needsToRun_ = NO;
    // Script handlers and observers called below may drop the last outside reference, so this one
    // keeps the object alive to the end of the method.
    Ref<PAVOBluetoothCentral> keep(this);
    PAVODataSet::run();
    // The start is announced before scanning, so the script hears it ahead of any discovery made
    // by this scan.
    fireScriptEvent(DATASET_EVENT_DID_START);
    notifyRunDidStart();
    scanForPeripheralsWithConfiguredServices();
}

void PAVOBluetoothCentral::stop() {
    Ref<PAVOBluetoothCentral> keep(this);
    PAVODataSet::stop();
    // A run waiting for Bluetooth is cancelled too: stop means stop.
    needsToRun_ = NO;
    // Scanning ends before the disconnections, so a device being released is not discovered and
    // connected again.
    stopScan();
    disconnectPeripherals();
    setRunning(NO);
    setCancelled(YES);
    fireScriptEvent(DATASET_EVENT_DID_FINISH);
    notifyRunDidEnd();
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, nullptr, YES);
}

// ---- scanning ----

Ref<CBUUID> PAVOBluetoothCentral::uuidFromObject(NSObject *object) {
    // Accepts a CBUUID as it is and parses text. Anything else is reported through reportError and
    // comes back null, so a caller can skip the entry and go on with the rest.
    if (auto *u = dynamic_cast<CBUUID *>(object)) return Ref<CBUUID>(u);
    auto *t = dynamic_cast<NSString *>(object);
    Ref<CBUUID> u = t ? CBUUID::UUIDWithString(t) : nullptr;
    if (!u) reportError("\"" + (t ? t->utf8() : std::string("(no text)")) + "\" is not a Bluetooth UUID.");
    return u;
}

// Collects the serviceUUID of the configured entries. With one good and one malformed entry, the
// bad one raises an error and the scan goes ahead for the good one; with only malformed entries no
// scan is started. A list that was empty from the start does scan, unfiltered.
void PAVOBluetoothCentral::scanForPeripheralsWithConfiguredServices() {
    Ref<NSMutableArray> uuids = NSMutableArray::array();
    for (NSUInteger i = 0; services_ && i < services_->count(); i++) {
        auto *entry = dynamic_cast<NSDictionary *>(services_->objectAtIndex(i));
        Ref<NSObject> text = entry ? entry->objectForKey(NSString::fromUTF8("serviceUUID").get()) : nullptr;
        if (Ref<CBUUID> u = uuidFromObject(text)) uuids->addObject(u);
    }
    // Kept for later as well: connected filters service discovery with it, and
    // retrieveConnectedPeripheralsForConfiguredServices searches by it.
    serviceUUIDs_ = uuids;
    // An empty list would scan for every peripheral around.
    if (uuids->count() == 0 && services_ && services_->count() > 0) return;
    scanForPeripheralsWithServices_allowDuplicates(uuids, NO);
}

void PAVOBluetoothCentral::scanForPeripheralsWithServices_allowDuplicates(NSArray *services,
                                                                          BOOL allowDuplicates) {
    // Leaves serviceUUIDs_ alone, so after a scan started directly with other services, connected
    // still filters by the last configured scan.
    ScanOptions options;
    options.allowDuplicates = allowDuplicates;
    for (NSUInteger i = 0; services && i < services->count(); i++)
        if (Ref<CBUUID> u = uuidFromObject(services->objectAtIndex(i))) options.services.push_back(u);
    scanning_ = YES;
    radio_->startScan(client_, options);
}

void PAVOBluetoothCentral::stopScan() {
    scanning_ = NO;
    radio_->stopScan(client_);
}

BOOL PAVOBluetoothCentral::isScanning() const {
    return radio_->isScanning(client_);
}

// Gives the one CBPeripheral for an identifier, made on first use and kept in peripherals_.
// Callers depend on getting the same object again, since isKnown compares pointers and the
// discovered services hang on it. The state is refreshed from the radio on each call; the name
// only when the radio has one, so an advertised name is not wiped.
Ref<CBPeripheral> PAVOBluetoothCentral::peripheralFor(const std::string &identifier) {
    Ref<CBPeripheral> &p = peripherals_[identifier];
    if (!p) p = CBPeripheral::make(identifier);
    if (std::optional<std::string> name = radio_->peripheralName(identifier)) p->setName(centralText(*name));
    p->setState(NSInteger(radio_->connectionState(client_, identifier)));
    return p;
}

Ref<NSArray> PAVOBluetoothCentral::retrieveConnectedPeripheralsForConfiguredServices() {
    Ref<NSMutableArray> out = NSMutableArray::array();
    // Before the first configured scan there is nothing to search by, so the result is empty.
    if (!serviceUUIDs_) return out;
    std::vector<Ref<CBUUID>> uuids;
    for (NSUInteger i = 0; i < serviceUUIDs_->count(); i++)
        if (auto *u = dynamic_cast<CBUUID *>(serviceUUIDs_->objectAtIndex(i))) uuids.emplace_back(u);
    for (const std::string &id : radio_->connectedPeripherals(uuids))
        out->addObject(peripheralFor(id));
    return out;
}

Ref<NSArray> PAVOBluetoothCentral::retrievePeripherals(NSArray *identifiers) {
    std::vector<std::string> ids;
    for (NSUInteger i = 0; identifiers && i < identifiers->count(); i++) {
        Ref<NSObject> o = identifiers->objectAtIndex(i);
        if (auto *p = dynamic_cast<CBPeripheral *>(o.get())) {
            ids.push_back(p->identifierText());
        } else if (auto *t = dynamic_cast<NSString *>(o.get())) {
            // Any spelling of the identifier names the same peripheral.
            Ref<CBUUID> u = CBUUID::UUIDWithString(t);
            // A peripheral identifier is a full 16-byte UUID; shorter ones such as 180D, which
            // name services, are left out, as is text that does not parse.
            if (u && u->bytes().size() == 16) ids.push_back(u->UUIDString()->utf8());
        }
    }
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const std::string &id : radio_->knownPeripherals(ids))
        out->addObject(peripheralFor(id));
    return out;
}

// ---- connections ----

BOOL PAVOBluetoothCentral::isKnown(const CBPeripheral *peripheral) const {
    for (NSUInteger i = 0; i < knownPeripherals_->count(); i++)
        if (knownPeripherals_->objectAtIndex(i) == peripheral) return YES;
    return NO;
}

void PAVOBluetoothCentral::forget(const CBPeripheral *peripheral) {
    knownPeripherals_->removeObject(peripheral);
}

void PAVOBluetoothCentral::connectPeripheral_notifyOnDisconnection(CBPeripheral *peripheral, BOOL) {
    if (!peripheral) return;
    // This only starts the attempt; its outcome arrives in connected or connectFailed. The state
    // is read back at once so the peripheral shows the attempt without waiting for a report.
    radio_->connect(client_, peripheral->identifierText());
    peripheral->setState(NSInteger(radio_->connectionState(client_, peripheral->identifierText())));
}

void PAVOBluetoothCentral::cancelPeripheralConnection(CBPeripheral *peripheral) {
    if (!peripheral) return;
    radio_->disconnect(client_, peripheral->identifierText());
    // Marked at once, without waiting for the radio's report. The peripheral stays in
    // knownPeripherals_; taking it out is up to the caller.
    peripheral->setState(NSInteger(ConnectionState::Disconnected));
}

// Has to run while the link is still up, since turning notifications off is a request to the
// device; so both callers do it before cancelling the connection. Characteristics that are not
// notifying get no request.
void PAVOBluetoothCentral::switchNotificationsOff(CBPeripheral *peripheral) {
    for (const Ref<CBService> &s : peripheral->serviceList())
        for (const Ref<CBCharacteristic> &c : s->characteristicList())
            if (c->isNotifying()) {
                radio_->setNotify(client_, peripheral->identifierText(), c->handle(), false);
                c->setNotifying(NO);
            }
}

void PAVOBluetoothCentral::disconnectPeripherals() {
    // Iterates over a copy, because a disconnected report handled meanwhile removes entries from
    // knownPeripherals_ and would shift the indexes.
    Ref<NSArray> known = NSArray::arrayWithArray(knownPeripherals_);
    for (NSUInteger i = 0; i < known->count(); i++) {
        auto *p = dynamic_cast<CBPeripheral *>(known->objectAtIndex(i));
        if (!p) continue;
        if (radio_->connectionState(client_, p->identifierText()) != ConnectionState::Disconnected) {
            switchNotificationsOff(p);
            cancelPeripheralConnection(p);
        }
        // From here on, late discovery and value reports for this peripheral are ignored, until
        // connected sets the flag again.
        p->setHasDelegate(NO);
    }
    knownPeripherals_->removeAllObjects();
}

void PAVOBluetoothCentral::disconnectPeripheral(CBPeripheral *peripheral) {
    // There is nothing to release for a peripheral without a connection. One still connecting does
    // pass and has its attempt cancelled.
    if (!peripheral ||
        radio_->connectionState(client_, peripheral->identifierText()) == ConnectionState::Disconnected)
        return;
    Ref<CBPeripheral> keep(peripheral);
    switchNotificationsOff(peripheral);
    cancelPeripheralConnection(peripheral);
    peripheral->setHasDelegate(NO);
    forget(peripheral);
}

// ---- direct operations ----

Ref<CBCharacteristic> PAVOBluetoothCentral::characteristicForPeripheral_service_characteristic(
    NSString *peripheral, NSString *service, NSString *characteristic) {
    // Parsing first makes the comparison independent of letter case. Only what has already been
    // discovered on a known peripheral can be found; null covers both malformed text and no match,
    // without an error report.
    Ref<CBUUID> p = peripheral ? CBUUID::UUIDWithString(peripheral) : nullptr;
    Ref<CBUUID> s = service ? CBUUID::UUIDWithString(service) : nullptr;
    Ref<CBUUID> c = characteristic ? CBUUID::UUIDWithString(characteristic) : nullptr;
    if (!p || !s || !c) return nullptr;
    for (NSUInteger i = 0; i < knownPeripherals_->count(); i++) {
        auto *known = dynamic_cast<CBPeripheral *>(knownPeripherals_->objectAtIndex(i));
        if (!known || known->identifierText() != p->UUIDString()->utf8()) continue;
        for (const Ref<CBService> &sv : known->serviceList()) {
            if (!sv->UUID()->isEqual(s)) continue;
            for (const Ref<CBCharacteristic> &ch : sv->characteristicList())
                if (ch->UUID()->isEqual(c)) return ch;
            return nullptr;
        }
        return nullptr;
    }
    return nullptr;
}

BOOL PAVOBluetoothCentral::readValueForPeripheral_service_characteristic(NSString *peripheral,
                                                                         NSString *service,
                                                                         NSString *characteristic) {
    Ref<CBCharacteristic> c =
        characteristicForPeripheral_service_characteristic(peripheral, service, characteristic);
    // Climbs from the characteristic to its peripheral; a missing link at either step gives NO.
    // YES means only that the request was made; the value comes later through valueUpdated.
    Ref<CBService> s = c ? c->service() : nullptr;
    Ref<CBPeripheral> p = s ? s->peripheral() : nullptr;
    if (!p) return NO;
    radio_->readValue(client_, p->identifierText(), c->handle());
    return YES;
}

BOOL PAVOBluetoothCentral::writeValue_forPeripheral_service_characteristic_type(
    NSObject *value, NSString *peripheral, NSString *service, NSString *characteristic, NSInteger type) {
    Ref<CBCharacteristic> c =
        characteristicForPeripheral_service_characteristic(peripheral, service, characteristic);
    Ref<CBService> s = c ? c->service() : nullptr;
    Ref<CBPeripheral> p = s ? s->peripheral() : nullptr;
    if (!p) return NO;
    // Null here means the value was refused; an empty NSData still goes out as a write of no
    // bytes.
    Ref<NSData> bytes = convertValue_forCharacteristic(value, c);
    if (!bytes) {
        // Writing nothing in place of a value the device expects would be worse than not writing.
        reportError("The value cannot be written to characteristic " + c->UUIDString()->utf8() +
                    ": its codec does not take it.");
        return NO;
    }
    // Type 1 asks for no acknowledgement; other numbers fall back to a write with response, whose
    // failure comes back through otherAnswer.
    radio_->writeValue(client_, p->identifierText(), c->handle(), centralBytes(bytes),
                       type == 1 ? WriteType::WithoutResponse : WriteType::WithResponse);
    return YES;
}

BOOL PAVOBluetoothCentral::setNotifyValue_forPeripheral_service_characteristic(BOOL enabled,
                                                                               NSString *peripheral,
                                                                               NSString *service,
                                                                               NSString *characteristic) {
    Ref<CBCharacteristic> c =
        characteristicForPeripheral_service_characteristic(peripheral, service, characteristic);
    Ref<CBService> s = c ? c->service() : nullptr;
    Ref<CBPeripheral> p = s ? s->peripheral() : nullptr;
    if (!p) return NO;
    // The characteristic's own flag is not touched here; it follows when notifyStateChanged
    // reports what the radio did.
    radio_->setNotify(client_, p->identifierText(), c->handle(), enabled);
    return YES;
}

Ref<NSObject> PAVOBluetoothCentral::convertCharacteristicValue(CBCharacteristic *characteristic) {
    if (!characteristic) return nullptr;
    return pavo::device::gatt_decode_value(characteristic->UUID().get(), characteristic->value().get());
}

Ref<NSData> PAVOBluetoothCentral::convertValue_forCharacteristic(NSObject *value,
                                                                 CBCharacteristic *characteristic) {
    if (!characteristic) return nullptr;
    return pavo::device::gatt_encode_value(characteristic->UUID().get(), value);
}

// ---- the radio's reports ----

void PAVOBluetoothCentral::radioStateChanged(RadioState state) {
    Ref<PAVOBluetoothCentral> keep(this);
    // The state is read from the radio rather than stored, so there is nothing to assign between
    // the two calls; the pair only prompts observers to read it again.
    willChangeValueForKey(NSString::fromUTF8("state"));
    didChangeValueForKey(NSString::fromUTF8("state"));
    // A waiting run starts before the script hears UpdatedState.
    if (state == RadioState::PoweredOn && needsToRun_) run();
    runClosure("UpdatedState", NSNumber::numberWithInteger(NSInteger(state)), kTagNumber);
}

void PAVOBluetoothCentral::runClosure(const char *event, NSObject *argument, uint32_t tag) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!vm || !ri->instance() || brindle_vm_isaborted(vm)) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), event);
    if (!closure) return;
    Ref<PAVOBluetoothCentral> keep(this);
    // Collection is off while the argument is known only to this function, as the collector could
    // otherwise free it before the closure takes it over. Any new early return between the two
    // calls must turn it on again.
    brindle_gc_setenabled(vm, false);
    brindle_value_t arg =
        argument ? bridge_objc2brindle_gcsafe(vm, argument, tag) : brindle_value_from_null();
    runtime_run_closure(ri, this, closure, event, &arg, 1);
    brindle_gc_setenabled(vm, true);
}

// Offers the script the name, the identifier and the signal strength, in that order, with null for
// a missing name. Without a running script or a ShouldConnect handler the answer is YES, so the
// central connects to what it hears.
BOOL PAVOBluetoothCentral::askShouldConnect(CBPeripheral *peripheral, NSInteger rssi) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!vm || !ri->instance() || brindle_vm_isaborted(vm)) return YES;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "ShouldConnect");
    if (!closure) return YES;
    Ref<PAVOBluetoothCentral> keep(this);
    brindle_gc_setenabled(vm, false);
    brindle_value_t args[3] = {peripheral->name()
                                   ? bridge_objc2brindle_gcsafe(vm, peripheral->name(), kTagText)
                                   : brindle_value_from_null(),
                               bridge_objc2brindle_gcsafe(vm, peripheral->identifier(), kTagText),
                               bridge_objc2brindle_gcsafe(vm, NSNumber::numberWithInteger(rssi), kTagNumber)};
    runtime_run_closure(ri, this, closure, "ShouldConnect", args, 3);
    // Only a closure that answers true lets the connection go ahead.
    brindle_value_t answer = brindle_convert_to_bool(vm, brindle_vm_result(vm));
    brindle_gc_setenabled(vm, true);
    return brindle_value_isbool(answer) && answer.n ? YES : NO;
}

// Refreshes name and signal strength even for a peripheral that goes no further. A refusal is not
// remembered, so the script is asked again at the next report of that device; an accepted one
// becomes known before the connection starts, which stops further questions until it is forgotten.
void PAVOBluetoothCentral::discovered(const Advertisement &ad) {
    Ref<PAVOBluetoothCentral> keep(this);
    Ref<CBPeripheral> p = peripheralFor(ad.peripheral);
    if (ad.localName) p->setName(centralText(*ad.localName));
    p->setRSSI(ad.rssi);
    if (isKnown(p) || p->state() == NSInteger(ConnectionState::Connecting)) return;
    if (!askShouldConnect(p, ad.rssi)) return;
    knownPeripherals_->addObject(p);
    connectPeripheral_notifyOnDisconnection(p, NO);
}

void PAVOBluetoothCentral::connected(const std::string &peripheral) {
    Ref<CBPeripheral> p = peripheralFor(peripheral);
    // Opens the peripheral to the discovery and value reports, which return early without this
    // flag.
    p->setHasDelegate(YES);
    // A script can connect a peripheral it retrieved, which never went through discovered.
    if (!isKnown(p)) knownPeripherals_->addObject(p);
    std::vector<Ref<CBUUID>> filter;
    for (NSUInteger i = 0; serviceUUIDs_ && i < serviceUUIDs_->count(); i++)
        if (auto *u = dynamic_cast<CBUUID *>(serviceUUIDs_->objectAtIndex(i))) filter.emplace_back(u);
    radio_->discoverServices(client_, peripheral, filter);
}

void PAVOBluetoothCentral::connectFailed(const std::string &peripheral, const std::string &error) {
    Ref<PAVOBluetoothCentral> keep(this);
    Ref<CBPeripheral> p = peripheralFor(peripheral);
    // Forgotten, so the next time it is heard it is asked about and tried again.
    forget(p);
    reportError(error.empty() ? "The connection failed." : error);
}

void PAVOBluetoothCentral::disconnected(const std::string &peripheral, const std::string &error) {
    Ref<PAVOBluetoothCentral> keep(this);
    Ref<CBPeripheral> p = peripheralFor(peripheral);
    // The services stay on the object for a reconnection, but subscriptions are treated as ended
    // with the connection, so the flags are cleared.
    for (const Ref<CBService> &s : p->serviceList())
        for (const Ref<CBCharacteristic> &c : s->characteristicList())
            c->setNotifying(NO);
    // Without an error text no failure is reported. The report comes before forget, so a handler
    // still finds the peripheral among the known ones.
    if (!error.empty()) reportError(error);
    p->setHasDelegate(NO);
    forget(p);
}

// Lists the characteristic UUIDs configured for a service, or for all services when it is null,
// without duplicates. With the entries 180D/2A37, 180D/2A38 and 180F/2A19, asking for 180D gives
// the first two, null gives all three and 180A gives none. Entries lacking a readable
// characteristic UUID are passed over silently.
std::vector<Ref<CBUUID>> PAVOBluetoothCentral::configuredCharacteristics(const CBUUID *service) const {
    std::vector<Ref<CBUUID>> out;
    for (NSUInteger i = 0; services_ && i < services_->count(); i++) {
        auto *entry = dynamic_cast<NSDictionary *>(services_->objectAtIndex(i));
        if (!entry) continue;
        auto *serviceText =
            dynamic_cast<NSString *>(entry->objectForKey(NSString::fromUTF8("serviceUUID")));
        auto *charText =
            dynamic_cast<NSString *>(entry->objectForKey(NSString::fromUTF8("characteristicUUID")));
        Ref<CBUUID> c = charText ? CBUUID::UUIDWithString(charText) : nullptr;
        if (!c) continue;
        if (service) {
            Ref<CBUUID> s = serviceText ? CBUUID::UUIDWithString(serviceText) : nullptr;
            if (!s || !s->isEqual(service)) continue;
        }
        if (!containsUUID(out, c)) out.push_back(c);
    }
    return out;
}

void PAVOBluetoothCentral::servicesDiscovered(const std::string &peripheral,
                                              const std::vector<RemoteService> &list,
                                              const std::string &error) {
    Ref<PAVOBluetoothCentral> keep(this);
    Ref<CBPeripheral> p = peripheralFor(peripheral);
    if (!p->hasDelegate()) return;
    if (!error.empty()) reportError(error);
    std::vector<Ref<CBService>> services = p->serviceList();
    for (const RemoteService &r : list) {
        // A service already known by its handle keeps its object, along with the characteristics
        // on it, so references held elsewhere stay current when a device is discovered again.
        if (p->serviceWithHandle(r.handle)) continue;
        services.push_back(CBService::make(r.handle, r.uuid, r.primary, p));
    }
    // The services must be in place before characteristics are requested, since
    // characteristicsDiscovered looks its service up by handle and gives up when it is missing.
    p->setServices(services);
    for (const RemoteService &r : list) {
        // A service without configured characteristics discovers all of them,
        // so scripts can still address them directly.
        radio_->discoverCharacteristics(client_, peripheral, r.handle, configuredCharacteristics(r.uuid));
    }
}

void PAVOBluetoothCentral::characteristicsDiscovered(const std::string &peripheral, uint16_t service,
                                                     const std::vector<RemoteCharacteristic> &list,
                                                     const std::string &error) {
    Ref<PAVOBluetoothCentral> keep(this);
    Ref<CBPeripheral> p = peripheralFor(peripheral);
    if (!p->hasDelegate()) return;
    if (!error.empty()) reportError(error);
    Ref<CBService> s = p->serviceWithHandle(service);
    if (!s) return;
    // Starts from the characteristics already held and adds only new handles. The loops below run
    // over the whole list, so after a reconnection the old ones are read and subscribed again too.
    std::vector<Ref<CBCharacteristic>> chars = s->characteristicList();
    for (const RemoteCharacteristic &r : list)
        if (!p->characteristicWithHandle(r.handle))
            chars.push_back(CBCharacteristic::make(r.handle, r.uuid, r.properties, s));
    s->setCharacteristics(chars);
    for (const Ref<CBCharacteristic> &c : chars)
        radio_->discoverDescriptors(client_, peripheral, c->handle());
    // Any configured characteristic UUID selects, whatever service it was configured under.
    const std::vector<Ref<CBUUID>> wanted = configuredCharacteristics(nullptr);
    for (const Ref<CBCharacteristic> &c : chars) {
        if (!containsUUID(wanted, c->UUID())) continue;
        // Reading fetches a first value right away, and both reads and notifications end in
        // valueUpdated. A characteristic offering both gets both requests.
        if (c->properties() & kPropertyRead) radio_->readValue(client_, peripheral, c->handle());
        // Indications alone do not subscribe.
        if (c->properties() & kPropertyNotify) radio_->setNotify(client_, peripheral, c->handle(), true);
    }
}

void PAVOBluetoothCentral::descriptorsDiscovered(const std::string &peripheral, uint16_t characteristic,
                                                 const std::vector<RemoteDescriptor> &list,
                                                 const std::string &error) {
    Ref<CBPeripheral> p = peripheralFor(peripheral);
    if (!p->hasDelegate()) return;
    if (!error.empty()) reportError(error);
    Ref<CBCharacteristic> c = p->characteristicWithHandle(characteristic);
    if (!c) return;
    // Built anew and put in place of the old list, unlike services and characteristics, which are
    // merged by handle.
    std::vector<Ref<CBDescriptor>> descriptors;
    for (const RemoteDescriptor &r : list)
        descriptors.push_back(CBDescriptor::make(r.handle, r.uuid, c));
    c->setDescriptors(descriptors);
}

void PAVOBluetoothCentral::notifyStateChanged(const std::string &peripheral, uint16_t characteristic,
                                              bool notifying, const std::string &error) {
    Ref<CBPeripheral> p = peripheralFor(peripheral);
    if (!p->hasDelegate()) return;
    if (Ref<CBCharacteristic> c = p->characteristicWithHandle(characteristic)) c->setNotifying(notifying);
    if (!error.empty()) reportError(error);
}

void PAVOBluetoothCentral::otherAnswer(const std::string &error) {
    if (!error.empty()) reportError(error);
}

void PAVOBluetoothCentral::valueUpdated(const std::string &peripheral, uint16_t characteristic,
                                        const Bytes &value, const std::string &error) {
    Ref<PAVOBluetoothCentral> keep(this);
    Ref<CBPeripheral> p = peripheralFor(peripheral);
    if (!p->hasDelegate()) return;
    if (!error.empty()) {
        // A failed read keeps the previous value and sends no new-value event.
        reportError(error);
        return;
    }
    Ref<CBCharacteristic> c = p->characteristicWithHandle(characteristic);
    Ref<CBService> s = c ? c->service() : nullptr;
    if (!s) return;
    // Stored before the dictionary is built, because both the data entry and
    // convertCharacteristicValue read it from the characteristic.
    c->setValue(centralData(value));
    Ref<BTRegisteredUUID> names = BTRegisteredUUID::sharedManager();
    Ref<NSMutableDictionary> dict = NSMutableDictionary::dictionary();
    // Leaves out missing parts, such as an unknown name or a value that was not decoded, as a
    // dictionary cannot hold null; their keys then read as nil.
    auto put = [&](const char *key, NSObject *v) {
        if (v) dict->setObject_forKey(v, NSString::fromUTF8(key));
    };
    put("data", c->value());
    put("characteristicUUID", c->UUIDString());
    put("characteristicName", BTRegisteredUUID::CBUUIDDescription(c->UUID()));
    put("serviceUUID", s->UUIDString());
    put("serviceName", BTRegisteredUUID::CBUUIDDescription(s->UUID()));
    put("peripheralId", p->identifier());
    put("peripheralName", p->name());
    put("decodedValue", convertCharacteristicValue(c));
    // The keys are announced before the dictionary is swapped and closed after it, so an observer
    // of peripheralName, for instance, can get the old value and the new one. They are announced
    // even when unchanged or absent.
    for (const char *key : kValueKeys)
        willChangeValueForKey(NSString::fromUTF8(key));
    setValue(dict);
    for (const char *key : kValueKeys)
        didChangeValueForKey(NSString::fromUTF8(key));
    runClosure(DATASET_EVENT_NEW_VALUE, dict, kTagDictionary);
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, dict, YES);
}

void PAVOBluetoothCentral::reportError(const std::string &description) {
    Ref<PAVOBluetoothCentral> keep(this);
    Ref<NSError> error = NSError::make(NSString::fromUTF8(kErrorDomain), 0, description);
    // Set before the handlers run, so they can read it. Reporting does not end the run: scanning
    // and connections carry on, which lets one bad configuration entry or failed read pass without
    // stopping the rest.
    setError(error);
    fireScriptEvent(DATASET_EVENT_DID_FAIL);
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error, YES);
}
