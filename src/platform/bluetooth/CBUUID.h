// The Bluetooth UUID of the platform stand-in: 2, 4 or 16 bytes in the
// order they are written. A 128-bit value that lies on the Bluetooth base
// UUID (0000xxxx-0000-1000-8000-00805F9B34FB) is kept in its short form, so
// every backend's spelling of one UUID compares, hashes and prints alike.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdint>
#include <vector>

class CBUUID : public NSObject {
    PAVO_OBJC_CLASS(CBUUID, NSObject)
  public:
    CBUUID() = default;
    static void registerClass(pavo::objc::ClassBuilder<CBUUID> &b);

    // Four or eight hexadecimal digits, or the 8-4-4-4-12 form, either case;
    // nil for any other text (the platform raises; scripts get none).
    static Ref<CBUUID> UUIDWithString(NSString *text);
    // 2, 4 or 16 bytes; nil otherwise.
    static Ref<CBUUID> UUIDWithData(NSData *data);

    // The bytes as kept (short form when on the base UUID).
    Ref<NSData> data() const;
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    // Upper-case hexadecimal: "2A37", or the 8-4-4-4-12 form.
    Ref<NSString> UUIDString() const;
    // What the platform says of a UUID it has no name for.
    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CBUUID *>(this)); }

  private:
    std::vector<uint8_t> bytes_;
};
