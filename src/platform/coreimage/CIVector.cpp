/*
 * Builds vectors of doubles and offers them to the Objective-C runtime by selector. The
 * constructors all go through vectorWithValues, which allocates an object and moves the list in
 * through setComponents, the one place here that writes values_. Text, equality and hash are
 * computed from that same list, so the number of components is part of what a vector is.
 */
#include "platform/coreimage/CIVector.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdio>
#include <functional>

PAVO_OBJC_REGISTER(CIVector)

void CIVector::registerClass(pavo::objc::ClassBuilder<CIVector> &b) {
    b.classMethod("vectorWithX:", &CIVector::vectorWithX)
        .classMethod("vectorWithX:Y:", &CIVector::vectorWithX_Y)
        .classMethod("vectorWithX:Y:Z:W:", &CIVector::vectorWithX_Y_Z_W)
        .classMethod("vectorWithCGPoint:", &CIVector::vectorWithCGPoint)
        .classMethod("vectorWithCGRect:", &CIVector::vectorWithCGRect)
        .readonlyProperty("count", &CIVector::count)
        .method("valueAtIndex:", &CIVector::valueAtIndex)
        .readonlyProperty("X", &CIVector::X)
        .readonlyProperty("Y", &CIVector::Y)
        .readonlyProperty("Z", &CIVector::Z)
        .readonlyProperty("W", &CIVector::W)
        .readonlyProperty("CGPointValue", &CIVector::CGPointValue)
        .readonlyProperty("CGRectValue", &CIVector::CGRectValue)
        .readonlyProperty("stringRepresentation", &CIVector::stringRepresentation);
}

Ref<CIVector> CIVector::vectorWithValues(std::vector<double> values) {
    return alloc()->setComponents(std::move(values));
}

Ref<CIVector> CIVector::setComponents(std::vector<double> values) {
    values_ = std::move(values);
    return Ref<CIVector>(this);
}

Ref<CIVector> CIVector::vectorWithX(double x) {
    return vectorWithValues({x});
}
Ref<CIVector> CIVector::vectorWithX_Y(double x, double y) {
    return vectorWithValues({x, y});
}
Ref<CIVector> CIVector::vectorWithX_Y_Z_W(double x, double y, double z, double w) {
    return vectorWithValues({x, y, z, w});
}
Ref<CIVector> CIVector::vectorWithCGPoint(CGPoint p) {
    return vectorWithValues({p.x, p.y});
}
Ref<CIVector> CIVector::vectorWithCGRect(CGRect r) {
    return vectorWithValues({r.origin.x, r.origin.y, r.size.width, r.size.height});
}

// %g keeps six significant digits, so 0.1234567 prints as 0.123457 and the text cannot restore the
// exact value. {1, 2.5} gives "[1 2.5]" and an empty vector gives "[]".
Ref<NSString> CIVector::stringRepresentation() const {
    std::string text = "[";
    for (size_t i = 0; i < values_.size(); ++i) {
        char n[40];
        std::snprintf(n, sizeof n, "%s%g", i ? " " : "", values_[i]);
        text += n;
    }
    return NSString::fromUTF8(text + "]");
}

Ref<NSString> CIVector::description() const {
    return NSString::fromUTF8("<CIVector " + stringRepresentation()->utf8() + ">");
}

// A null or foreign object fails the cast and compares unequal. {1} and {1, 0} differ although Y
// reads as 0 in both, and a vector holding NaN does not even equal itself.
BOOL CIVector::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const CIVector *>(other);
    return o && o->values_ == values_;
}

NSUInteger CIVector::hash() const {
    // Seeded with the count and multiplied at each step, so length and order both matter; unsigned
    // overflow simply wraps.
    NSUInteger h = values_.size();
    for (double v : values_)
        h = h * 31 + std::hash<double>{}(v);
    return h;
}
