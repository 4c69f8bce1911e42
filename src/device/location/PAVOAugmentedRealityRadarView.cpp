#include "device/location/PAVOAugmentedRealityRadarView.h"

#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

PAVO_OBJC_REGISTER(PAVOAugmentedRealityRadarView)

namespace pavo::ar::radar {

namespace {

constexpr double kPi = std::numbers::pi;

// printf of one number into a string of whatever length it takes (a huge
// radius prints hundreds of digits).
template <class T> std::string format(const char *pattern, T value) {
    int length = std::snprintf(nullptr, 0, pattern, value);
    if (length <= 0) return {};
    std::string out(size_t(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern, value);
    out.resize(size_t(length));
    return out;
}

// The ring step exponent: the first trunc(log10(R) / 2 - i) >= 1 for
// i = 1, 0, -1, ...; for R > 10 the term at i = -1 is already at least 1.
double stepExponent(double logRadius) {
    for (int i = 1;; --i) {
        double k = std::trunc(logRadius * 0.5 - i);
        if (k >= 1) return k;
    }
}

} // namespace

float discRadius(CGSize size) {
    return float((size.width - 4) / 2);
}

std::string radiusLabel(double radius) {
    if (!std::isfinite(radius)) return {};
    return radius >= 1000 ? format("%.0fkm", radius / 1000) : format("%.0fm", radius);
}

std::vector<Ring> rings(double radius, float discRadius) {
    std::vector<Ring> out;
    // The first ring is at 10 m or farther, so a radius of 10 or less (and
    // one that is no finite number) leaves no ring inside it.
    if (!(radius > 10) || !std::isfinite(radius)) return out;
    const double logRadius = std::log10(radius);
    const double factor = std::pow(10.0, stepExponent(logRadius));
    const float fullDiameter = 2 * discRadius;
    // D grows at least tenfold each time and stops at R (or at infinity, for
    // a radius near the largest double), so the loop is short.
    for (double distance = std::trunc(factor); distance < radius; distance = std::trunc(factor * distance)) {
        Ring ring;
        ring.distance = distance;
        ring.diameter = std::round(std::log10(distance) / logRadius * fullDiameter);
        ring.label = distance <= 999 ? format("%dm", int(distance)) : format("%.0fkm", distance / 1000);
        out.push_back(std::move(ring));
    }
    return out;
}

std::optional<CGPoint> dotOffset(double distance, float angle, double radius, float discRadius) {
    if (!(distance >= 0) || !(distance <= radius) || !std::isfinite(angle)) return std::nullopt;
    if (distance <= 1) return CGPoint{0, 0};
    // Here 1 < distance <= R, so the fraction lies in (0, 1], or is 0 for an
    // infinite R; an infinite distance then gives no number and no dot.
    const double rho = std::log10(distance) / std::log10(radius) * discRadius;
    if (!std::isfinite(rho)) return std::nullopt;
    const float alpha = float(angle * kPi / 180);
    return CGPoint{std::round(std::sin(alpha) * float(rho)), std::round(std::cos(alpha) * float(rho))};
}

} // namespace pavo::ar::radar

namespace radar_view {

namespace radar = pavo::ar::radar;
constexpr double kPi = std::numbers::pi;

CGColorComponents colorOrClear(UIColor *color) {
    return (color ? Ref<UIColor>(color) : UIColor::clearColor())->CGColor();
}

void strokeLine(const CGContextRef &c, CGPoint from, CGPoint to) {
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, from.x, from.y);
    CGContextAddLineToPoint(c, to.x, to.y);
    CGContextStrokePath(c);
}

// The two compass ticks on the line through the centre at angle theta
// (clockwise from up): one at the rim in that direction, one opposite.
void strokeTickPair(const CGContextRef &c, float cx, float cy, float r, float s, float co) {
    strokeLine(c, {cx + r * s, cy - r * co}, {cx + (r - 2) * s, cy - (r - 2) * co});
    strokeLine(c, {cx - r * s, cy + r * co}, {cx - (r - 2) * s, cy + (r - 2) * co});
}

// What the owner tells, with the values drawing cannot use made harmless: a
// heading or angle of view that is no finite number reads as 0, a heading is
// taken within one turn (a huge one would overflow the single-precision
// angle), and the wedge spans at most a full turn.
struct OwnerState {
    double radius = 0, angleOfView = 0, heading = 0;
    std::vector<PAVOAugmentedRealityRadarOwner::Dot> dots;
};

OwnerState readOwner(UIView *view) {
    OwnerState state;
    auto *owner = dynamic_cast<PAVOAugmentedRealityRadarOwner *>(view);
    if (!owner) return state;
    state.radius = owner->radarRadius();
    const double angle = owner->radarAngleOfViewWidth(), heading = owner->radarHeading();
    state.angleOfView = std::isfinite(angle) ? std::clamp(angle, 0.0, 360.0) : 0;
    state.heading = std::isfinite(heading) ? std::fmod(heading, 360.0) : 0;
    state.dots = owner->radarDots();
    return state;
}

} // namespace radar_view

