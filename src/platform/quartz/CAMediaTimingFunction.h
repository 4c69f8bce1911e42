// Timing functions: a cubic Bézier from (0, 0) to (1, 1) through two control
// points, mapping the fraction of a segment's time that has passed to the
// fraction of its change that is shown. The named presets carry the
// platform's control points.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"

#include <array>

extern NSString *const kCAMediaTimingFunctionLinear;
extern NSString *const kCAMediaTimingFunctionEaseIn;
extern NSString *const kCAMediaTimingFunctionEaseOut;
extern NSString *const kCAMediaTimingFunctionEaseInEaseOut;
extern NSString *const kCAMediaTimingFunctionDefault;

class CAMediaTimingFunction : public NSObject {
    PAVO_OBJC_CLASS(CAMediaTimingFunction, NSObject)
  public:
    CAMediaTimingFunction() = default;
    static void registerClass(pavo::objc::ClassBuilder<CAMediaTimingFunction> &b);

    // Nil for a name that is not one of the five presets.
    static Ref<CAMediaTimingFunction> functionWithName(NSString *name);
    static Ref<CAMediaTimingFunction> functionWithControlPoints(float c1x, float c1y, float c2x, float c2y);
    // The x of each control point is held to [0, 1], so time never runs back.
    Ref<CAMediaTimingFunction> initWithControlPoints(float c1x, float c1y, float c2x, float c2y);

    // Index 0 is (0, 0), 3 is (1, 1); values[0] is x, values[1] y.
    void getControlPointAtIndex_values(size_t index, float values[2]) const;
    // The preset's name, or nil for one made from control points.
    Ref<NSString> name() const { return name_; }

    // The shown fraction at time fraction x (held to [0, 1]).
    double solve(double x) const;

    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSString> description() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CAMediaTimingFunction *>(this)); }

  private:
    std::array<float, 4> points_{0, 0, 1, 1}; // c1x, c1y, c2x, c2y
    Ref<NSString> name_;
};
