#include "device/bluetooth/PAVOBluetoothPeripheral.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "device/bluetooth/BTRegisteredUUID.h"
#include "device/bluetooth/PAVOGATTCodecs.h"
#include "platform/foundation/NSNumber.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

PAVO_OBJC_REGISTER(PAVOBluetoothPeripheral)

using namespace pavo::bluetooth;

namespace bt_peripheral_parts {

// Stands between the radio and the peripheral object so that registering with the radio does not
// keep the object alive. The owner is held weakly and locked for the length of each call; a
// callback that comes after the owner is gone finds nothing to lock and is dropped.
class PeripheralForwarder : public PeripheralDelegate {
  public:
    explicit PeripheralForwarder(PAVOBluetoothPeripheral *owner) : owner_(owner) {}
    void radioStateChanged(RadioState s) override {
        if (auto o = owner_.lock()) o->radioStateChanged(s);
    }
    void readRequest(const ReadRequest &r) override {
        if (auto o = owner_.lock()) o->readRequest(r);
    }
    void writeRequests(const std::vector<WriteRequest> &r) override {
        if (auto o = owner_.lock()) o->writeRequests(r);
    }
    void subscribed(const std::string &c, uint16_t h) override {
        if (auto o = owner_.lock()) o->subscribed(c, h);
    }
    void unsubscribed(const std::string &c, uint16_t h) override {
        if (auto o = owner_.lock()) o->unsubscribed(c, h);
    }
    void readyToUpdateSubscribers() override {
        if (auto o = owner_.lock()) o->readyToUpdateSubscribers();
    }

  private:
    Weak<PAVOBluetoothPeripheral> owner_;
};

// Null data becomes an empty value, so a characteristic that was never given a value reads as zero
// bytes.
Bytes peripheralBytes(const NSData *data) {
    if (!data) return {};
    const auto *p = static_cast<const uint8_t *>(data->bytes());
    return Bytes(p, p + data->length());
}

Ref<NSData> peripheralData(const Bytes &bytes) {
    return NSData::dataWithBytes_length(bytes.data(), bytes.size());
}

// Accepts a null dictionary, which lets `describe` be called with the result of a failed cast.
Ref<NSObject> descriptionMember(NSDictionary *dict, const char *key) {
    return dict ? dict->objectForKey(NSString::fromUTF8(key)) : nullptr;
}

// Takes a number or a text. Base 0 lets the text choose its radix: "0x0A" gives 10, "10" gives 10
// and "010" gives 8. A missing member, another type or a text without leading digits gives 0.
uint32_t descriptionNumber(NSDictionary *dict, const char *key) {
    auto *n = dynamic_cast<NSNumber *>(descriptionMember(dict, key).get());
    if (n) return uint32_t(n->unsignedIntegerValue());
    auto *t = dynamic_cast<NSString *>(descriptionMember(dict, key).get());
    return t ? uint32_t(std::strtoul(t->utf8().c_str(), nullptr, 0)) : 0;
}

// Only a number object counts; a text such as "true" gives false.
bool descriptionBool(NSDictionary *dict, const char *key) {
    auto *n = dynamic_cast<NSNumber *>(descriptionMember(dict, key).get());
    return n && n->boolValue();
}

// The presentation format: up to 14 hexadecimal digits (an optional 0x), as
// 7 bytes, most significant first.
bool presentationFormat(const std::string &text, Bytes &out) {
    std::string digits = text;
    // The prefix is cut only when something follows it. A bare "0x" keeps its x and is refused by
    // the digit check below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // Fourteen digits are 56 bits, so the conversion below cannot overflow.
    if (digits.empty() || digits.size() > 14) return false;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const unsigned long long n = std::strtoull(digits.c_str(), nullptr, 16);
    // `out` is first touched here, after all the checks, so a refused text leaves it as it was.
    out.clear();
    // Short texts are padded with zero bytes at the front: "04002700" becomes 00 00 00 04 00 27
    // 00.
    for (int i = 6; i >= 0; i--)
        out.push_back(uint8_t(n >> (8 * i)));
    return true;
}

// Lets callers pass a `CBUUID` or its text alike; null or an object of another type gives null,
// which callers treat as an entry to skip or refuse.
Ref<CBUUID> peripheralUUID(NSObject *object) {
    if (auto *u = dynamic_cast<CBUUID *>(object)) return Ref<CBUUID>(u);
    auto *t = dynamic_cast<NSString *>(object);
    return t ? CBUUID::UUIDWithString(t) : nullptr;
}

} // namespace bt_peripheral_parts

