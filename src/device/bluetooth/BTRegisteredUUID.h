// Names of Bluetooth services and characteristics from the bundle's
// "BTRegisteredUUID.plist" (the Bluetooth SIG's assigned numbers: a root
// dictionary with "Services" and "Characteristics", each entry with
// "AssignedNumber", "0x" and the UUID's text, and "SpecificationName.desc"),
// read once; and the text forms the Bluetooth classes compare UUIDs by.
#pragma once

#include "platform/bluetooth/CBUUID.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

class BTRegisteredUUID : public NSObject {
    PAVO_OBJC_CLASS(BTRegisteredUUID, NSObject)
  public:
    BTRegisteredUUID() = default;
    static void registerClass(pavo::objc::ClassBuilder<BTRegisteredUUID> &b);

    static Ref<BTRegisteredUUID> sharedManager();
    // Reads the bundle's file; a missing or unreadable one leaves both empty.
    Ref<NSObject> init() override;
    // The same from another file (tests).
    Ref<BTRegisteredUUID> initWithContentsOfFile(NSString *path);

    Ref<NSArray> services() const { return services_; }
    Ref<NSArray> characteristics() const { return characteristics_; }

    // "0x" is put before a text that does not begin with it; a service's
    // name wins over a characteristic's; the comparison counts case.
    Ref<NSString> nameForUUIDString(NSString *text) const;
    // The number as "0x" and at least four upper-case digits.
    Ref<NSString> nameForUUID(NSUInteger value) const;

    // Upper-case hexadecimal of the bytes, "-" after bytes 3, 5, 7 and 9.
    static Ref<NSString> representativeString(CBUUID *uuid);
    // The platform's description unless it is its "Unknown (...)" text,
    // then the registry's name, and "Unknown" when there is none.
    static Ref<NSString> CBUUIDDescription(CBUUID *uuid);
    // Four hexadecimal digits or the 8-4-4-4-12 form, either case, and nothing more.
    static BOOL isValidCBUUIDString(NSString *text);

  private:
    Ref<NSArray> services_, characteristics_;
};
