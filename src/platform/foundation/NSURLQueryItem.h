// One name and optional value of a URL query ("a=1" or "flag"), decoded.
#pragma once

#include "platform/objc/NSObject.h"

class NSURLQueryItem : public NSObject {
    PAVO_OBJC_CLASS(NSURLQueryItem, NSObject)
  public:
    NSURLQueryItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSURLQueryItem> &b);

    static Ref<NSURLQueryItem> queryItemWithName_value(NSString *name, NSString *value);
    Ref<NSURLQueryItem> initWithName_value(NSString *name, NSString *value);
    NSString *name() const { return name_.get(); }
    NSString *value() const { return value_.get(); }

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSURLQueryItem *>(this)); }

  private:
    Ref<NSString> name_;  // never nil ("" when made with nil)
    Ref<NSString> value_; // nil for an item without "="
};