using namespace bt_peripheral_parts;

// A member for scripts needs its entry in the exposed list as well as its registration above it.
// Two setters get a script name of their own there, and `runtimeInstance` is registered but not
// listed.
void PAVOBluetoothPeripheral::registerClass(pavo::objc::ClassBuilder<PAVOBluetoothPeripheral> &b) {
    using P = PAVOBluetoothPeripheral;
    b.method("init", &P::init)
        .property("services", &P::services, &P::setServices)
        .property("peripheralName", &P::peripheralName, &P::setPeripheralName, "C,N")
        .readonlyProperty("state", &P::state)
        .readonlyProperty("isAdvertising", &P::isAdvertising)
        .readonlyProperty("isRunning", &P::isRunning)
        .method("run", &P::run)
        .method("stop", &P::stop)
        .method("startAdvertisingServiceName:UUID:", &P::startAdvertisingServiceName_UUID)
        .method("stopAdvertising", &P::stopAdvertising)
        .method("setDesiredConnectionLatency:forCentral:", &P::setDesiredConnectionLatency_forCentral)
        .method("addService:", &P::addService)
        .method("removeService:", &P::removeService)
        .method("removeAllServices", &P::removeAllServices)
        .method("respondToRequest:withResult:", &P::respondToRequest_withResult)
        .method("updateValue:forCharacteristic:onSubscribedCentrals:",
                &P::updateValue_forCharacteristic_onSubscribedCentrals)
        .method("setValue:forCharacteristicUUID:", &P::setValue_forCharacteristicUUID)
        .method("setValue:forCharacteristic:", &P::setValue_forCharacteristic)
        .method("publishedCharacteristic:", &P::publishedCharacteristic)
        .property("runtimeInstance", &P::runtimeInstance, &P::setRuntimeInstance, "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"init",
                      "services",
                      "peripheralName",
                      "state",
                      "isAdvertising",
                      "isRunning",
                      "run",
                      "stop",
                      "startAdvertisingServiceName:UUID:",
                      "stopAdvertising",
                      "setDesiredConnectionLatency:forCentral:",
                      "addService:",
                      "removeService:",
                      "removeAllServices",
                      "respondToRequest:withResult:",
                      "updateValue:forCharacteristic:onSubscribedCentrals:",
                      {"setValue:forCharacteristicUUID:", "setValueForCharacteristicUUID"},
                      {"setValue:forCharacteristic:", "setValueForCharacteristic"},
                      "publishedCharacteristic:"});
}

// `radio_` and `client_` are still unset when `init` never ran or failed early, hence both checks.
PAVOBluetoothPeripheral::~PAVOBluetoothPeripheral() {
    if (radio_ && client_) radio_->removeClient(client_);
}

// The forwarder has to exist before `addPeripheral`, which takes it and returns the client id that
// the later radio calls pass along. Methods that talk to the radio rely on this having succeeded.
Ref<NSObject> PAVOBluetoothPeripheral::init() {
    if (!NSObject::init()) return nullptr;
    radio_ = sharedRadio();
    delegate_ = std::make_shared<PeripheralForwarder>(this);
    client_ = radio_->addPeripheral(delegate_);
    configuredServices_ = NSArray::array();
    return Ref<NSObject>(this);
}

// A value of the wrong type reaches the setter as null, because the cast fails; other keys are
// ignored without an error.
void PAVOBluetoothPeripheral::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    if (!key) return;
    if (key->utf8() == "services") setServices(dynamic_cast<NSArray *>(value));
    if (key->utf8() == "peripheralName") setPeripheralName(dynamic_cast<NSString *>(value));
}

Ref<NSObject> PAVOBluetoothPeripheral::valueForUndefinedKey(NSString *key) {
    if (!key) return nullptr;
    if (key->utf8() == "services") return configuredServices_;
    if (key->utf8() == "peripheralName") return configuredName_;
    return nullptr;
}

