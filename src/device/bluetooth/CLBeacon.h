// A ranged iBeacon as scripts receive it in "DidRangeBeacons": the platform's
// beacon values plus `UUIDString` (the proximity UUID as upper-case
// 8-4-4-4-12 text), made from one entry of a ranging report.
#pragma once

#include "device/bluetooth/BeaconRegions.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUUID.h"
#include "platform/objc/ClassBuilder.h"

class CLBeacon : public NSObject {
    PAVO_OBJC_CLASS(CLBeacon, NSObject)
  public:
    CLBeacon() = default;
    static void registerClass(pavo::objc::ClassBuilder<CLBeacon> &b);

    Ref<CLBeacon> initWithRangedBeacon_timestamp(const pavo::device::RangedBeacon &beacon, NSDate *timestamp);

    Ref<NSUUID> UUID() const { return uuid_; }
    Ref<NSUUID> proximityUUID() const { return uuid_; }
    Ref<NSString> UUIDString() const;
    Ref<NSNumber> major() const { return major_; }
    Ref<NSNumber> minor() const { return minor_; }
    // 0 unknown, 1 immediate, 2 near, 3 far.
    NSInteger proximity() const { return proximity_; }
    // Metres; -1 when unknown.
    double accuracy() const { return accuracy_; }
    // dBm; 0 when the beacon was not heard in the last second.
    NSInteger rssi() const { return rssi_; }
    Ref<NSDate> timestamp() const { return timestamp_; }
    Ref<NSString> description() const override;

  private:
    Ref<NSUUID> uuid_;
    Ref<NSNumber> major_, minor_;
    NSInteger proximity_ = 0;
    double accuracy_ = -1;
    NSInteger rssi_ = 0;
    Ref<NSDate> timestamp_;
};
