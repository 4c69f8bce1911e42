// The platform's shadow value: an offset, a blur radius and a colour, which
// views and text drawing turn into a layer's or a context's shadow. The
// colour is any object; users take it only when it is a UIColor. A new
// shadow has the offset (0, -3), no blur and no colour (the users' default
// of one third black).
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

class NSShadow : public NSObject {
    PAVO_OBJC_CLASS(NSShadow, NSObject)
  public:
    NSShadow() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSShadow> &b);

    CGSize shadowOffset() const { return offset_; }
    void setShadowOffset(CGSize offset) { offset_ = offset; }
    CGFloat shadowBlurRadius() const { return blurRadius_; }
    // Negative radii count as 0.
    void setShadowBlurRadius(CGFloat radius) { blurRadius_ = radius > 0 ? radius : 0; }
    Ref<NSObject> shadowColor() const { return color_; }
    void setShadowColor(NSObject *color) { color_ = color; }

    Ref<NSObject> copyWithZone(void *) const;

  private:
    CGSize offset_{0, -3};
    CGFloat blurRadius_ = 0;
    Ref<NSObject> color_;
};