// The reference is taken while the lock is held, so a concurrent `setRuntimeInstance` cannot
// release the instance between reading the pointer and retaining it.
Ref<PAVORuntimeInstance> PAVOBluetoothPeripheral::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

void PAVOBluetoothPeripheral::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(lock_);
    runtimeInstance_ = runtimeInstance;
}

// The state is not stored here but asked of the radio each time; without a radio it is 0.
NSInteger PAVOBluetoothPeripheral::state() const {
    return radio_ ? NSInteger(radio_->state()) : 0;
}

BOOL PAVOBluetoothPeripheral::isAdvertising() const {
    return radio_ && radio_->isAdvertising(client_);
}

// ---- publishing ----

bool PAVOBluetoothPeripheral::describe(NSDictionary *dict, LocalService &out,
                                       std::vector<uint32_t> &permissions) {
    // The service UUID is the one required member. Without it the description is refused as a
    // whole, whereas a characteristic without a usable UUID is merely skipped further down.
    out.uuid = peripheralUUID(descriptionMember(dict, "UUID"));
    if (!out.uuid) return false;
    out.primary = descriptionBool(dict, "isPrimary");
    auto *list = dynamic_cast<NSArray *>(descriptionMember(dict, "characteristics").get());
    for (NSUInteger i = 0; list && i < list->count(); i++) {
        auto *c = dynamic_cast<NSDictionary *>(list->objectAtIndex(i));
        Ref<CBUUID> uuid = c ? peripheralUUID(descriptionMember(c, "UUID")) : nullptr;
        if (!uuid) continue;
        LocalCharacteristic ch;
        ch.uuid = uuid;
        ch.properties = descriptionNumber(c, "properties");
        ch.permissions = descriptionNumber(c, "permissions");
        // No fixed value: every read comes to us.
        if (auto *text = dynamic_cast<NSString *>(descriptionMember(c, "userDescription").get());
            text && !text->utf8().empty())
            ch.descriptors.push_back({CBUUID::UUIDWithString(NSString::fromUTF8("2901")),
                                      Bytes(text->utf8().begin(), text->utf8().end())});
        // A missing or malformed format adds no descriptor, and the characteristic is still
        // published.
        Bytes format;
        if (auto *text = dynamic_cast<NSString *>(descriptionMember(c, "format").get());
            text && presentationFormat(text->utf8(), format))
            ch.descriptors.push_back({CBUUID::UUIDWithString(NSString::fromUTF8("2904")), format});
        out.characteristics.push_back(std::move(ch));
        // Grows in step with `out.characteristics`, since `publish` pairs the two lists by index.
        // An entry skipped above must therefore add to neither.
        permissions.push_back(descriptionNumber(c, "permissions"));
    }
    return true;
}

// Expects `permissions` to hold one entry per characteristic, as `describe` builds it.
void PAVOBluetoothPeripheral::publish(LocalService &service, const std::vector<uint32_t> &permissions) {
    // Must come before the objects are made: `describe` sets no handles, and the code below reads
    // them from `service` after this call.
    radio_->addService(client_, service);
    Ref<CBService> owner = CBService::make(service.handle, service.uuid, service.primary, nullptr);
    std::vector<Ref<CBCharacteristic>> list;
    for (size_t i = 0; i < service.characteristics.size(); i++) {
        const LocalCharacteristic &c = service.characteristics[i];
        Published p;
        p.characteristic = CBCharacteristic::make(c.handle, c.uuid, c.properties, owner);
        p.permissions = permissions[i];
        list.push_back(p.characteristic);
        // A later characteristic with the same UUID replaces an earlier one.
        published_[c.uuid->UUIDString()->utf8()] = std::move(p);
    }
    // Done last because each characteristic is made with its service as owner, so the service has
    // to exist before its list does.
    owner->setCharacteristics(list);
}

