// Core Image's colour value: straight (not premultiplied) RGBA components in
// 0..1, immutable. Filters take colours in this form; the kit converts
// UIColor to and from it.
#pragma once

#include "platform/objc/NSObject.h"

class CIColor : public NSObject {
    PAVO_OBJC_CLASS(CIColor, NSObject)
  public:
    CIColor() = default;
    static void registerClass(pavo::objc::ClassBuilder<CIColor> &b);

    // Components are clamped to 0..1; one that is not a number reads as 0.
    static Ref<CIColor> colorWithRed_green_blue_alpha(double red, double green, double blue, double alpha);
    static Ref<CIColor> colorWithRed_green_blue(double red, double green, double blue);

    double red() const { return c_[0]; }
    double green() const { return c_[1]; }
    double blue() const { return c_[2]; }
    double alpha() const { return c_[3]; }
    // "r g b a", as the platform writes it.
    Ref<NSString> stringRepresentation() const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CIColor *>(this)); }

  private:
    double c_[4] = {0, 0, 0, 1};
};
