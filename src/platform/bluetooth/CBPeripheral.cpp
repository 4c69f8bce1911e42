/*
 * Gives scripts read access to the Bluetooth object tree and builds its nodes. Each registerClass
 * binds script property names to C++ getters, while each make allocates an object, runs init and
 * then fills the private fields. make never attaches a child to its parent: the caller collects
 * the children and hands them over with setDescriptors, setCharacteristics or setServices. The
 * handle lookups walk those same lists, so an object is found only after its whole chain of
 * parents has been filled.
 */
#include "platform/bluetooth/CBPeripheral.h"

#include <utility>

PAVO_OBJC_REGISTER(CBDescriptor)
PAVO_OBJC_REGISTER(CBCharacteristic)
PAVO_OBJC_REGISTER(CBService)
PAVO_OBJC_REGISTER(CBPeripheral)
PAVO_OBJC_REGISTER(CBCentral)
PAVO_OBJC_REGISTER(CBATTRequest)

namespace cbperipheral_parts {
// Builds a new array on each call, widening every Ref<T> to Ref<NSObject>. The array shares the
// elements but not the list, so one a script already holds keeps its old contents when a setter
// later replaces the member vector. An empty list takes the same path, so "not discovered yet" and
// "discovered, none found" look alike here.
template <class T> Ref<NSArray> arrayOf(const std::vector<Ref<T>> &list) {
    std::vector<Ref<NSObject>> objects(list.begin(), list.end());
    return NSArray::arrayWithVector(std::move(objects));
}
} // namespace cbperipheral_parts

void CBDescriptor::registerClass(pavo::objc::ClassBuilder<CBDescriptor> &b) {
    // Only getters are bound, so scripts can't assign value; C++ code does that through setValue.
    // The radio handle isn't bound at all.
    b.readonlyProperty("UUID", &CBDescriptor::UUID)
        .readonlyProperty("UUIDString", &CBDescriptor::UUIDString)
        .readonlyProperty("value", &CBDescriptor::value)
        .readonlyProperty("characteristic", &CBDescriptor::characteristic)
        .exposed("", {"UUID", "UUIDString", "value", "characteristic"});
}

// The returned Ref is the only strong one made here. Unless the caller keeps it or passes it to
// the characteristic's setDescriptors, the descriptor goes away with it.
Ref<CBDescriptor> CBDescriptor::make(uint16_t handle, CBUUID *uuid, CBCharacteristic *characteristic) {
    Ref<CBDescriptor> d = alloc();
    d->init();
    d->handle_ = handle;
    d->uuid_ = uuid;
    // A strong reference here would form a cycle, since the characteristic owns its descriptors,
    // and neither would be freed.
    d->characteristic_ = Weak<CBCharacteristic>(characteristic);
    return d;
}

void CBCharacteristic::registerClass(pavo::objc::ClassBuilder<CBCharacteristic> &b) {
    b.readonlyProperty("UUID", &CBCharacteristic::UUID)
        .readonlyProperty("UUIDString", &CBCharacteristic::UUIDString)
        .readonlyProperty("properties", &CBCharacteristic::properties)
        .readonlyProperty("value", &CBCharacteristic::value)
        .readonlyProperty("isNotifying", &CBCharacteristic::isNotifying)
        .readonlyProperty("descriptors", &CBCharacteristic::descriptors)
        .readonlyProperty("service", &CBCharacteristic::service)
        .exposed("", {"UUID", "UUIDString", "properties", "value", "isNotifying", "descriptors", "service"});
}

// The value starts unset and isNotifying starts as NO; both are filled in later through the
// setters. init runs before the fields are assigned, so it can't depend on them.
Ref<CBCharacteristic> CBCharacteristic::make(uint16_t handle, CBUUID *uuid, NSUInteger properties,
                                             CBService *service) {
    Ref<CBCharacteristic> c = alloc();
    c->init();
    c->handle_ = handle;
    c->uuid_ = uuid;
    c->properties_ = properties;
    c->service_ = Weak<CBService>(service);
    return c;
}

Ref<NSArray> CBCharacteristic::descriptors() const {
    return cbperipheral_parts::arrayOf(descriptors_);
}

void CBService::registerClass(pavo::objc::ClassBuilder<CBService> &b) {
    b.readonlyProperty("UUID", &CBService::UUID)
        .readonlyProperty("UUIDString", &CBService::UUIDString)
        .readonlyProperty("isPrimary", &CBService::isPrimary)
        .readonlyProperty("characteristics", &CBService::characteristics)
        .readonlyProperty("peripheral", &CBService::peripheral)
        .exposed("", {"UUID", "UUIDString", "isPrimary", "characteristics", "peripheral"});
}

