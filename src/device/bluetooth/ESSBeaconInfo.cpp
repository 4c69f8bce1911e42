/*
 * Decodes Eddystone frames into objects and dictionaries that scripts can read. A caller can sort
 * a frame by its first byte with frameTypeForFrame, then hand it to the matching reader; the
 * readers check length and type byte themselves, so they do not depend on that call. UID and EID
 * frames share one helper that cuts out the identifier and the power byte, URL frames are expanded
 * byte by byte, and TLM frames go through readTelemetry before becoming a dictionary. A frame that
 * does not fit gives null instead of an error. Identity rests on the beacon identifier alone, so
 * signal strength and telemetry do not tell sightings apart.
 */
#include "device/bluetooth/ESSBeaconInfo.h"

#include <string>
#include <utility>
#include <vector>

PAVO_OBJC_REGISTER(ESSBeaconID)
PAVO_OBJC_REGISTER(ESSBeaconInfo)

namespace eddystone_ops {
// Identifier frames start with two bytes, type and power: 2 + 16 = 18 for UID, 20 with its two
// reserved bytes, and 2 + 8 = 10 for EID.
constexpr size_t kUIDLength = 18, kUIDWithReservedLength = 20, kEIDLength = 10;
// A URL frame needs type, power and scheme code, hence 3, and may carry 17 encoded bytes more,
// hence 20. TLM is 2 + 2 + 2 + 4 + 4 = 14.
constexpr size_t kURLMinLength = 3, kURLMaxLength = 20, kTLMLength = 14;

// High byte first: 0x0B 0xB8 gives 3000.
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
// Each byte is widened before its shift; a plain int would overflow when the top byte is 0x80 or
// more.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Does no bounds check: the caller must already know that the data holds from + length bytes.
Ref<NSData> slice(const NSData *data, size_t from, size_t length) {
    return NSData::dataWithBytes_length(data->bytes() + from, length);
}

Ref<NSData> copyOf(NSData *data) {
    return data ? NSData::dataWithData(data) : nullptr;
}

// Builds the sighting for both identifier frames. The frame must already be checked to hold 2 +
// idLength bytes. Only the identifier is taken from offset 2, so the reserved bytes of a 20-byte
// UID frame are dropped and it names the same beacon as the 18-byte form.
Ref<ESSBeaconInfo> sighting(NSData *frame, size_t idLength, uint64_t type, NSData *telemetry,
                            NSNumber *RSSI) {
    Ref<ESSBeaconID> id = ESSBeaconID::alloc()->initWithType_beaconID(type, slice(frame, 2, idLength).get());
    // The power byte is signed dBm: 0xEC becomes -20, where an unsigned reading would give 236.
    Ref<NSNumber> txPower = NSNumber::numberWithInteger(int8_t(frame->bytes()[1]));
    return ESSBeaconInfo::alloc()->initWithBeaconID_txPower_RSSI_telemetry(id.get(), txPower.get(), RSSI,
                                                                           telemetry);
}

// Returns 0 to 15, or -1 for a character that is not a hexadecimal digit; callers must test for it
// before shifting.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace eddystone_ops

// The length must match exactly before any field is read, which keeps the fixed offsets below
// inside the frame.
std::optional<pavo::device::EddystoneTelemetry> pavo::device::readTelemetry(const NSData *frame) {
    if (!frame || frame->length() != eddystone_ops::kTLMLength) return std::nullopt;
    const uint8_t *p = frame->bytes();
    if (p[0] != 0x20 || p[1] != 0x00) return std::nullopt;
    EddystoneTelemetry t;
    if (uint16_t mv = eddystone_ops::be16(p + 2)) t.batteryMillivolts = mv;
    uint16_t raw = eddystone_ops::be16(p + 4);
    // Signed 8.8 fixed point: 0x1980 is 6528 / 256 = 25.5, and 0xFF80 is -128 / 256 = -0.5. The
    // marker is compared before the cast, as it would otherwise read as -128 degrees.
    if (raw != 0x8000) t.temperature = int16_t(raw) / 256.0;
    t.advertisingCount = eddystone_ops::be32(p + 6);
    // The counter runs in tenths of a second: 3600 becomes 360.0 seconds.
    t.secondsSinceBoot = eddystone_ops::be32(p + 10) / 10.0;
    return t;
}

// ---- ESSBeaconID ----

void ESSBeaconID::registerClass(pavo::objc::ClassBuilder<ESSBeaconID> &b) {
    b.method("initWithType:beaconID:", &ESSBeaconID::initWithType_beaconID)
        .readonlyProperty("beaconType", &ESSBeaconID::beaconType, "N")
        .readonlyProperty("beaconID", &ESSBeaconID::beaconID, "N")
        .exposed("", {"initWithType:beaconID:", "beaconType", "beaconID", "description"});
}

// The hash is computed once here from bytes and type, the same two values isEqual compares, so
// neither may change later. Without bytes the hash is 31 times the type.
Ref<ESSBeaconID> ESSBeaconID::initWithType_beaconID(uint64_t type, NSData *beaconID) {
    if (!NSObject::init()) return nullptr;
    beaconType_ = type;
    beaconID_ = eddystone_ops::copyOf(beaconID);
    hash_ = uint64_t(beaconID_ ? beaconID_->hash() : 0) + 31 * type;
    return Ref<ESSBeaconID>(this);
}

// Two digits for each byte, high half first, so 0x3F gives "3F" and leading zeros stay. Without
// bytes the text is empty. ESSBeaconInfo compares sightings by this text, so changing its form
// also touches equality there.
Ref<NSString> ESSBeaconID::description() const {
    std::string out;
    if (beaconID_) {
        static const char digits[] = "0123456789ABCDEF";
        for (NSUInteger i = 0; i < beaconID_->length(); i++) {
            out += digits[beaconID_->bytes()[i] >> 4];
            out += digits[beaconID_->bytes()[i] & 15];
        }
    }
    return NSString::fromUTF8(out);
}

BOOL ESSBeaconID::isEqual(const NSObject *other) const {
    if (other == this) return YES;
    auto *id = dynamic_cast<const ESSBeaconID *>(other);
    if (!id) return NO;
    // One object's class must be the other's or derive from it, tested both ways so that
    // a.isEqual(b) and b.isEqual(a) agree. Two sibling subclasses are unequal even with the same
    // bytes.
    if (!getClass()->isSubclassOfClass(id->getClass()) && !id->getClass()->isSubclassOfClass(getClass()))
        return NO;
    if (beaconType_ != id->beaconType_) return NO;
    // Two identifiers without bytes are equal; one with and one without are not.
    if (!beaconID_ || !id->beaconID_) return !beaconID_ && !id->beaconID_;
    return beaconID_->isEqualToData(id->beaconID_.get());
}

// Foundation's default raises an exception for an unknown key; this override and the empty setter
// below replace that.
Ref<NSObject> ESSBeaconID::valueForUndefinedKey(NSString *) {
    return nullptr;
}
void ESSBeaconID::setValue_forUndefinedKey(NSObject *, NSString *) {}

// ---- ESSBeaconInfo ----

void ESSBeaconInfo::registerClass(pavo::objc::ClassBuilder<ESSBeaconInfo> &b) {
    b.classMethod("eddystoneServiceID", &ESSBeaconInfo::eddystoneServiceID)
        .classMethod("frameTypeForFrame:", &ESSBeaconInfo::frameTypeForFrame)
        .classMethod("beaconInfoForUIDFrameData:telemetry:RSSI:",
                     &ESSBeaconInfo::beaconInfoForUIDFrameData_telemetry_RSSI)
        .classMethod("beaconInfoForEIDFrameData:telemetry:RSSI:",
                     &ESSBeaconInfo::beaconInfoForEIDFrameData_telemetry_RSSI)
        .classMethod("parseURLFromFrameData:", &ESSBeaconInfo::parseURLFromFrameData)
        .classMethod("URLStringFromFrameData:", &ESSBeaconInfo::URLStringFromFrameData)
        .classMethod("getURLScheme:", &ESSBeaconInfo::getURLScheme)
        .classMethod("getEncodedString:", &ESSBeaconInfo::getEncodedString)
        .classMethod("hexStringToNSData:", &ESSBeaconInfo::hexStringToNSData)
        .classMethod("testBeaconFromBeaconIDString:", &ESSBeaconInfo::testBeaconFromBeaconIDString)
        .classMethod("telemetryForFrameData:", &ESSBeaconInfo::telemetryForFrameData)
        .method("initWithBeaconID:txPower:RSSI:telemetry:",
                &ESSBeaconInfo::initWithBeaconID_txPower_RSSI_telemetry)
        .readonlyProperty("RSSI", &ESSBeaconInfo::RSSI, "N")
        .readonlyProperty("beaconID", &ESSBeaconInfo::beaconID, "N")
        .readonlyProperty("telemetry", &ESSBeaconInfo::telemetry, "N")
        .readonlyProperty("txPower", &ESSBeaconInfo::txPower, "N")
        .exposed("", {"RSSI",
                      "beaconID",
                      "telemetry",
                      "txPower",
                      "description",
                      "+eddystoneServiceID",
                      "+frameTypeForFrame:",
                      {"+beaconInfoForUIDFrameData:telemetry:RSSI:", "beaconInfoForUIDFrameData"},
                      {"+beaconInfoForEIDFrameData:telemetry:RSSI:", "beaconInfoForEIDFrameData"},
                      "+URLStringFromFrameData:",
                      "+getURLScheme:",
                      "+getEncodedString:",
                      "+hexStringToNSData:",
                      "+testBeaconFromBeaconIDString:",
                      "+telemetryForFrameData:",
                      "initWithBeaconID:txPower:RSSI:telemetry:",
                      "+parseURLFromFrameData:"});
}

// The UUID object is created on the first call and shared by later ones.
Ref<CBUUID> ESSBeaconInfo::eddystoneServiceID() {
    static const Ref<CBUUID> uuid = CBUUID::UUIDWithString("FEAA"_ns.get());
    return uuid;
}

// Looks at the type byte alone, so a result does not promise that the matching reader will accept
// the frame. The returned codes do not follow the order on the air: 0x20 gives 4 and 0x30 gives 3.
NSInteger ESSBeaconInfo::frameTypeForFrame(NSData *frame) {
    using namespace pavo::device;
    if (!frame || frame->length() < 2) return kEddystoneFrameUnknown;
    switch (frame->bytes()[0]) {
    case 0x00: return kEddystoneFrameUID;
    case 0x10: return kEddystoneFrameURL;
    case 0x20: return kEddystoneFrameTLM;
    case 0x30: return kEddystoneFrameEID;
    default: return kEddystoneFrameUnknown;
    }
}

Ref<ESSBeaconInfo> ESSBeaconInfo::beaconInfoForUIDFrameData_telemetry_RSSI(NSData *frame, NSData *telemetry,
                                                                           NSNumber *RSSI) {
    if (!frame) return nullptr;
    // Only the two exact lengths pass; a 19-byte frame is refused. The type byte is read after
    // this check, so an empty frame is never indexed.
    if (frame->length() != eddystone_ops::kUIDLength &&
        frame->length() != eddystone_ops::kUIDWithReservedLength)
        return nullptr;
    if (frame->bytes()[0] != 0x00) return nullptr;
    return eddystone_ops::sighting(frame, 16, ESSBeaconID::kTypeUID, telemetry, RSSI);
}

// Unlike the UID reader this takes longer frames too, and ignores what follows the 8 identifier
// bytes.
Ref<ESSBeaconInfo> ESSBeaconInfo::beaconInfoForEIDFrameData_telemetry_RSSI(NSData *frame, NSData *telemetry,
                                                                           NSNumber *RSSI) {
    if (!frame || frame->length() < eddystone_ops::kEIDLength || frame->bytes()[0] != 0x30) return nullptr;
    return eddystone_ops::sighting(frame, 8, ESSBeaconID::kTypeEID, telemetry, RSSI);
}

Ref<NSURL> ESSBeaconInfo::parseURLFromFrameData(NSData *frame) {
    if (!frame || frame->length() < eddystone_ops::kURLMinLength ||
        frame->length() > eddystone_ops::kURLMaxLength)
        return nullptr;
    if (frame->bytes()[0] != 0x10) return nullptr;
    Ref<NSString> scheme = getURLScheme(int8_t(frame->bytes()[2]));
    if (!scheme) return nullptr;
    std::string text = scheme->utf8();
    for (NSUInteger i = 3; i < frame->length(); i++) {
        Ref<NSString> part = getEncodedString(frame->bytes()[i]);
        if (!part) return nullptr;
        text += part->utf8();
    }
    return NSURL::URLWithString(NSString::fromUTF8(text));
}

// Goes through the URL object instead of returning the joined text, so a text the URL parser
// refuses gives null here as well.
Ref<NSString> ESSBeaconInfo::URLStringFromFrameData(NSData *frame) {
    Ref<NSURL> url = parseURLFromFrameData(frame);
    return url ? url->absoluteString() : nullptr;
}

Ref<NSString> ESSBeaconInfo::getURLScheme(NSInteger code) {
    static const char *const schemes[] = {"http://www.", "https://www.", "http://", "https://"};
    if (code < 0 || code > 3) return nullptr;
    return NSString::fromUTF8(schemes[code]);
}

Ref<NSString> ESSBeaconInfo::getEncodedString(NSInteger code) {
    // Entries 0 to 6 end in a slash and 7 to 13 repeat them without it, so code + 7 drops the
    // slash: 1 is ".org/" and 8 is ".org". The order is fixed by the frame format.
    static const char *const expansions[] = {".com/", ".org/", ".edu/", ".net/", ".info/", ".biz/", ".gov/",
                                             ".com",  ".org",  ".edu",  ".net",  ".info",  ".biz",  ".gov"};
    if (code < -128 || code > 0xFF) return nullptr;
    // A script may pass the byte as signed: -1 becomes 0xFF. Negative values land in 0x80 to 0xFF,
    // which the range check below refuses.
    if (code < 0) code += 0x100; // a signed byte's value
    if (code <= 0x0D) return NSString::fromUTF8(expansions[code]);
    if (code <= 0x20 || code >= 0x7F) return nullptr;
    // What remains is 0x21 to 0x7E, characters that stand for themselves.
    return NSString::fromUTF8(std::string(1, char(code)));
}

// Reads digit pairs and never fails: null or empty text gives empty data, and an odd last digit is
// ignored, so "ABC" gives the single byte AB.
Ref<NSData> ESSBeaconInfo::hexStringToNSData(NSString *text) {
    std::vector<uint8_t> bytes;
    std::string s = text ? text->utf8() : std::string();
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        int high = eddystone_ops::hexDigit(s[i]), low = eddystone_ops::hexDigit(s[i + 1]);
        // A bad first digit makes the byte 0, and a bad second one leaves the first digit's value
        // alone: "G4" gives 00 and "4G" gives 04.
        bytes.push_back(high < 0 ? 0 : low < 0 ? uint8_t(high) : uint8_t(high << 4 | low));
    }
    return NSData::fromVector(std::move(bytes));
}

