/*
 * Holds cubic timing curves, made from a preset table or from four control numbers, and evaluates
 * them. Both routes fill points_, which solving, comparison, hashing and archiving all read, while
 * name_ is set only for a preset. To evaluate, solve first finds the curve parameter whose x
 * matches the time fraction, then returns y at that parameter. An archive stores the points alone,
 * so a decoded preset equals the one encoded but has no name.
 */
#include "platform/quartz/CAMediaTimingFunction.h"

#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

PAVO_OBJC_REGISTER(CAMediaTimingFunction)

NSString *const kCAMediaTimingFunctionLinear = "linear"_ns.leak();
NSString *const kCAMediaTimingFunctionEaseIn = "easeIn"_ns.leak();
NSString *const kCAMediaTimingFunctionEaseOut = "easeOut"_ns.leak();
NSString *const kCAMediaTimingFunctionEaseInEaseOut = "easeInEaseOut"_ns.leak();
NSString *const kCAMediaTimingFunctionDefault = "default"_ns.leak();

namespace {
struct Preset {
    NSString *name;
    std::array<float, 4> points;
};
// The table is built on the first call. Its last entry has a null name, which is what ends the
// loop in functionWithName.
const Preset *presets() {
    static const Preset table[] = {
        {kCAMediaTimingFunctionLinear, {0, 0, 1, 1}},
        {kCAMediaTimingFunctionEaseIn, {0.42f, 0, 1, 1}},
        {kCAMediaTimingFunctionEaseOut, {0, 0, 0.58f, 1}},
        {kCAMediaTimingFunctionEaseInEaseOut, {0.42f, 0, 0.58f, 1}},
        {kCAMediaTimingFunctionDefault, {0.25f, 0.1f, 0.25f, 1}},
        {nullptr, {}},
    };
    return table;
}

double bezier(double t, double p1, double p2) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}
// The derivative of bezier with respect to t, which solve divides by in its Newton steps.
double bezierSlope(double t, double p1, double p2) {
    const double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}

void registerArchive() {
    pavo::foundation::registerArchivingHook(
        "CAMediaTimingFunction",
        {[](NSObject *o, NSKeyedArchiver &a) {
             auto *f = static_cast<CAMediaTimingFunction *>(o);
             float p[2];
             // The two end points are fixed, so only points 1 and 2 are written. The keys c1x,
             // c1y, c2x and c2y must match those read by the decoder below.
             for (size_t i = 1; i <= 2; ++i) {
                 f->getControlPointAtIndex_values(i, p);
                 a.encodeDouble_forKey(p[0], NSString::fromUTF8("c" + std::to_string(i) + "x"));
                 a.encodeDouble_forKey(p[1], NSString::fromUTF8("c" + std::to_string(i) + "y"));
             }
         },
         [](NSKeyedUnarchiver &u, Class) -> Ref<NSObject> {
             auto d = [&](const char *k) { return float(u.decodeDoubleForKey(NSString::fromUTF8(k))); };
             // Going through the factory puts decoded numbers under the same limits as those given
             // by a caller.
             return CAMediaTimingFunction::functionWithControlPoints(d("c1x"), d("c1y"), d("c2x"), d("c2y"));
         }});
}
} // namespace

void CAMediaTimingFunction::registerClass(pavo::objc::ClassBuilder<CAMediaTimingFunction> &b) {
    b.classMethod("functionWithName:", &CAMediaTimingFunction::functionWithName)
        .classMethod("functionWithControlPoints::::", &CAMediaTimingFunction::functionWithControlPoints)
        .method("initWithControlPoints::::", &CAMediaTimingFunction::initWithControlPoints);
    registerArchive();
}

Ref<CAMediaTimingFunction> CAMediaTimingFunction::functionWithName(NSString *name) {
    if (!name) return nullptr;
    for (const Preset *p = presets(); p->name; ++p)
        if (p->name->isEqualToString(name)) {
            Ref<CAMediaTimingFunction> f = alloc();
            // The table's points are copied as they are, without the clamping in
            // initWithControlPoints; their x values already lie in [0, 1].
            f->points_ = p->points;
            f->name_ = p->name;
            return f;
        }
    return nullptr;
}

Ref<CAMediaTimingFunction> CAMediaTimingFunction::functionWithControlPoints(float c1x, float c1y, float c2x,
                                                                            float c2y) {
    return alloc()->initWithControlPoints(c1x, c1y, c2x, c2y);
}

Ref<CAMediaTimingFunction> CAMediaTimingFunction::initWithControlPoints(float c1x, float c1y, float c2x,
                                                                        float c2y) {
    if (!init()) return nullptr;
    // An x of 1.5 becomes 1, but infinity and NaN become 0. A y only has to be finite, so a curve
    // may overshoot: a y of 1.5 is kept.
    auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    points_ = {unit(c1x), finite(c1y), unit(c2x), finite(c2y)};
    return Ref<CAMediaTimingFunction>(this);
}

void CAMediaTimingFunction::getControlPointAtIndex_values(size_t index, float values[2]) const {
    switch (index) {
    case 0: values[0] = values[1] = 0; break;
    case 1: values[0] = points_[0], values[1] = points_[1]; break;
    case 2: values[0] = points_[2], values[1] = points_[3]; break;
    default: values[0] = values[1] = 1; break;
    }
}

double CAMediaTimingFunction::solve(double x) const {
    // Written as a negation so that NaN also returns 0.
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    const double x1 = points_[0], y1 = points_[1], x2 = points_[2], y2 = points_[3];
    // x(t) rises monotonically on [0, 1]: Newton steps, then bisection where
    // the slope is too flat to trust.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double err = bezier(t, x1, x2) - x;
        if (std::fabs(err) < 1e-7) return bezier(t, y1, y2);
        const double slope = bezierSlope(t, x1, x2);
        // Dividing by a slope near zero would throw t far away, so the search moves on to
        // bisection.
        if (std::fabs(slope) < 1e-6) break;
        t -= err / slope;
    }
    // Bisection starts afresh from x, because Newton steps may have carried t outside [0, 1]. It
    // is also reached when eight steps did not converge.
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        const double v = bezier(t, x1, x2);
        if (std::fabs(v - x) < 1e-9) break;
        (v < x ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return bezier(t, y1, y2);
}

BOOL CAMediaTimingFunction::isEqual(const NSObject *other) const {
    auto *f = dynamic_cast<const CAMediaTimingFunction *>(other);
    // Names are not compared, so a preset equals a curve built from the same four numbers.
    return f && f->points_ == points_;
}

NSUInteger CAMediaTimingFunction::hash() const {
    // Uses only the two x values, in thousandths. Each is at most 1000 and so fits in 10 bits,
    // which keeps the two from overlapping: 0.25 and 0.25 give 250 + 256000 = 256250. Curves that
    // differ only in y share a hash, and isEqual tells them apart.
    return NSUInteger(points_[0] * 1000) ^ (NSUInteger(points_[2] * 1000) << 10);
}

Ref<NSString> CAMediaTimingFunction::description() const {
    if (name_) return name_;
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g) (%g, %g)", points_[0], points_[1], points_[2], points_[3]);
    return NSString::fromUTF8(text);
}