void PAVOBluetoothPeripheral::run() {
    if (isRunning_) return;
    // Not an error: the request is kept, and `radioStateChanged` calls this method again once the
    // radio is powered on.
    if (state() != NSInteger(RadioState::PoweredOn)) {
        needsToRun_ = YES;
        return;
    }
    needsToRun_ = NO;
    isRunning_ = YES;
    // Together with the radio's `removeAllServices` below, this starts from an empty table on both
    // sides. Services added with `addService` before the run are dropped too.
    published_.clear();
    std::vector<LocalService> services;
    std::vector<std::vector<uint32_t>> permissions;
    for (NSUInteger i = 0; configuredServices_ && i < configuredServices_->count(); i++) {
        LocalService s;
        std::vector<uint32_t> p;
        if (describe(dynamic_cast<NSDictionary *>(configuredServices_->objectAtIndex(i)), s, p)) {
            services.push_back(std::move(s));
            permissions.push_back(std::move(p));
        }
    }
    radio_->removeAllServices(client_);
    // With no usable description the object still counts as running, but it publishes and
    // advertises nothing.
    if (services.empty()) return;
    AdvertisingData ad;
    if (configuredName_) ad.localName = configuredName_->utf8();
    // All services are published before advertising starts, so a central that connects on the
    // advertisement finds them in place.
    for (size_t i = 0; i < services.size(); i++) {
        publish(services[i], permissions[i]);
        ad.serviceUUIDs.push_back(services[i].uuid);
    }
    radio_->startAdvertising(client_, ad);
}

void PAVOBluetoothPeripheral::stop() {
    isRunning_ = NO;
    // A run waiting for Bluetooth is cancelled too.
    needsToRun_ = NO;
    radio_->stopAdvertising(client_);
    radio_->removeAllServices(client_);
}

// Only advertises: it publishes no service and leaves `isRunning_` alone. Entries that give no
// UUID are skipped, and a null name leaves the local name unset.
void PAVOBluetoothPeripheral::startAdvertisingServiceName_UUID(NSString *name, NSArray *uuids) {
    AdvertisingData ad;
    if (name) ad.localName = name->utf8();
    for (NSUInteger i = 0; uuids && i < uuids->count(); i++)
        if (Ref<CBUUID> u = peripheralUUID(uuids->objectAtIndex(i))) ad.serviceUUIDs.push_back(u);
    radio_->startAdvertising(client_, ad);
}

void PAVOBluetoothPeripheral::stopAdvertising() {
    radio_->stopAdvertising(client_);
}

void PAVOBluetoothPeripheral::setDesiredConnectionLatency_forCentral(NSInteger, CBCentral *) {}

// Publishes at once, whether or not `run` was called, and leaves the current advertisement as it
// is. Answers NO when the description has no usable UUID.
BOOL PAVOBluetoothPeripheral::addService(NSDictionary *service) {
    LocalService s;
    std::vector<uint32_t> p;
    if (!describe(service, s, p)) return NO;
    publish(s, p);
    return YES;
}

void PAVOBluetoothPeripheral::removeService(NSString *uuid) {
    Ref<CBUUID> u = peripheralUUID(uuid);
    if (!u) return;
    radio_->removeService(client_, u);
    // The table is keyed by characteristic, so the service's entries are found through their
    // owner. An entry whose characteristic no longer has a service goes as well.
    std::erase_if(published_, [&](const auto &e) {
        Ref<CBService> s = e.second.characteristic->service();
        return !s || s->UUID()->isEqual(u);
    });
}

void PAVOBluetoothPeripheral::removeAllServices() {
    radio_->removeAllServices(client_);
    published_.clear();
}

// Searches every entry because the radio speaks in handles while the table is keyed by UUID text.
// The pointer is good only while that entry stays in `published_`; do not keep it across a call
// that removes or clears services.
PAVOBluetoothPeripheral::Published *PAVOBluetoothPeripheral::publishedWithHandle(uint16_t handle) {
    for (auto &[text, p] : published_)
        if (p.characteristic->handle() == handle) return &p;
    return nullptr;
}

// The text is parsed and written out again, so the lookup uses the same spelling that `publish`
// used for the key.
Ref<CBCharacteristic> PAVOBluetoothPeripheral::publishedCharacteristic(NSString *uuid) const {
    Ref<CBUUID> u = peripheralUUID(uuid);
    if (!u) return nullptr;
    auto it = published_.find(u->UUIDString()->utf8());
    return it == published_.end() ? nullptr : it->second.characteristic;
}

