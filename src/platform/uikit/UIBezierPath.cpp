/*
 * Builds vector shapes as a CGPath and replays them into a graphics context for filling, stroking
 * or clipping. The factories write straight into the path of a new object, while later edits ask
 * mutablePath for a path that nobody else holds, which lets copies and CGPath() callers share one
 * path cheaply. Line settings, dash and fill rule live beside the path and are handed to the
 * context only when drawing. The fill and stroke variants without a context argument all end in
 * fillInContext or strokeInContext, which do nothing without a context.
 */
#include "platform/uikit/UIBezierPath.h"

#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIBezierPath)

namespace {
// Control-point distance of a cubic quarter ellipse, per unit radius.
constexpr CGFloat kQuarter = 0.5522847498307936;

// A closed rounded rectangle clockwise on screen: from the end of the top
// left corner along the top edge. A corner with a zero radius is square.
void addRoundedRect(const CGMutablePathRef &p, CGRect r, CGSize tl, CGSize tr, CGSize br, CGSize bl) {
    CGFloat x0 = CGRectGetMinX(r), x1 = CGRectGetMaxX(r), y0 = CGRectGetMinY(r), y1 = CGRectGetMaxY(r);
    CGFloat k = kQuarter;
    CGPathMoveToPoint(p, nullptr, x0 + tl.width, y0);
    CGPathAddLineToPoint(p, nullptr, x1 - tr.width, y0);
    // Each corner is one cubic curve whose control points lie on the two edges it joins. With a
    // radius of 10 at the corner (100, 0), it runs from (90, 0) to (100, 10) with control points
    // near (95.52, 0) and (100, 4.48). Testing the width alone is enough because the caller zeroes
    // both radii together.
    if (tr.width > 0)
        CGPathAddCurveToPoint(p, nullptr, x1 - tr.width + k * tr.width, y0, x1,
                              y0 + tr.height - k * tr.height, x1, y0 + tr.height);
    CGPathAddLineToPoint(p, nullptr, x1, y1 - br.height);
    if (br.width > 0)
        CGPathAddCurveToPoint(p, nullptr, x1, y1 - br.height + k * br.height, x1 - br.width + k * br.width,
                              y1, x1 - br.width, y1);
    CGPathAddLineToPoint(p, nullptr, x0 + bl.width, y1);
    if (bl.width > 0)
        CGPathAddCurveToPoint(p, nullptr, x0 + bl.width - k * bl.width, y1, x0,
                              y1 - bl.height + k * bl.height, x0, y1 - bl.height);
    CGPathAddLineToPoint(p, nullptr, x0, y0 + tl.height);
    if (tl.width > 0)
        CGPathAddCurveToPoint(p, nullptr, x0, y0 + tl.height - k * tl.height, x0 + tl.width - k * tl.width,
                              y0, x0 + tl.width, y0);
    // With a square top left corner the last line has already reached the starting point; closing
    // still matters, as it gives a stroke a proper join there instead of two line ends.
    CGPathCloseSubpath(p);
}

// The rectangle factories test this first and answer an empty path for NaN or infinite input,
// which includes CGRectNull with its infinite origin.
bool finite(CGRect r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// Clamps a radius to the limit, so 30 with a limit of 20 becomes 20. NaN, infinite and negative
// radii become 0, which means that an infinite radius gives square corners and not the largest
// round ones.
CGFloat radiusOrZero(CGFloat r, CGFloat limit) {
    return std::isfinite(r) && r > 0 ? std::fmin(r, limit) : 0;
}
} // namespace

// A path object exists from construction on, and every method that replaces it stores a new one,
// so the methods here use path_ without a null check.
UIBezierPath::UIBezierPath() : path_(CGPathCreateMutable()) {}

// Ties runtime selectors to the members; each selector's parts must follow the order of the
// member's arguments. In the property attributes N stands for nonatomic and G names the getter, so
// "empty" is read through isEmpty. The names in the exposed list repeat selectors and properties
// registered above it, with a plus sign for class methods, so renaming one means changing both
// places. The one braced pair gives its long selector a name of its own.
void UIBezierPath::registerClass(pavo::objc::ClassBuilder<UIBezierPath> &b) {
    b.classMethod("bezierPath", &UIBezierPath::bezierPath)
        .classMethod("bezierPathWithRect:", &UIBezierPath::bezierPathWithRect)
        .classMethod("bezierPathWithOvalInRect:", &UIBezierPath::bezierPathWithOvalInRect)
        .classMethod("bezierPathWithRoundedRect:cornerRadius:",
                     &UIBezierPath::bezierPathWithRoundedRect_cornerRadius)
        .classMethod("bezierPathWithRoundedRect:byRoundingCorners:cornerRadii:",
                     &UIBezierPath::bezierPathWithRoundedRect_byRoundingCorners_cornerRadii)
        .classMethod("bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise:",
                     &UIBezierPath::bezierPathWithArcCenter_radius_startAngle_endAngle_clockwise)
        .method("moveToPoint:", &UIBezierPath::moveToPoint)
        .method("addLineToPoint:", &UIBezierPath::addLineToPoint)
        .method("addQuadCurveToPoint:controlPoint:", &UIBezierPath::addQuadCurveToPoint_controlPoint)
        .method("addCurveToPoint:controlPoint1:controlPoint2:",
                &UIBezierPath::addCurveToPoint_controlPoint1_controlPoint2)
        .method("addArcWithCenter:radius:startAngle:endAngle:clockwise:",
                &UIBezierPath::addArcWithCenter_radius_startAngle_endAngle_clockwise)
        .method("closePath", &UIBezierPath::closePath)
        .method("removeAllPoints", &UIBezierPath::removeAllPoints)
        .method("appendPath:", &UIBezierPath::appendPath)
        .method("applyTransform:", &UIBezierPath::applyTransform)
        .readonlyProperty("bounds", &UIBezierPath::bounds, "N")
        .readonlyProperty("currentPoint", &UIBezierPath::currentPoint, "N")
        .readonlyProperty("empty", &UIBezierPath::isEmpty, "N,GisEmpty")
        .method("containsPoint:", &UIBezierPath::containsPoint)
        .property("lineWidth", &UIBezierPath::lineWidth, &UIBezierPath::setLineWidth, "N")
        .property("lineCapStyle", &UIBezierPath::lineCapStyle, &UIBezierPath::setLineCapStyle, "N")
        .property("lineJoinStyle", &UIBezierPath::lineJoinStyle, &UIBezierPath::setLineJoinStyle, "N")
        .property("miterLimit", &UIBezierPath::miterLimit, &UIBezierPath::setMiterLimit, "N")
        .property("flatness", &UIBezierPath::flatness, &UIBezierPath::setFlatness, "N")
        .property("usesEvenOddFillRule", &UIBezierPath::usesEvenOddFillRule,
                  &UIBezierPath::setUsesEvenOddFillRule, "N")
        .method("fill", &UIBezierPath::fill)
        .method("stroke", &UIBezierPath::stroke)
        .method("fillWithBlendMode:alpha:", &UIBezierPath::fillWithBlendMode_alpha)
        .method("strokeWithBlendMode:alpha:", &UIBezierPath::strokeWithBlendMode_alpha)
        .method("addClip", &UIBezierPath::addClip)
        .exposed("BezierPath", {"+bezierPath",
                                "flatness",
                                "+bezierPathWithRect:",
                                "+bezierPathWithOvalInRect:",
                                "+bezierPathWithRoundedRect:cornerRadius:",
                                {"+bezierPathWithRoundedRect:byRoundingCorners:cornerRadii:",
                                 "bezierPathWithRoundedRectByRoundingCorners"},
                                "+bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise:",
                                "moveToPoint:",
                                "addLineToPoint:",
                                "addQuadCurveToPoint:controlPoint:",
                                "addCurveToPoint:controlPoint1:controlPoint2:",
                                "addArcWithCenter:radius:startAngle:endAngle:clockwise:",
                                "closePath",
                                "removeAllPoints",
                                "appendPath:",
                                "bounds",
                                "currentPoint",
                                "empty",
                                "containsPoint:",
                                "lineWidth",
                                "lineCapStyle",
                                "lineJoinStyle",
                                "miterLimit",
                                "usesEvenOddFillRule",
                                "fill",
                                "stroke",
                                "fillWithBlendMode:alpha:",
                                "strokeWithBlendMode:alpha:",
                                "addClip"});
}

Ref<UIBezierPath> UIBezierPath::bezierPath() {
    return alloc();
}

Ref<UIBezierPath> UIBezierPath::bezierPathWithRect(CGRect rect) {
    Ref<UIBezierPath> p = alloc();
    if (finite(rect)) {
        // Turns negative sizes into positive ones, so the corners below keep their clockwise
        // order: an x of 10 with a width of -4 becomes an x of 6 with a width of 4.
        CGRect r = CGRectStandardize(rect);
        CGPathMoveToPoint(p->path_, nullptr, CGRectGetMinX(r), CGRectGetMinY(r));
        CGPathAddLineToPoint(p->path_, nullptr, CGRectGetMaxX(r), CGRectGetMinY(r));
        CGPathAddLineToPoint(p->path_, nullptr, CGRectGetMaxX(r), CGRectGetMaxY(r));
        CGPathAddLineToPoint(p->path_, nullptr, CGRectGetMinX(r), CGRectGetMaxY(r));
        CGPathCloseSubpath(p->path_);
    }
    return p;
}

Ref<UIBezierPath> UIBezierPath::bezierPathWithOvalInRect(CGRect rect) {
    Ref<UIBezierPath> p = alloc();
    if (!finite(rect)) return p;
    CGRect r = CGRectStandardize(rect);
    // For a 20 by 10 rectangle at the origin the centre is (10, 5), the radii are 10 and 5, and kx
    // and ky come to about 5.52 and 2.76. The first curve then runs from (20, 5) to (10, 10) with
    // control points (20, 7.76) and (15.52, 10).
    CGFloat cx = CGRectGetMidX(r), cy = CGRectGetMidY(r), rx = r.size.width / 2, ry = r.size.height / 2;
    CGFloat kx = kQuarter * rx, ky = kQuarter * ry;
    const CGMutablePathRef &m = p->path_;
    CGPathMoveToPoint(m, nullptr, cx + rx, cy);
    CGPathAddCurveToPoint(m, nullptr, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    CGPathAddCurveToPoint(m, nullptr, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    CGPathAddCurveToPoint(m, nullptr, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    CGPathAddCurveToPoint(m, nullptr, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    CGPathCloseSubpath(m);
    return p;
}

Ref<UIBezierPath> UIBezierPath::bezierPathWithRoundedRect_cornerRadius(CGRect rect, CGFloat cornerRadius) {
    if (!finite(rect)) return alloc();
    CGRect r = CGRectStandardize(rect);
    // The shorter side sets the limit, so the corners stay circular: a 100 by 40 rectangle with
    // radius 30 gets 20, and its short ends become half circles. The limits applied per side in
    // the method called next leave this value unchanged.
    CGFloat radius = radiusOrZero(cornerRadius, std::fmin(r.size.width, r.size.height) / 2);
    return bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(r, UIRectCornerAllCorners,
                                                                   CGSizeMake(radius, radius));
}

Ref<UIBezierPath> UIBezierPath::bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(CGRect rect,
                                                                                        UIRectCorner corners,
                                                                                        CGSize cornerRadii) {
    Ref<UIBezierPath> p = alloc();
    if (!finite(rect)) return p;
    CGRect r = CGRectStandardize(rect);
    // Each radius is limited by its own side, so the corners may turn elliptical: 60 by 60 on a
    // 100 by 40 rectangle becomes 50 by 20.
    CGSize radii{radiusOrZero(cornerRadii.width, r.size.width / 2),
                 radiusOrZero(cornerRadii.height, r.size.height / 2)};
    // An ellipse quarter needs both radii.
    if (radii.width == 0 || radii.height == 0) radii = CGSizeZero;
    // The corners are a bit mask, and the all-corners value has every bit set, so it matches each
    // single corner tested here.
    auto pick = [&](UIRectCorner corner) { return (corners & corner) ? radii : CGSizeZero; };
    addRoundedRect(p->path_, r, pick(UIRectCornerTopLeft), pick(UIRectCornerTopRight),
                   pick(UIRectCornerBottomRight), pick(UIRectCornerBottomLeft));
    return p;
}

Ref<UIBezierPath> UIBezierPath::bezierPathWithArcCenter_radius_startAngle_endAngle_clockwise(
    CGPoint center, CGFloat radius, CGFloat startAngle, CGFloat endAngle, BOOL clockwise) {
    Ref<UIBezierPath> p = alloc();
    // The new path has no current point, so the arc begins directly at its start angle without a
    // line leading to it.
    p->addArcWithCenter_radius_startAngle_endAngle_clockwise(center, radius, startAngle, endAngle, clockwise);
    return p;
}

Ref<UIBezierPath> UIBezierPath::bezierPathWithCGPath(const CGPathRef &path) {
    Ref<UIBezierPath> p = alloc();
    if (path) p->path_ = CGPathCreateMutableCopy(path);
    return p;
}

// Every edit made in place has to go through here. A use count above 1 means that a copy of this
// object or a caller of CGPath() also holds the path, and writing to path_ directly would change
// the shape under them. The answer refers to the member itself, so it is meant for immediate use
// and not for keeping.
const CGMutablePathRef &UIBezierPath::mutablePath() {
    if (path_.use_count() > 1) path_ = CGPathCreateMutableCopy(path_);
    return path_;
}

void UIBezierPath::moveToPoint(CGPoint point) {
    CGPathMoveToPoint(mutablePath(), nullptr, point.x, point.y);
}

void UIBezierPath::addLineToPoint(CGPoint point) {
    CGPathAddLineToPoint(mutablePath(), nullptr, point.x, point.y);
}

void UIBezierPath::addQuadCurveToPoint_controlPoint(CGPoint endPoint, CGPoint controlPoint) {
    // The argument order flips here: this method takes the end point first, Core Graphics takes
    // the control point first.
    CGPathAddQuadCurveToPoint(mutablePath(), nullptr, controlPoint.x, controlPoint.y, endPoint.x, endPoint.y);
}

void UIBezierPath::addCurveToPoint_controlPoint1_controlPoint2(CGPoint endPoint, CGPoint controlPoint1,
                                                               CGPoint controlPoint2) {
    // As with the quadratic curve, the end point moves from first to last.
    CGPathAddCurveToPoint(mutablePath(), nullptr, controlPoint1.x, controlPoint1.y, controlPoint2.x,
                          controlPoint2.y, endPoint.x, endPoint.y);
}

void UIBezierPath::addArcWithCenter_radius_startAngle_endAngle_clockwise(CGPoint center, CGFloat radius,
                                                                         CGFloat startAngle, CGFloat endAngle,
                                                                         BOOL clockwise) {
    // On screen (y down) clockwise runs towards larger angles, which a y-up
    // space sees as counter-clockwise.
    CGPathAddArc(mutablePath(), nullptr, center.x, center.y, radius, startAngle, endAngle, !clockwise);
}

void UIBezierPath::closePath() {
    CGPathCloseSubpath(mutablePath());
}

void UIBezierPath::removeAllPoints() {
    // Starts a new path instead of emptying the old one, so others who hold the old path keep its
    // points. Line settings, dash and fill rule stay as they are.
    path_ = CGPathCreateMutable();
}

// Takes over only the other path's points; its line settings, dash and fill rule are ignored.
void UIBezierPath::appendPath(const UIBezierPath *path) {
    if (!path) return;
    // Held here, an append of the path to itself copies before it edits.
    CGPathRef other = path->path_;
    CGPathAddPath(mutablePath(), nullptr, other);
}

void UIBezierPath::applyTransform(CGAffineTransform transform) {
    // The transformed result is a new path, so no mutablePath call is needed and other holders
    // keep the untransformed shape. The line width and dash lengths are not scaled with it.
    path_ = CGPathCreateMutableCopy(CGPathCreateCopyByTransformingPath(path_, &transform));
}

void UIBezierPath::setCGPath(const CGPathRef &path) {
    // Null leaves an empty path, so path_ stays usable. The line settings, dash and fill rule are
    // not touched.
    path_ = path ? CGPathCreateMutableCopy(path) : CGPathCreateMutable();
}

CGRect UIBezierPath::bounds() const {
    // For an empty path Core Graphics would answer CGRectNull, whose infinite origin would spoil
    // any arithmetic done by callers.
    if (CGPathIsEmpty(path_)) return CGRectZero;
    return CGPathGetBoundingBox(path_);
}

CGPoint UIBezierPath::currentPoint() const {
    return CGPathGetCurrentPoint(path_);
}

BOOL UIBezierPath::isEmpty() const {
    return CGPathIsEmpty(path_);
}

BOOL UIBezierPath::containsPoint(CGPoint point) const {
    // The fill rule changes the answer: with two nested rectangles drawn in the same direction, a
    // point in the inner one is inside by the winding rule and outside by the even-odd rule.
    return CGPathContainsPoint(path_, nullptr, point, evenOdd_);
}

void UIBezierPath::fill() const {
    // Blend mode and alpha are set outright and not combined with the context's own, so an alpha
    // of 0.5 set on the context beforehand does not dim this fill. The same goes for stroke.
    fillInContext(UIGraphicsGetCurrentContext(), kCGBlendModeNormal, 1);
}

void UIBezierPath::stroke() const {
    strokeInContext(UIGraphicsGetCurrentContext(), kCGBlendModeNormal, 1);
}

void UIBezierPath::fillWithBlendMode_alpha(CGBlendMode blendMode, CGFloat alpha) const {
    fillInContext(UIGraphicsGetCurrentContext(), blendMode, alpha);
}

void UIBezierPath::strokeWithBlendMode_alpha(CGBlendMode blendMode, CGFloat alpha) const {
    strokeInContext(UIGraphicsGetCurrentContext(), blendMode, alpha);
}

void UIBezierPath::fillInContext(const CGContextRef &c, CGBlendMode blendMode, CGFloat alpha) const {
    if (!c) return;
    // The save and restore pair keeps the blend mode and alpha from leaking into later drawing.
    // The context's current path is not part of that saved state, so a path the caller was still
    // building there is lost.
    CGContextSaveGState(c);
    CGContextSetBlendMode(c, blendMode);
    CGContextSetAlpha(c, alpha);
    CGContextBeginPath(c);
    CGContextAddPath(c, path_);
    if (evenOdd_)
        CGContextEOFillPath(c);
    else
        CGContextFillPath(c);
    CGContextRestoreGState(c);
}

void UIBezierPath::strokeInContext(const CGContextRef &c, CGBlendMode blendMode, CGFloat alpha) const {
    if (!c) return;
    CGContextSaveGState(c);
    CGContextSetBlendMode(c, blendMode);
    CGContextSetAlpha(c, alpha);
    // The settings are applied afresh on every stroke, since the context knows nothing of this
    // object; the restore at the end takes them all back, the dash included.
    CGContextSetLineWidth(c, lineWidth_);
    CGContextSetLineCap(c, lineCap_);
    CGContextSetLineJoin(c, lineJoin_);
    CGContextSetMiterLimit(c, miterLimit_);
    CGContextSetFlatness(c, flatness_);
    if (!dash_.empty()) CGContextSetLineDash(c, dashPhase_, dash_.data(), dash_.size());
    CGContextBeginPath(c);
    CGContextAddPath(c, path_);
    CGContextStrokePath(c);
    CGContextRestoreGState(c);
}

void UIBezierPath::setLineDash_count_phase(const CGFloat *pattern, NSInteger count, CGFloat phase) {
    // The old dash goes first, so rejected input ends in a solid line and not in the previous
    // pattern. The phase is stored even when the pattern is then refused.
    dash_.clear();
    dashPhase_ = std::isfinite(phase) ? phase : 0;
    if (!pattern || count <= 0) return;
    CGFloat sum = 0;
    for (NSInteger i = 0; i < count; ++i) {
        // One bad length discards the whole pattern: for {4, -1} the 4 is already stored by the
        // time the -1 is met, hence the second clear.
        if (!std::isfinite(pattern[i]) || pattern[i] < 0) {
            dash_.clear();
            return;
        }
        sum += pattern[i];
        dash_.push_back(pattern[i]);
    }
    // A pattern such as {0, 0} would never advance along the line. Single zeros are fine, so {0,
    // 4} is kept.
    if (!(sum > 0)) dash_.clear();
}

// The count is only written, never read as a capacity. Callers should ask for the count with a
// null pattern first, then pass a buffer with room for that many lengths.
void UIBezierPath::getLineDash_count_phase(CGFloat *pattern, NSInteger *count, CGFloat *phase) const {
    if (pattern) std::copy(dash_.begin(), dash_.end(), pattern);
    if (count) *count = NSInteger(dash_.size());
    if (phase) *phase = dashPhase_;
}

// No save and restore here, as the clip has to outlast the call. A caller who wants it gone again
// must save the state before and restore it after.
void UIBezierPath::addClip() const {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    CGContextBeginPath(c);
    CGContextAddPath(c, path_);
    if (evenOdd_)
        CGContextEOClip(c);
    else
        CGContextClip(c);
}

// A field added to the class has to be added here too, or copies will silently carry its default
// value. Sharing the path raises its use count, which is what makes the next edit on either side
// copy it.
Ref<NSObject> UIBezierPath::copy() const {
    Ref<UIBezierPath> p = alloc();
    p->path_ = path_; // shared until either side edits
    p->lineWidth_ = lineWidth_;
    p->lineCap_ = lineCap_;
    p->lineJoin_ = lineJoin_;
    p->miterLimit_ = miterLimit_;
    p->flatness_ = flatness_;
    p->evenOdd_ = evenOdd_;
    p->dash_ = dash_;
    p->dashPhase_ = dashPhase_;
    return p;
}