// Makes a UID sighting without a radio frame, with fixed power -20 and RSSI -100 and no telemetry.
// The text's length is not checked, so the identifier has as many bytes as the text has digit
// pairs.
Ref<ESSBeaconInfo> ESSBeaconInfo::testBeaconFromBeaconIDString(NSString *text) {
    Ref<ESSBeaconID> id =
        ESSBeaconID::alloc()->initWithType_beaconID(ESSBeaconID::kTypeUID, hexStringToNSData(text).get());
    return ESSBeaconInfo::alloc()->initWithBeaconID_txPower_RSSI_telemetry(
        id.get(), NSNumber::numberWithInteger(-20).get(), NSNumber::numberWithInteger(-100).get(), nullptr);
}

// Values the beacon does not report are left out of the dictionary, so a reader must expect those
// keys to be missing. A count of zero is a real value and stays in.
Ref<NSDictionary> ESSBeaconInfo::telemetryForFrameData(NSData *frame) {
    std::optional<pavo::device::EddystoneTelemetry> t = pavo::device::readTelemetry(frame);
    if (!t) return nullptr;
    std::vector<NSDictionary::Entry> entries;
    if (t->batteryMillivolts)
        entries.emplace_back("batteryMillivolts"_ns, NSNumber::numberWithInteger(*t->batteryMillivolts));
    if (t->temperature) entries.emplace_back("temperature"_ns, NSNumber::numberWithDouble(*t->temperature));
    // Unsigned, since the counter uses all 32 bits and large counts would turn negative in a
    // signed one.
    entries.emplace_back("advertisingCount"_ns, NSNumber::numberWithUnsignedInt(t->advertisingCount));
    entries.emplace_back("secondsSinceBoot"_ns, NSNumber::numberWithDouble(t->secondsSinceBoot));
    return NSDictionary::dictionaryWithDistinctEntries(std::move(entries));
}

