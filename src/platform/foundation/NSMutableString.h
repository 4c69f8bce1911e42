// Text that can change in place.
#pragma once

#include "platform/foundation/NSString.h"

class NSMutableString : public NSString {
    PAVO_OBJC_CLASS(NSMutableString, NSString)
  public:
    NSMutableString() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableString> &b);

    static Ref<NSMutableString> string();
    static Ref<NSMutableString> stringWithString(NSString *other);
    void appendString(NSString *other);
    void appendUTF8(std::string_view text);
    void setString(NSString *other);

    Ref<NSObject> copy() const override;
};
