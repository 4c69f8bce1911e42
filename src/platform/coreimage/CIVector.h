// Core Image's vector value: any number of doubles, immutable once made.
// Points are (X, Y), rectangles (X, Y, Z = width, W = height); a component
// past the count reads as 0.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

#include <vector>

class CIVector : public NSObject {
    PAVO_OBJC_CLASS(CIVector, NSObject)
  public:
    CIVector() = default;
    static void registerClass(pavo::objc::ClassBuilder<CIVector> &b);

    static Ref<CIVector> vectorWithValues(std::vector<double> values);
    static Ref<CIVector> vectorWithX(double x);
    static Ref<CIVector> vectorWithX_Y(double x, double y);
    static Ref<CIVector> vectorWithX_Y_Z_W(double x, double y, double z, double w);
    static Ref<CIVector> vectorWithCGPoint(CGPoint p);
    static Ref<CIVector> vectorWithCGRect(CGRect r);
    // Sets the components of a fresh vector (the receiver, which it answers).
    Ref<CIVector> setComponents(std::vector<double> values);

    NSUInteger count() const { return values_.size(); }
    double valueAtIndex(NSUInteger index) const { return index < values_.size() ? values_[index] : 0; }
    const std::vector<double> &values() const { return values_; }
    double X() const { return valueAtIndex(0); }
    double Y() const { return valueAtIndex(1); }
    double Z() const { return valueAtIndex(2); }
    double W() const { return valueAtIndex(3); }
    CGPoint CGPointValue() const { return {X(), Y()}; }
    CGRect CGRectValue() const { return {{X(), Y()}, {Z(), W()}}; }
    // "[x y ...]", as the platform writes it.
    Ref<NSString> stringRepresentation() const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CIVector *>(this)); }

  private:
    std::vector<double> values_;
};