// ---- requests ----

void PAVOBluetoothPeripheral::readRequest(const ReadRequest &r) {
    // Holds a reference to the object until the method returns, even if something called from here
    // drops the last other one.
    Ref<PAVOBluetoothPeripheral> keep(this);
    // A request without a UUID is treated like one for an unknown handle. Each path through this
    // method sends exactly one answer.
    Published *p = r.uuid ? publishedWithHandle(r.characteristic) : nullptr;
    if (!p) {
        radio_->respond(client_, r.id, kATTReadNotPermitted, {});
        return;
    }
    // Whether reading is allowed at all comes before where it starts.
    if (!(p->characteristic->properties() & kPropertyRead) || !(p->permissions & kPermissionReadable)) {
        radio_->respond(client_, r.id, kATTReadNotPermitted, {});
        return;
    }
    const Bytes stored = peripheralBytes(p->characteristic->value());
    // An offset equal to the length is allowed and gives an empty success, which is how a long
    // read finds its end. For a 5-byte value, offset 2 returns the last three bytes, 5 returns
    // none and 6 is refused.
    if (r.offset > stored.size()) {
        radio_->respond(client_, r.id, kATTInvalidOffset, {});
        return;
    }
    radio_->respond(client_, r.id, kATTSuccess, Bytes(stored.begin() + long(r.offset), stored.end()));
}

// Treats the batch as one unit: the parts are checked and assembled first, and the stored value
// changes only if all of them pass. Storing it here sends no update to subscribers.
void PAVOBluetoothPeripheral::writeRequests(const std::vector<WriteRequest> &requests) {
    if (requests.empty()) return;
    Ref<PAVOBluetoothPeripheral> keep(this);
    const bool responseDue = requests[0].needsResponse;
    int result = kATTSuccess;
    Bytes buffer;
    std::optional<Bytes> replacement;
    Published *target = publishedWithHandle(requests[0].characteristic);
    for (const WriteRequest &w : requests) {
        Published *p = publishedWithHandle(w.characteristic);
        // One stored value cannot take a batch meant for several characteristics.
        if (!p || p != target) {
            result = kATTWriteNotPermitted;
            break;
        }
        // Writing with and without a response are separate properties, so a characteristic that
        // offers one of them refuses the other.
        const uint32_t needed = w.needsResponse ? kPropertyWrite : kPropertyWriteWithoutResponse;
        if (!(p->characteristic->properties() & needed) || !(p->permissions & kPermissionWriteable)) {
            result = kATTWriteNotPermitted;
            break;
        }
        if (w.offset != 0) {
            // The offset counts within the bytes assembled from this batch, not within the stored
            // value. A lone write with a nonzero offset is therefore refused, as the buffer is
            // still empty.
            if (w.offset > buffer.size()) {
                result = kATTInvalidOffset;
                break;
            }
            // Cuts the buffer back to the offset before appending. "abcd" at 0 followed by "ef" at
            // 4 gives "abcdef", while "xy" at 2 instead gives "abxy".
            buffer.resize(w.offset);
            buffer.insert(buffer.end(), w.value.begin(), w.value.end());
        } else if (requests.size() == 1) {
            replacement = w.value;
        } else {
            buffer.insert(buffer.end(), w.value.begin(), w.value.end());
        }
    }
    // `target` cannot be null here: the batch is not empty, and a null entry would have failed the
    // first pass of the loop.
    if (result == kATTSuccess)
        target->characteristic->setValue(peripheralData(replacement ? *replacement : buffer));
    // The whole batch gets one answer, sent under the id of its first request, and none when that
    // request wants no response.
    if (responseDue) radio_->respond(client_, requests[0].id, result, {});
}

// The answer carries whatever value the request object holds; a request without one is answered
// with empty bytes.
void PAVOBluetoothPeripheral::respondToRequest_withResult(CBATTRequest *request, NSInteger result) {
    if (!request) return;
    radio_->respond(client_, request->requestID(), int(result), peripheralBytes(request->value()));
}

