// The objects the Bluetooth classes hand to scripts: a remote peripheral
// with its discovered services, characteristics and descriptors, and, for
// our own peripheral, the remote centrals and their requests.
//
// They are snapshots the radio's user keeps up to date on the main thread;
// each knows its radio handle, so the owner can address the radio without
// another lookup. Parents are held weakly (a service its peripheral, a
// characteristic its service), children strongly.
#pragma once

#include "platform/bluetooth/BluetoothRadio.h"
#include "platform/bluetooth/CBUUID.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

// Declared ahead because children are defined before their parents below, and each child names its
// parent's type.
class CBService;
class CBCharacteristic;

// The leaf of the tree. Its handle, UUID and parent are set once by make; only the value changes
// afterwards.
class CBDescriptor : public NSObject {
    PAVO_OBJC_CLASS(CBDescriptor, NSObject)
  public:
    CBDescriptor() = default;
    static void registerClass(pavo::objc::ClassBuilder<CBDescriptor> &b);
    static Ref<CBDescriptor> make(uint16_t handle, CBUUID *uuid, CBCharacteristic *characteristic);

    Ref<CBUUID> UUID() const { return uuid_; }
    // The guard covers a descriptor without a UUID, which is the state after default construction
    // or when make was given null; the result is then null too.
    Ref<NSString> UUIDString() const { return uuid_ ? uuid_->UUIDString() : nullptr; }
    Ref<NSData> value() const { return value_; }
    void setValue(NSData *value) { value_ = value; }
    // Can return null: a script may keep the descriptor after its characteristic has been
    // released, so callers must check the result.
    Ref<CBCharacteristic> characteristic() const { return characteristic_.lock(); }
    uint16_t handle() const { return handle_; }

  private:
    uint16_t handle_ = 0;
    Ref<CBUUID> uuid_;
    Ref<NSData> value_;
    Weak<CBCharacteristic> characteristic_;
};

// Sits between a service and its descriptors: it owns the descriptors and refers back to the
// service weakly. The value and the notifying flag are the parts that change after make.
class CBCharacteristic : public NSObject {
    PAVO_OBJC_CLASS(CBCharacteristic, NSObject)
  public:
    CBCharacteristic() = default;
    static void registerClass(pavo::objc::ClassBuilder<CBCharacteristic> &b);
    static Ref<CBCharacteristic> make(uint16_t handle, CBUUID *uuid, NSUInteger properties,
                                      CBService *service);

    Ref<CBUUID> UUID() const { return uuid_; }
    Ref<NSString> UUIDString() const { return uuid_ ? uuid_->UUIDString() : nullptr; }
    NSUInteger properties() const { return properties_; }
    Ref<NSData> value() const { return value_; }
    void setValue(NSData *value) { value_ = value; }
    BOOL isNotifying() const { return notifying_; }
    // Records the state only; nothing is sent to the radio from here. Whoever changes the
    // subscription must call this as well, or scripts will read a stale isNotifying.
    void setNotifying(BOOL notifying) { notifying_ = notifying; }
    Ref<NSArray> descriptors() const;
    // Replaces the whole list rather than adding to it. Descriptors dropped this way survive only
    // where something else still holds them, and the handle lookup no longer finds them. Their
    // link back to this characteristic isn't cleared.
    void setDescriptors(std::vector<Ref<CBDescriptor>> descriptors) { descriptors_ = std::move(descriptors); }
    // Refers to the member itself, avoiding the array that descriptors() builds. Don't keep the
    // reference or iterate over it across a call to setDescriptors, which replaces the contents.
    const std::vector<Ref<CBDescriptor>> &descriptorList() const { return descriptors_; }
    Ref<CBService> service() const { return service_.lock(); }
    uint16_t handle() const { return handle_; }

  private:
    uint16_t handle_ = 0;
    Ref<CBUUID> uuid_;
    NSUInteger properties_ = 0;
    Ref<NSData> value_;
    BOOL notifying_ = NO;
    std::vector<Ref<CBDescriptor>> descriptors_;
    Weak<CBService> service_;
};

class CBPeripheral;

// Owns its characteristics and points back weakly to the peripheral. Reaching the peripheral from
// a descriptor therefore takes three weak steps, and any of them can yield null.
class CBService : public NSObject {
    PAVO_OBJC_CLASS(CBService, NSObject)
  public:
    CBService() = default;
    static void registerClass(pavo::objc::ClassBuilder<CBService> &b);
    static Ref<CBService> make(uint16_t handle, CBUUID *uuid, BOOL primary, CBPeripheral *peripheral);

    Ref<CBUUID> UUID() const { return uuid_; }
    Ref<NSString> UUIDString() const { return uuid_ ? uuid_->UUIDString() : nullptr; }
    BOOL isPrimary() const { return primary_; }
    Ref<NSArray> characteristics() const;
    // Replaces the full list, and with it every descriptor reachable through the old
    // characteristics. The new entries should have been made with this service as parent, since
    // nothing here checks or sets that link.
    void setCharacteristics(std::vector<Ref<CBCharacteristic>> list) { characteristics_ = std::move(list); }
    const std::vector<Ref<CBCharacteristic>> &characteristicList() const { return characteristics_; }
    Ref<CBPeripheral> peripheral() const { return peripheral_.lock(); }
    uint16_t handle() const { return handle_; }

