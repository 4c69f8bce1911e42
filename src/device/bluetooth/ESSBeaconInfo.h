// Eddystone frames, read from the service data of the 16-bit service UUID
// FEAA, as the published frame layouts give them:
//   UID  0x00, tx power, 10-byte namespace, 6-byte instance, 2 reserved bytes
//   URL  0x10, tx power, scheme prefix code, up to 17 encoded URL bytes
//   TLM  0x20, version 0x00, battery mV, temperature (signed 8.8 fixed point),
//        advertising count, time since boot in 0.1 s (all big-endian)
//   EID  0x30, tx power, 8-byte ephemeral identifier
// UID and EID frames become sightings (`ESSBeaconInfo`) of a beacon
// identifier (`ESSBeaconID`); a sighting carries the last TLM frame of the
// same device as it came, and `telemetryForFrameData:` reads its fields.
// Everything here is pure: no radio, no queue.
#pragma once

#include "platform/bluetooth/CBUUID.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdint>
#include <optional>

namespace pavo::device {

enum EddystoneFrameType : NSInteger {
    kEddystoneFrameUnknown = 0,
    kEddystoneFrameUID = 1,
    kEddystoneFrameURL = 2,
    kEddystoneFrameEID = 3,
    kEddystoneFrameTLM = 4,
};

// The fields of an unencrypted TLM frame; none for what the beacon does not report.
struct EddystoneTelemetry {
    std::optional<uint16_t> batteryMillivolts; // 0 on the air: not reported
    std::optional<double> temperature;         // degrees Celsius; 0x8000 on the air: not reported
    uint32_t advertisingCount = 0;
    double secondsSinceBoot = 0;
};

// None for a frame that is not a 14-byte TLM frame of version 0 (the
// encrypted form, version 1, is not readable without the beacon's key).
std::optional<EddystoneTelemetry> readTelemetry(const NSData *frame);

} // namespace pavo::device

class ESSBeaconID : public NSObject {
    PAVO_OBJC_CLASS(ESSBeaconID, NSObject)
  public:
    ESSBeaconID() = default;
    static void registerClass(pavo::objc::ClassBuilder<ESSBeaconID> &b);

    static constexpr uint64_t kTypeUID = 1; // 16 bytes: namespace and instance
    static constexpr uint64_t kTypeEID = 2; // 8 bytes

    Ref<ESSBeaconID> initWithType_beaconID(uint64_t type, NSData *beaconID);
    uint64_t beaconType() const { return beaconType_; }
    Ref<NSData> beaconID() const { return beaconID_; }

    // Upper-case hexadecimal, no separators.
    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override { return hash_; }
    // The value never changes.
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<ESSBeaconID *>(this)); }
    // A key the class lacks reads as nil and is ignored when written.
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    uint64_t hash_ = 0;
    uint64_t beaconType_ = 0;
    Ref<NSData> beaconID_;
};

class ESSBeaconInfo : public NSObject {
    PAVO_OBJC_CLASS(ESSBeaconInfo, NSObject)
  public:
    ESSBeaconInfo() = default;
    static void registerClass(pavo::objc::ClassBuilder<ESSBeaconInfo> &b);

    static Ref<CBUUID> eddystoneServiceID();
    // A code of pavo::device::EddystoneFrameType.
    static NSInteger frameTypeForFrame(NSData *frame);
    static Ref<ESSBeaconInfo> beaconInfoForUIDFrameData_telemetry_RSSI(NSData *frame, NSData *telemetry,
                                                                       NSNumber *RSSI);
    static Ref<ESSBeaconInfo> beaconInfoForEIDFrameData_telemetry_RSSI(NSData *frame, NSData *telemetry,
                                                                       NSNumber *RSSI);
    // None for a frame too short or too long, an unknown scheme, a reserved
    // byte in the encoded URL, or a text the URL parser refuses.
    static Ref<NSURL> parseURLFromFrameData(NSData *frame);
    // The same URL as text: what scripts read, as a URL object reaches them as no value.
    static Ref<NSString> URLStringFromFrameData(NSData *frame);
    static Ref<NSString> getURLScheme(NSInteger code);
    // The byte as a signed value or 0-255; none for the bytes the format
    // reserves (0x0E-0x20, 0x7F-0xFF).
    static Ref<NSString> getEncodedString(NSInteger code);
    static Ref<NSData> hexStringToNSData(NSString *text);
    static Ref<ESSBeaconInfo> testBeaconFromBeaconIDString(NSString *text);
    // The TLM frame's fields: "batteryMillivolts" and "temperature" when the
    // beacon reports them, "advertisingCount", "secondsSinceBoot"; none for
    // a frame that is not a readable TLM frame.
    static Ref<NSDictionary> telemetryForFrameData(NSData *frame);

    Ref<ESSBeaconInfo> initWithBeaconID_txPower_RSSI_telemetry(ESSBeaconID *beaconID, NSNumber *txPower,
                                                               NSNumber *RSSI, NSData *telemetry);
    Ref<NSNumber> RSSI() const { return RSSI_; }
    Ref<ESSBeaconID> beaconID() const { return beaconID_; }
    Ref<NSData> telemetry() const { return telemetry_; }
    Ref<NSNumber> txPower() const { return txPower_; }

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;

  private:
    Ref<NSNumber> RSSI_;
    Ref<ESSBeaconID> beaconID_;
    Ref<NSData> telemetry_;
    Ref<NSNumber> txPower_;
};