void PAVOAugmentedRealityRadarView::registerClass(
    pavo::objc::ClassBuilder<PAVOAugmentedRealityRadarView> &b) {
    using V = PAVOAugmentedRealityRadarView;
    b.property("showDistanceIndicators", &V::showDistanceIndicators, &V::setShowDistanceIndicators, "N")
        .property("radarTextColor", &V::radarTextColor, &V::setRadarTextColor, "&,N")
        .property("radarBackgroundColor", &V::radarBackgroundColor, &V::setRadarBackgroundColor, "&,N")
        .property("radarMarkersColor", &V::radarMarkersColor, &V::setRadarMarkersColor, "&,N")
        .property("angleOfViewBackgroundColor", &V::angleOfViewBackgroundColor,
                  &V::setAngleOfViewBackgroundColor, "&,N")
        .property("arView", &V::arView, &V::setArView, "W,N")
        .exposed("", {"showDistanceIndicators", "radarTextColor", "radarBackgroundColor", "radarMarkersColor",
                      "angleOfViewBackgroundColor"});
}

Ref<NSObject> PAVOAugmentedRealityRadarView::init() {
    return initWithFrame(CGRect{{0, 0}, {100, 100}});
}

Ref<UIView> PAVOAugmentedRealityRadarView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    showDistanceIndicators_ = YES;
    radarTextColor_ = UIColor::colorWithWhite_alpha(1, double(0.3f));
    radarBackgroundColor_ = UIColor::colorWithWhite_alpha(0, 0.5);
    radarMarkersColor_ = UIColor::colorWithRed_green_blue_alpha(1, 0, 0, double(0.8f));
    angleOfViewBackgroundColor_ = nullptr;
    setBackgroundColor(UIColor::clearColor());
    setOpaque(NO);
    return Ref<UIView>(this);
}

void PAVOAugmentedRealityRadarView::setFrame(CGRect frame) {
    UIView::setFrame(CGRect{frame.origin, {100, 100}});
}

void PAVOAugmentedRealityRadarView::setShowDistanceIndicators(BOOL show) {
    showDistanceIndicators_ = show;
    setNeedsDisplay();
}

void PAVOAugmentedRealityRadarView::setRadarTextColor(UIColor *color) {
    radarTextColor_ = color;
    setNeedsDisplay();
}

void PAVOAugmentedRealityRadarView::setRadarBackgroundColor(UIColor *color) {
    radarBackgroundColor_ = color;
    setNeedsDisplay();
}

void PAVOAugmentedRealityRadarView::setRadarMarkersColor(UIColor *color) {
    radarMarkersColor_ = color;
    setNeedsDisplay();
}

void PAVOAugmentedRealityRadarView::setAngleOfViewBackgroundColor(UIColor *color) {
    angleOfViewBackgroundColor_ = color;
    setNeedsDisplay();
}