Ref<CBService> CBService::make(uint16_t handle, CBUUID *uuid, BOOL primary, CBPeripheral *peripheral) {
    Ref<CBService> s = alloc();
    s->init();
    s->handle_ = handle;
    s->uuid_ = uuid;
    s->primary_ = primary;
    s->peripheral_ = Weak<CBPeripheral>(peripheral);
    return s;
}

Ref<NSArray> CBService::characteristics() const {
    return cbperipheral_parts::arrayOf(characteristics_);
}

void CBPeripheral::registerClass(pavo::objc::ClassBuilder<CBPeripheral> &b) {
    b.readonlyProperty("identifier", &CBPeripheral::identifier)
        .readonlyProperty("name", &CBPeripheral::name)
        .readonlyProperty("state", &CBPeripheral::state)
        .readonlyProperty("RSSI", &CBPeripheral::RSSI)
        .readonlyProperty("services", &CBPeripheral::services)
        .exposed("", {"identifier", "name", "state", "RSSI", "services"});
}

Ref<CBPeripheral> CBPeripheral::make(const std::string &identifier) {
    Ref<CBPeripheral> p = alloc();
    p->init();
    p->identifier_ = identifier;
    return p;
}

Ref<NSArray> CBPeripheral::services() const {
    return cbperipheral_parts::arrayOf(services_);
}

// Returns the first match in list order, or null when no service has the handle. The result is a
// new reference, so it stays valid if setServices later replaces the list.
Ref<CBService> CBPeripheral::serviceWithHandle(uint16_t handle) const {
    for (const Ref<CBService> &s : services_)
        if (s->handle() == handle) return s;
    return nullptr;
}

// Compares characteristic handles only. With service 1 holding 3 and 5, and service 16 holding 18,
// asking for 18 passes 3 and 5 and then matches, while asking for 16 gives null because that is a
// service's handle.
Ref<CBCharacteristic> CBPeripheral::characteristicWithHandle(uint16_t handle) const {
    for (const Ref<CBService> &s : services_)
        for (const Ref<CBCharacteristic> &c : s->characteristicList())
            if (c->handle() == handle) return c;
    return nullptr;
}

// Searches three levels deep in discovery-list order, so a descriptor whose characteristic isn't
// yet in its service's list gives null.
Ref<CBDescriptor> CBPeripheral::descriptorWithHandle(uint16_t handle) const {
    for (const Ref<CBService> &s : services_)
        for (const Ref<CBCharacteristic> &c : s->characteristicList())
            for (const Ref<CBDescriptor> &d : c->descriptorList())
                if (d->handle() == handle) return d;
    return nullptr;
}

void CBCentral::registerClass(pavo::objc::ClassBuilder<CBCentral> &b) {
    b.readonlyProperty("identifier", &CBCentral::identifier)
        .readonlyProperty("maximumUpdateValueLength", &CBCentral::maximumUpdateValueLength)
        .exposed("", {"identifier", "maximumUpdateValueLength"});
}

Ref<CBCentral> CBCentral::make(const std::string &identifier) {
    Ref<CBCentral> c = alloc();
    c->init();
    c->identifier_ = identifier;
    return c;
}

// value is the one property in these classes bound with a setter, which lets a script put its own
// data into the request. The request id, handle and characteristic properties stay on the C++
// side.
void CBATTRequest::registerClass(pavo::objc::ClassBuilder<CBATTRequest> &b) {
    b.readonlyProperty("central", &CBATTRequest::central)
        .readonlyProperty("characteristicUUID", &CBATTRequest::characteristicUUID)
        .readonlyProperty("offset", &CBATTRequest::offset)
        .property("value", &CBATTRequest::value, &CBATTRequest::setValue)
        .exposed("", {"central", "characteristicUUID", "offset", "value"});
}

Ref<CBATTRequest> CBATTRequest::make(uint64_t id, CBCentral *central, CBUUID *characteristic, uint16_t handle,
                                     NSUInteger properties, NSUInteger offset, NSData *value) {
    Ref<CBATTRequest> r = alloc();
    r->init();
    r->id_ = id;
    // Held strongly, so the central lives at least as long as the request. No cycle arises,
    // because a central keeps no reference to its requests.
    r->central_ = central;
    r->uuid_ = characteristic;
    r->handle_ = handle;
    r->properties_ = properties;
    r->offset_ = offset;
    r->value_ = value;
    return r;
}
