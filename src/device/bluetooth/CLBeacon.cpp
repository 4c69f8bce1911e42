/*
 * Gives scripts a read-only object holding one ranged beacon's values. The initializer fills the
 * fields from the ranging entry and a timestamp, the registered properties read them back, and
 * nothing here changes them afterwards. Both text forms are built afresh on each call from those
 * fields.
 */
#include "device/bluetooth/CLBeacon.h"

#include <cstdio>

PAVO_OBJC_REGISTER(CLBeacon)

void CLBeacon::registerClass(pavo::objc::ClassBuilder<CLBeacon> &b) {
    b.readonlyProperty("UUID", &CLBeacon::UUID, "N")
        .readonlyProperty("proximityUUID", &CLBeacon::proximityUUID, "N")
        .readonlyProperty("UUIDString", &CLBeacon::UUIDString, "N")
        .readonlyProperty("major", &CLBeacon::major, "N")
        .readonlyProperty("minor", &CLBeacon::minor, "N")
        .readonlyProperty("proximity", &CLBeacon::proximity, "N")
        .readonlyProperty("accuracy", &CLBeacon::accuracy, "N")
        .readonlyProperty("rssi", &CLBeacon::rssi, "N")
        .readonlyProperty("timestamp", &CLBeacon::timestamp, "N")
        .exposed("", {"UUID", "proximityUUID", "UUIDString", "major", "minor", "proximity", "accuracy",
                      "rssi", "timestamp", "description"});
}

// Takes the values out of the ranging entry one by one, wrapping the identifier and the two
// numbers in objects, so no reference to the entry itself is kept. The timestamp comes from the
// caller because it is not read from the entry.
Ref<CLBeacon> CLBeacon::initWithRangedBeacon_timestamp(const pavo::device::RangedBeacon &beacon,
                                                       NSDate *timestamp) {
    if (!NSObject::init()) return nullptr;
    uuid_ = NSUUID::alloc()->initWithUUIDBytes(beacon.beacon.uuid.data());
    major_ = NSNumber::numberWithInteger(beacon.beacon.major);
    minor_ = NSNumber::numberWithInteger(beacon.beacon.minor);
    proximity_ = beacon.proximity;
    accuracy_ = beacon.accuracy;
    rssi_ = beacon.rssi;
    timestamp_ = timestamp;
    return Ref<CLBeacon>(this);
}

Ref<NSString> CLBeacon::UUIDString() const {
    return uuid_ ? uuid_->UUIDString() : nullptr;
}

Ref<NSString> CLBeacon::description() const {
    // Indexed by the proximity code; a code outside 0 to 3 falls back to entry 0, so 7 prints
    // "unknown" instead of reading past the table.
    static const char *const names[] = {"unknown", "immediate", "near", "far"};
    char accuracy[32];
    // Two decimals: the unknown distance -1 prints as "-1.00". A longer number is cut to fit the
    // buffer.
    std::snprintf(accuracy, sizeof accuracy, "%.2f", accuracy_);
    std::string text = "CLBeacon (uuid:" + (uuid_ ? uuid_->UUIDString()->utf8() : std::string("(null)")) +
                       ", major:" + major_->description()->utf8() +
                       ", minor:" + minor_->description()->utf8() +
                       ", proximity:" + names[proximity_ >= 0 && proximity_ <= 3 ? proximity_ : 0] +
                       ", accuracy:" + accuracy + ", rssi:" + std::to_string(rssi_) + ")";
    return NSString::fromUTF8(text);
}