void PAVOAugmentedRealityRadarView::drawRect(CGRect) {
    using namespace radar_view;
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    const CGSize size = bounds().size;
    const double W = size.width, H = size.height;
    const double cx = std::round(W / 2), cy = std::round(H / 2);
    const CGRect disc{{2, 2}, {W - 4, H - 4}};
    const float r = radar::discRadius(size);
    const OwnerState owner = readOwner(arView_.lock().get());

    const CGColorComponents text = colorOrClear(radarTextColor_.get());
    Ref<UIFont> font = UIFont::systemFontOfSize(8);
    const double L = font->lineHeight();
    Ref<NSDictionary> attributes = NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects(
            {font.get(), radarTextColor_ ? radarTextColor_.get() : UIColor::clearColor().get()}),
        NSArray::arrayWithObjects({NSFontAttributeName, NSForegroundColorAttributeName}));
    auto drawText = [&](const std::string &label, CGRect rect) {
        if (!label.empty())
            NSString_UIKit::drawInRect_withAttributes(NSString::fromUTF8(label), rect, attributes);
    };

    // The disc.
    CGContextSetStrokeColorWithColor(c, text);
    CGContextSetFillColorWithColor(c, colorOrClear(radarBackgroundColor_.get()));
    CGContextSetLineWidth(c, 1);
    CGContextFillEllipseInRect(c, disc);
    CGContextStrokeEllipseInRect(c, disc);

    if (showDistanceIndicators_) {
        CGContextSetFillColorWithColor(c, text);
        drawText(radar::radiusLabel(owner.radius), CGRect{{cx, cy + r - L - 1}, {std::round(W / 2), L}});
        CGContextSetLineWidth(c, 1);
        for (const radar::Ring &ring : radar::rings(owner.radius, r)) {
            const double d = ring.diameter;
            CGContextStrokeEllipseInRect(c,
                                         CGRect{{std::round((W - d) / 2), std::round((H - d) / 2)}, {d, d}});
            drawText(ring.label, CGRect{{cx, cy + std::round(d / 2) - L - 1}, {std::round(W / 2), L}});
        }
    }

    // The compass: north and south ticks with the letter N turned by the
    // heading, then east and west a quarter turn back.
    CGContextSetStrokeColorWithColor(c, text);
    const float theta = float(-owner.heading * kPi / 180);
    const float s = std::sin(theta), co = std::cos(theta);
    CGContextSetFillColorWithColor(c, text);
    const float fx = float(cx), fy = float(cy);
    strokeLine(c, {fx + r * s, fy - r * co}, {fx + (r - 2) * s, fy - (r - 2) * co});
    CGContextSaveGState(c);
    CGContextTranslateCTM(c, cx, cy);
    CGContextRotateCTM(c, theta);
    CGContextTranslateCTM(c, -cx, -cy);
    const double nWidth = NSString_UIKit::sizeWithAttributes("N"_ns.get(), attributes).width;
    drawText("N", CGRect{{cx - nWidth / 2, cy - r}, {std::round(W / 2), L}});
    CGContextRestoreGState(c);
    strokeLine(c, {fx - r * s, fy + r * co}, {fx - (r - 2) * s, fy + (r - 2) * co});
    const double quarter = double(theta) - kPi / 2;
    strokeTickPair(c, fx, fy, r, float(std::sin(quarter)), float(std::cos(quarter)));

    // The angle-of-view wedge, pointing up.
    const float h = float(owner.angleOfView * kPi * 0.5 / 180);
    const float p = std::round(std::sin(h) * r), q = std::round(std::cos(h) * r);
    auto addWedgeSides = [&] {
        CGContextBeginPath(c);
        CGContextMoveToPoint(c, cx - p, cy - q);
        CGContextAddLineToPoint(c, cx, cy);
        CGContextAddLineToPoint(c, cx + p, cy - q);
    };
    addWedgeSides();
    CGContextStrokePath(c);
    CGContextSetFillColorWithColor(c, colorOrClear(angleOfViewBackgroundColor_.get()));
    addWedgeSides();
    CGContextAddArc(c, cx, cy, r, double(h) - kPi / 2, -kPi / 2 - double(h), 1);
    CGContextFillPath(c);

    // The dots, every marker within the radius, in list order.
    if (!radarMarkersColor_) return;
    Ref<UIColor> outline = UIColor_PAVOKit::darkerColorWithAmount(radarMarkersColor_.get(), 0.1);
    if (outline) CGContextSetStrokeColorWithColor(c, outline->CGColor());
    CGContextSetFillColorWithColor(c, radarMarkersColor_->CGColor());
    CGContextSetLineWidth(c, 1);
    for (const PAVOAugmentedRealityRadarOwner::Dot &dot : owner.dots) {
        std::optional<CGPoint> offset = radar::dotOffset(dot.distance, dot.angle, owner.radius, r);
        if (!offset) continue;
        const CGRect rect{{cx + offset->x - 2, cy - offset->y - 2}, {4, 4}};
        CGContextFillEllipseInRect(c, rect);
        CGContextStrokeEllipseInRect(c, rect);
    }
    // UIView's own drawing draws nothing; calling it would mark the class as
    // one without content.
}
