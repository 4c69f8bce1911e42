/*
 * Builds colours through one factory that limits each component before storing it, so the text,
 * equality and hash, which read the same array, meet only numbers within range.
 */
#include "platform/coreimage/CIColor.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

PAVO_OBJC_REGISTER(CIColor)

void CIColor::registerClass(pavo::objc::ClassBuilder<CIColor> &b) {
    b.classMethod("colorWithRed:green:blue:alpha:", &CIColor::colorWithRed_green_blue_alpha)
        .classMethod("colorWithRed:green:blue:", &CIColor::colorWithRed_green_blue)
        .readonlyProperty("red", &CIColor::red)
        .readonlyProperty("green", &CIColor::green)
        .readonlyProperty("blue", &CIColor::blue)
        .readonlyProperty("alpha", &CIColor::alpha)
        .readonlyProperty("stringRepresentation", &CIColor::stringRepresentation);
}

namespace {
// NaN is answered before the clamp, which would hand it back unchanged; a colour holding NaN would
// not equal itself.
double unit(double v) {
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}
} // namespace

Ref<CIColor> CIColor::colorWithRed_green_blue_alpha(double red, double green, double blue, double alpha) {
    Ref<CIColor> c = alloc();
    c->c_[0] = unit(red);
    c->c_[1] = unit(green);
    c->c_[2] = unit(blue);
    c->c_[3] = unit(alpha);
    return c;
}

Ref<CIColor> CIColor::colorWithRed_green_blue(double red, double green, double blue) {
    return colorWithRed_green_blue_alpha(red, green, blue, 1);
}

Ref<NSString> CIColor::stringRepresentation() const {
    char text[128];
    // Six significant digits at most: 1/3 prints as 0.333333, so colours that differ further down
    // share a text yet are not equal.
    std::snprintf(text, sizeof text, "%g %g %g %g", c_[0], c_[1], c_[2], c_[3]);
    return NSString::fromUTF8(text);
}

Ref<NSString> CIColor::description() const {
    return NSString::fromUTF8("<CIColor (" + stringRepresentation()->utf8() + ")>");
}

BOOL CIColor::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const CIColor *>(other);
    return o && std::equal(c_, c_ + 4, o->c_);
}

// Must agree with isEqual: 0.0 and -0.0 compare equal, and std::hash gives equal doubles the same
// hash.
NSUInteger CIColor::hash() const {
    NSUInteger h = 0;
    for (double v : c_)
        h = h * 31 + std::hash<double>{}(v);
    return h;
}
