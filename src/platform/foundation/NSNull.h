// The one null object, for places that cannot hold nil (collections).
#pragma once

#include "platform/objc/NSObject.h"

class NSNull : public NSObject {
    PAVO_OBJC_CLASS(NSNull, NSObject)
  public:
    NSNull() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSNull> &b);
    // The shared instance (a documented singleton, never freed).
    static NSNull *null();
    Ref<NSString> description() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSNull *>(this)); }
};