// A central that subscribes twice to one characteristic is listed once. Unknown handles are
// ignored.
void PAVOBluetoothPeripheral::subscribed(const std::string &central, uint16_t characteristic) {
    if (Published *p = publishedWithHandle(characteristic))
        if (std::find(p->subscribers.begin(), p->subscribers.end(), central) == p->subscribers.end())
            p->subscribers.push_back(central);
}

void PAVOBluetoothPeripheral::unsubscribed(const std::string &central, uint16_t characteristic) {
    if (Published *p = publishedWithHandle(characteristic)) std::erase(p->subscribers, central);
}

// ---- values ----

BOOL PAVOBluetoothPeripheral::updateValue_forCharacteristic_onSubscribedCentrals(
    NSData *value, CBCharacteristic *characteristic, NSArray *centrals) {
    // Neither stores the value nor queues it. NO means a missing argument or that the radio did
    // not take the update, and repeating it is up to the caller, as `setValue_forCharacteristic`
    // does.
    if (!value || !characteristic) return NO;
    std::vector<std::string> to;
    for (NSUInteger i = 0; centrals && i < centrals->count(); i++)
        if (auto *c = dynamic_cast<CBCentral *>(centrals->objectAtIndex(i)))
            to.push_back(c->identifierText());
    return radio_->updateValue(client_, characteristic->handle(), peripheralBytes(value), to) ? YES : NO;
}

void PAVOBluetoothPeripheral::setValue_forCharacteristicUUID(NSObject *value, NSString *uuid) {
    // The characteristics exist only after publishing, so the run is started first. While
    // Bluetooth is not powered on, `run` merely waits; if the UUID is then not found below, the
    // value is not kept.
    if (!isRunning_) run();
    if (Ref<CBCharacteristic> c = publishedCharacteristic(uuid)) setValue_forCharacteristic(value, c);
}

void PAVOBluetoothPeripheral::setValue_forCharacteristic(NSObject *value, CBCharacteristic *characteristic) {
    if (!characteristic) return;
    Ref<NSData> bytes = pavo::device::gatt_encode_value(characteristic->UUID().get(), value);
    // A value the codec refuses is not stored as empty bytes.
    if (!bytes) return;
    // Stored before the update goes out, so a central that reads in answer to a notification
    // already gets the new value.
    characteristic->setValue(bytes);
    // The bytes are copied into the queue, so what is sent later is this value, even if the
    // characteristic has been given another one since.
    if (!updateValue_forCharacteristic_onSubscribedCentrals(bytes, characteristic, nullptr))
        todo_.push_back({peripheralBytes(bytes), Ref<CBCharacteristic>(characteristic)});
}

void PAVOBluetoothPeripheral::readyToUpdateSubscribers() {
    Ref<PAVOBluetoothPeripheral> keep(this);
    std::vector<Pending> copy;
    copy.swap(todo_);
    for (Pending &p : copy)
        if (!radio_->updateValue(client_, p.characteristic->handle(), p.value, {}))
            todo_.push_back(std::move(p));
}

void PAVOBluetoothPeripheral::radioStateChanged(RadioState state) {
    Ref<PAVOBluetoothPeripheral> keep(this);
    // There is no field to change between the two calls, as `state` is read from the radio; the
    // pair only tells observers to look again.
    willChangeValueForKey(NSString::fromUTF8("state"));
    didChangeValueForKey(NSString::fromUTF8("state"));
    // A waiting run goes before the script event, so the "UpdatedState" closure meets the services
    // already published.
    if (state == RadioState::PoweredOn && needsToRun_) run();
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!vm || !ri->instance() || brindle_vm_isaborted(vm)) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "UpdatedState");
    if (!closure) return;
    // Collection stays off from making the argument until the closure has returned, because `arg`
    // is held only in a local variable here. Any early return added between the two calls would
    // leave it off.
    brindle_gc_setenabled(vm, false);
    brindle_value_t arg = bridge_objc2brindle_gcsafe(vm, NSNumber::numberWithInteger(NSInteger(state)), 22);
    runtime_run_closure(ri, this, closure, "UpdatedState", &arg, 1);
    brindle_gc_setenabled(vm, true);
}