Ref<ESSBeaconInfo> ESSBeaconInfo::initWithBeaconID_txPower_RSSI_telemetry(ESSBeaconID *beaconID,
                                                                          NSNumber *txPower, NSNumber *RSSI,
                                                                          NSData *telemetry) {
    if (!NSObject::init()) return nullptr;
    beaconID_ = beaconID;
    txPower_ = txPower;
    RSSI_ = RSSI;
    telemetry_ = eddystone_ops::copyOf(telemetry);
    return Ref<ESSBeaconInfo>(this);
}

// Fields that are null print as "(null)", so a partly filled sighting can still be described.
Ref<NSString> ESSBeaconInfo::description() const {
    auto text = [](const NSObject *o) { return o ? o->description()->utf8() : std::string("(null)"); };
    return NSString::fromUTF8("Eddystone, id: " + text(beaconID_.get()) + ", RSSI: " + text(RSSI_.get()) +
                              ", txPower: " + text(txPower_.get()));
}

// Compares identifier type and hexadecimal text only; RSSI, power and telemetry are ignored, so a
// later sighting of the same beacon equals the earlier one. Two sightings without an identifier
// are equal.
BOOL ESSBeaconInfo::isEqual(const NSObject *other) const {
    auto *info = dynamic_cast<const ESSBeaconInfo *>(other);
    if (!info) return NO;
    if (info == this) return YES;
    if (!beaconID_ || !info->beaconID_) return !beaconID_ && !info->beaconID_;
    return beaconID_->beaconType() == info->beaconID_->beaconType() &&
           beaconID_->description()->isEqualToString(info->beaconID_->description().get());
}

// Uses the identifier alone, as isEqual does; mixing in RSSI or telemetry would give equal
// sightings different hashes.
NSUInteger ESSBeaconInfo::hash() const {
    return beaconID_ ? beaconID_->hash() : 0;
}
