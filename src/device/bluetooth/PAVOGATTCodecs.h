// Values of sixteen standard Bluetooth LE characteristics as script values
// and back, keyed by the characteristic UUID's text ("2A37"). All layouts
// are little-endian. Blood-pressure values use the 16-bit SFLOAT of
// IEEE 11073-20601. Where a stored layout would contradict the published
// characteristic formats the published one is kept: the measurement status
// reads bits 0-2 as flags, bits 3-4 as the pulse-rate range (a number 0-3)
// and bit 5 as the measurement position, and an unread count of 254 is sent
// as itself (255 means more than 254).
//
// Failures answer nil; a decoder never reads past the value's length.
#pragma once

#include "platform/bluetooth/CBUUID.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdint>

namespace pavo::device {

// nil for a UUID without a codec, no value, an empty value, or bytes the
// characteristic's layout does not allow.
Ref<NSObject> gatt_decode_value(NSString *uuidText, NSData *value);
Ref<NSObject> gatt_decode_value(CBUUID *uuid, NSData *value);
// Data is answered unchanged for any UUID; otherwise the codec's bytes, or
// nil for no object, a UUID without a codec or a value it cannot encode.
Ref<NSData> gatt_encode_value(NSString *uuidText, NSObject *object);
Ref<NSData> gatt_encode_value(CBUUID *uuid, NSObject *object);

float sfloat_decode(uint16_t word);
uint16_t sfloat_encode(float value);

} // namespace pavo::device

// The codecs for scripts, which hold no CBUUID: the characteristic as UUID
// text in any spelling CBUUID reads ("2a37", the 128-bit form), nil when it
// reads none.
class PAVOGATTCodecs : public NSObject {
    PAVO_OBJC_CLASS(PAVOGATTCodecs, NSObject)
  public:
    PAVOGATTCodecs() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOGATTCodecs> &b);
    static Ref<NSObject> decodeValue_forCharacteristic(NSData *value, NSString *uuid);
    static Ref<NSData> encodeValue_forCharacteristic(NSObject *object, NSString *uuid);
};
