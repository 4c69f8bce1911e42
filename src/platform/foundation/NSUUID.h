// A 128-bit universally unique identifier; random ones are version 4.
#pragma once

#include "platform/objc/NSObject.h"

#include <array>
#include <cstdint>

class NSUUID : public NSObject {
    PAVO_OBJC_CLASS(NSUUID, NSObject)
  public:
    NSUUID() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSUUID> &b);

    static Ref<NSUUID> UUID();
    Ref<NSObject> init() override;
    // nil unless the text is 8-4-4-4-12 hexadecimal digits (either case).
    Ref<NSUUID> initWithUUIDString(NSString *text);
    Ref<NSUUID> initWithUUIDBytes(const uint8_t bytes[16]);

    // Upper-case, as the platform prints it.
    Ref<NSString> UUIDString() const;
    const std::array<uint8_t, 16> &bytes() const { return bytes_; }

    Ref<NSString> description() const override { return UUIDString(); }
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSUUID *>(this)); }

  private:
    std::array<uint8_t, 16> bytes_{};
};