  private:
    uint16_t handle_ = 0;
    Ref<CBUUID> uuid_;
    // Holds only until make overwrites it with the caller's flag.
    BOOL primary_ = YES;
    std::vector<Ref<CBCharacteristic>> characteristics_;
    Weak<CBPeripheral> peripheral_;
};

// A remote peripheral as one central manager sees it.
class CBPeripheral : public NSObject {
    PAVO_OBJC_CLASS(CBPeripheral, NSObject)
  public:
    CBPeripheral() = default;
    static void registerClass(pavo::objc::ClassBuilder<CBPeripheral> &b);
    static Ref<CBPeripheral> make(const std::string &identifier);

    // The stable identifier text (upper-case 8-4-4-4-12).
    Ref<NSString> identifier() const { return NSString::fromUTF8(identifier_); }
    // The same text as identifier() without creating an NSString, for use as a key in C++ code.
    // make stores it unchanged, so the letter case and layout are up to the caller.
    const std::string &identifierText() const { return identifier_; }
    Ref<NSString> name() const { return name_; }
    void setName(NSString *name) { name_ = name; }
    // The platform's connection states (0 disconnected ... 3 disconnecting).
    NSInteger state() const { return state_; }
    // Stores the number without checking its range or the order of transitions. It doesn't connect
    // or disconnect anything, and the services list is left as it was.
    void setState(NSInteger state) { state_ = state; }
    NSInteger RSSI() const { return rssi_; }
    // Keeps just the latest reading. Until the first one arrives RSSI() returns 0, which can't be
    // told apart from a measured 0.
    void setRSSI(NSInteger rssi) { rssi_ = rssi; }
    Ref<NSArray> services() const;
    // Swaps the entire tree below the peripheral. The three handle lookups see the new services at
    // once, while objects a script took from the old tree remain usable but are no longer found by
    // handle.
    void setServices(std::vector<Ref<CBService>> list) { services_ = std::move(list); }
    const std::vector<Ref<CBService>> &serviceList() const { return services_; }
    // Whether the central that owns it handles its callbacks.
    BOOL hasDelegate() const { return hasDelegate_; }
    // A plain flag kept by the owner and not bound for scripts, so it must be updated whenever the
    // delegate is set or cleared.
    void setHasDelegate(BOOL has) { hasDelegate_ = has; }

    // These lookups turn a radio handle back into its object. Each scans the lists linearly and
    // returns null for an unknown handle, so a caller has to be ready for that.
    Ref<CBService> serviceWithHandle(uint16_t handle) const;
    Ref<CBCharacteristic> characteristicWithHandle(uint16_t handle) const;
    Ref<CBDescriptor> descriptorWithHandle(uint16_t handle) const;

  private:
    std::string identifier_;
    Ref<NSString> name_;
    NSInteger state_ = 0;
    NSInteger rssi_ = 0;
    std::vector<Ref<CBService>> services_;
    BOOL hasDelegate_ = NO;
};

// A remote central using our peripheral.
class CBCentral : public NSObject {
    PAVO_OBJC_CLASS(CBCentral, NSObject)
  public:
    CBCentral() = default;
    static void registerClass(pavo::objc::ClassBuilder<CBCentral> &b);
    static Ref<CBCentral> make(const std::string &identifier);
    Ref<NSString> identifier() const { return NSString::fromUTF8(identifier_); }
    const std::string &identifierText() const { return identifier_; }
    // A constant, the same for every central and not read from the radio. A script that splits its
    // data by it would send 200 bytes as 182 and then 18.
    NSUInteger maximumUpdateValueLength() const { return 182; }

  private:
    std::string identifier_;
};

// A read or write request of a remote central, answered once.
class CBATTRequest : public NSObject {
    PAVO_OBJC_CLASS(CBATTRequest, NSObject)
  public:
    CBATTRequest() = default;
    static void registerClass(pavo::objc::ClassBuilder<CBATTRequest> &b);
    static Ref<CBATTRequest> make(uint64_t id, CBCentral *central, CBUUID *characteristic, uint16_t handle,
                                  NSUInteger properties, NSUInteger offset, NSData *value);

    Ref<CBCentral> central() const { return central_; }
    // The UUID of the characteristic the request is for.
    Ref<CBUUID> characteristicUUID() const { return uuid_; }
    // The properties as they were when the request was made; a later change to the characteristic
    // isn't reflected here.
    NSUInteger characteristicProperties() const { return properties_; }
    NSUInteger offset() const { return offset_; }
    Ref<NSData> value() const { return value_; }
    // Overwrites the value given to make, as there is only one slot. Code that needs the original
    // data must read it before a script assigns its own.
    void setValue(NSData *value) { value_ = value; }
    // Identifies the request itself, unlike handle(), which two requests for the same
    // characteristic would share.
    uint64_t requestID() const { return id_; }
    uint16_t handle() const { return handle_; }

  private:
    uint64_t id_ = 0;
    Ref<CBCentral> central_;
    Ref<CBUUID> uuid_;
    uint16_t handle_ = 0;
    NSUInteger properties_ = 0;
    NSUInteger offset_ = 0;
    Ref<NSData> value_;
};
