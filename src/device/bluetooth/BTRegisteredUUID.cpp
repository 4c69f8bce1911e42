/*
 * Finds readable names for Bluetooth UUIDs in a property list and checks the text form of a UUID.
 * The shared instance loads the list once, and its two tables are set during initialisation and
 * only read afterwards. A lookup by number formats the number and goes through the lookup by text.
 * The description of a CBUUID falls back on that same lookup when the platform offers no name of
 * its own.
 */
#include "device/bluetooth/BTRegisteredUUID.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/objc/format.h"

#include <cctype>
#include <mutex>
#include <string>

PAVO_OBJC_REGISTER(BTRegisteredUUID)

void BTRegisteredUUID::registerClass(pavo::objc::ClassBuilder<BTRegisteredUUID> &b) {
    b.classMethod("sharedManager", &BTRegisteredUUID::sharedManager)
        .readonlyProperty("services", &BTRegisteredUUID::services)
        .readonlyProperty("characteristics", &BTRegisteredUUID::characteristics)
        .method("nameForUUIDString:", &BTRegisteredUUID::nameForUUIDString)
        .method("nameForUUID:", &BTRegisteredUUID::nameForUUID)
        .classMethod("isValidCBUUIDString:", &BTRegisteredUUID::isValidCBUUIDString)
        .exposed("", {"+sharedManager", "services", "characteristics",
                      "nameForUUIDString:", "nameForUUID:", "+isValidCBUUIDString:"});
}

Ref<BTRegisteredUUID> BTRegisteredUUID::sharedManager() {
    static std::once_flag once;
    static BTRegisteredUUID *shared = nullptr;
    std::call_once(once, [] {
        Ref<BTRegisteredUUID> made = alloc();
        made->init();
        // The local Ref drops its hold when the lambda ends, so the raw pointer needs a retain of
        // its own to stay valid.
        shared = made.get();
        shared->retain(); // the shared instance lives for the process
    });
    return Ref<BTRegisteredUUID>(shared);
}

Ref<NSObject> BTRegisteredUUID::init() {
    Ref<NSString> path = NSBundle::mainBundle()->pathForResource_ofType("BTRegisteredUUID"_ns, "plist"_ns);
    return initWithContentsOfFile(path.get());
}

// A null path or a root that is not a dictionary leaves both tables null, and the object is still
// returned. The casts turn a value of the wrong class into null, so one bad table does not cost
// the other.
Ref<BTRegisteredUUID> BTRegisteredUUID::initWithContentsOfFile(NSString *path) {
    if (!NSObject::init()) return nullptr;
    Ref<NSData> bytes = path ? NSData::dataWithContentsOfFile(path) : nullptr;
    Ref<NSObject> plist =
        bytes ? NSPropertyListSerialization::propertyListWithData_options(bytes.get(), 0) : nullptr;
    if (auto *root = dynamic_cast<NSDictionary *>(plist.get())) {
        services_ = Ref<NSArray>(dynamic_cast<NSArray *>(root->objectForKey("Services"_ns.get())));
        characteristics_ =
            Ref<NSArray>(dynamic_cast<NSArray *>(root->objectForKey("Characteristics"_ns.get())));
    }
    return Ref<BTRegisteredUUID>(this);
}

// "180D" is looked up as "0x180D". The first entry with that number ends the search: if it has no
// name the answer is null, even when the second table holds the same number.
Ref<NSString> BTRegisteredUUID::nameForUUIDString(NSString *text) const {
    if (!text) return nullptr;
    std::string key = text->utf8();
    if (!key.starts_with("0x")) key = "0x" + key;
    for (NSArray *table : {services_.get(), characteristics_.get()}) {
        if (!table) continue;
        for (const Ref<NSObject> &item : *table) {
            auto *entry = dynamic_cast<NSDictionary *>(item.get());
            auto *number =
                entry ? dynamic_cast<NSString *>(entry->objectForKey("AssignedNumber"_ns.get())) : nullptr;
            if (!number || number->utf8() != key) continue;
            return Ref<NSString>(
                dynamic_cast<NSString *>(entry->objectForKey("SpecificationName.desc"_ns.get())));
        }
    }
    return nullptr;
}

Ref<NSString> BTRegisteredUUID::nameForUUID(NSUInteger value) const {
    // Zero-padded: the registry's numbers have at least four digits.
    return nameForUUIDString(NSString::fromUTF8(pavo::objc::format("0x%04lX", (unsigned long)value)).get());
}

Ref<NSString> BTRegisteredUUID::representativeString(CBUUID *uuid) {
    return uuid ? uuid->UUIDString() : nullptr;
}

Ref<NSString> BTRegisteredUUID::CBUUIDDescription(CBUUID *uuid) {
    if (!uuid) return "Unknown"_ns;
    Ref<NSString> name = uuid->description();
    // Both conditions must hold before the registry is asked: a shorter text that begins with
    // "Unknown" is returned as it stands.
    if (!name || (name->utf8().size() >= 16 && name->utf8().starts_with("Unknown")))
        name = sharedManager()->nameForUUIDString(representativeString(uuid).get());
    return name ? name : "Unknown"_ns;
}

BOOL BTRegisteredUUID::isValidCBUUIDString(NSString *text) {
    if (!text) return NO;
    const std::string &t = text->utf8();
    // The cast matters because isxdigit is undefined for negative values, which a plain char holds
    // for non-ASCII bytes.
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (t.size() == 4) return hex(t[0]) && hex(t[1]) && hex(t[2]) && hex(t[3]);
    if (t.size() != 36) return NO;
    for (size_t i = 0; i < t.size(); i++) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23, 36 characters in
        // all.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !hex(t[i])) return NO;
    }
    return YES;
}
