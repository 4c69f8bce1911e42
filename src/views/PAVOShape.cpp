/*
 * Draws vector shapes as views: a base class fills and strokes an outline that each closed shape
 * supplies through outlinePath, while the line draws itself. Setters store a value and ask for a
 * redraw, so nothing is drawn until drawRect runs and reads the current state. Colours and
 * gradients also arrive as palette IDs or text through fillObject and strokeObject, which resolve
 * them and pass them to the plain setters. The oval and rectangle inset their outline by half the
 * stroke, and the polygon clips its stroke instead; both keep the stroke within the bounds.
 */
#include "views/PAVOShape.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"
#include "project/MKProject.h"
#include "project/MKProjectObjectType.h"
#include "views/PAVOControlSupport.h"
#include "views/UIView_PAVOViews.h"

#include <cmath>

PAVO_OBJC_REGISTER(PAVOShape)
PAVO_OBJC_REGISTER(PAVOOval)
PAVO_OBJC_REGISTER(PAVORectangle)
PAVO_OBJC_REGISTER(PAVOPolygon)
PAVO_OBJC_REGISTER(PAVOLine)

namespace {
// The project object type of a number, or 0 without a running project.
uint32_t objectTypeOfNumber(NSNumber *number) {
    auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
    return project ? project->objectTypeOf(number->unsignedIntValue()) : 0;
}

// Accepts a number or its text, so 1 and "1" mean the same. Null and other kinds of object count
// as 0, which callers treat as an ordinary choice.
NSInteger integerOf(NSObject *value) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->integerValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->integerValue();
    return 0;
}
} // namespace

void PAVOShape::registerClass(pavo::objc::ClassBuilder<PAVOShape> &b) {
    b.property("regularShape", &PAVOShape::regularShape, &PAVOShape::setRegularShape)
        .property("runtimeInstance", &PAVOShape::runtimeInstance, &PAVOShape::setRuntimeInstance, "&")
        .property("fillColor", &PAVOShape::fillColor, &PAVOShape::setFillColor, "&,N")
        .property("fillGradient", &PAVOShape::fillGradient, &PAVOShape::setFillGradient, "&,N")
        .property("strokeColor", &PAVOShape::strokeColor, &PAVOShape::setStrokeColor, "&,N")
        .property("strokeThickness", &PAVOShape::strokeThickness, &PAVOShape::setStrokeThickness, "N")
        .property("fillObject", &PAVOShape::fillObject, &PAVOShape::setFillObject, "&,N")
        .property("strokeObject", &PAVOShape::strokeObject, &PAVOShape::setStrokeObject, "&,N")
        .property("frame", &PAVOShape::frame, &PAVOShape::setFrame)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"regularShape", "runtimeInstance", "fillColor", "fillGradient", "strokeColor",
                      "strokeThickness", "fillObject", "strokeObject"});
}

Ref<NSObject> PAVOShape::init() {
    return initWithFrame(CGRectZero);
}

Ref<UIView> PAVOShape::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    // The outline need not cover the whole view, so what lies behind must be drawn too.
    setOpaque(NO);
    // Touches pass through a shape until interaction is switched on; the touch methods below
    // matter only from then on.
    setUserInteractionEnabled(NO);
    return Ref<UIView>(this);
}

Ref<NSMutableDictionary> PAVOShape::shapeDefaults() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(100, 100), pavo::views::frameKey());
    return d;
}

void PAVOShape::setRegularShape(BOOL regular) {
    regularShape_ = regular;
    // Setting the present frame again applies the rule at once: 100 x 60 becomes 60 x 60.
    // Switching the rule off does not bring the old size back.
    setFrame(frame());
    setNeedsDisplay();
}

// At most one of colour and gradient is set. A colour removes the gradient, but a null colour
// leaves it, so clearing the colour of a gradient-filled shape changes nothing visible.
void PAVOShape::setFillColor(UIColor *color) {
    fillColor_ = color;
    if (color) fillGradient_ = nullptr;
    setNeedsDisplay();
}

// The mirror of setFillColor: a gradient removes the colour, and null removes only the gradient.
void PAVOShape::setFillGradient(PAVOGradient *gradient) {
    fillGradient_ = gradient;
    if (gradient) fillColor_ = nullptr;
    setNeedsDisplay();
}

void PAVOShape::setStrokeColor(UIColor *color) {
    strokeColor_ = color;
    setNeedsDisplay();
}

void PAVOShape::setStrokeThickness(double thickness) {
    // Infinity and NaN become 0, because the thickness goes into the outline's coordinates, where
    // they would spoil every point.
    strokeThickness_ = std::isfinite(thickness) ? thickness : 0;
    setNeedsDisplay();
}

void PAVOShape::setFillObject(NSObject *value) {
    // Kept as given, even when it cannot be turned into a fill, so that it reads back unchanged.
    fillObject_ = value;
    if (auto *number = dynamic_cast<NSNumber *>(value)) {
        // A palette ID of another kind leaves the fill as it was.
        uint32_t type = objectTypeOfNumber(number);
        // The kind of project object behind the ID decides which setter runs, and that setter
        // drops the other kind of fill.
        if (type == FAVOURITE_GRADIENT)
            setFillGradient(PAVOGradient::gradientWithValue_runtime(value, nullptr));
        else if (type == FAVOURITE_COLOR)
            setFillColor(pavo::views::colorForValue(value));
    } else if (dynamic_cast<NSString *>(value)) {
        setFillColor(pavo::views::colorForValue(value));
    } else if (auto *color = dynamic_cast<UIColor *>(value)) {
        setFillColor(color);
    } else if (auto *gradient = dynamic_cast<PAVOGradient *>(value)) {
        setFillGradient(gradient);
    } else {
        // Null and unknown objects mean no fill. Both fields go, since a null passed to one setter
        // would leave the other kind in place.
        fillColor_ = nullptr;
        fillGradient_ = nullptr;
    }
    setNeedsDisplay();
}

// Unlike the fill, a number that is no palette colour removes the stroke, as do null and unknown
// objects. A gradient is among those, as a stroke takes only a colour.
void PAVOShape::setStrokeObject(NSObject *value) {
    strokeObject_ = value;
    if (auto *number = dynamic_cast<NSNumber *>(value))
        setStrokeColor(objectTypeOfNumber(number) == FAVOURITE_COLOR ? pavo::views::colorForValue(value)
                                                                     : nullptr);
    else if (dynamic_cast<NSString *>(value))
        setStrokeColor(pavo::views::colorForValue(value));
    else
        setStrokeColor(dynamic_cast<UIColor *>(value));
}

void PAVOShape::setFrame(CGRect frame) {
    if (regularShape_) {
        // The shorter side is used for both, rounded to single precision: 120 x 100.1 gives a side
        // of about 100.0999985. The origin is kept, so the shape shrinks towards it.
        double side = double(float(std::min(frame.size.width, frame.size.height)));
        frame.size = CGSize{side, side};
    }
    UIView::setFrame(frame);
    setNeedsDisplay();
}

// The stroke is centred on the path, half of it on either side, which is why outlines drawn this
// way are inset by half the thickness. Without a colour nothing is drawn.
void PAVOShape::strokeOutline(UIBezierPath *path) {
    if (!strokeColor_) return;
    strokeColor_->setStroke();
    path->setLineWidth(strokeThickness_);
    path->stroke();
}

// Draws the whole shape whatever part is asked for. The fill goes first, so the stroke lies over
// its edge. A null outline, as from a polygon with no sides, draws nothing at all.
void PAVOShape::drawRect(CGRect) {
    Ref<UIBezierPath> path = outlinePath();
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!path || !c) return;
    if (fillColor_) {
        fillColor_->setFill();
        path->fill();
    } else if (fillGradient_) {
        // The clip that confines the gradient must be undone before the stroke, or the outer half
        // of the stroke would be cut off.
        CGContextSaveGState(c);
        path->addClip();
        // The gradient spans the full bounds rather than the inset outline, so its ends do not
        // move with the stroke thickness.
        fillGradient_->drawInContext_rect(c, CGRect{{0, 0}, bounds().size});
        CGContextRestoreGState(c);
    }
    strokeOutline(path);
}

// --- Runtime instance and touches

Ref<PAVORuntimeInstance> PAVOShape::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOShape::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Fetched before locking, because the getter takes the same non-recursive mutex. It also keeps
    // the old instance alive for the binding call.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Called with the lock released, so that a read of runtimeInstance() during the binding cannot
    // deadlock.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOShape::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIView::willMoveToWindow(window);
}

// In each of the four touch methods the script side is tried first, and UIKit's own handling runs
// only when it reports the touch as not handled.
void PAVOShape::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesBegan(this, touches, event, runtimeInstance()))
        UIView::touchesBegan_withEvent(touches, event);
}

void PAVOShape::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesMoved(this, touches, event, runtimeInstance()))
        UIView::touchesMoved_withEvent(touches, event);
}

void PAVOShape::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesEnded(this, touches, event, runtimeInstance()))
        UIView::touchesEnded_withEvent(touches, event);
}

void PAVOShape::touchesCancelled_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesCancelled(this, touches, event, runtimeInstance()))
        UIView::touchesCancelled_withEvent(touches, event);
}

void PAVOShape::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOShape::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// --- Oval

void PAVOOval::registerClass(pavo::objc::ClassBuilder<PAVOOval> &b) {
    b.classMethod("defaultProperties", &PAVOOval::defaultProperties).exposed("", {});
}

Ref<NSMutableDictionary> PAVOOval::defaultProperties() {
    Ref<NSMutableDictionary> d = shapeDefaults();
    // Given as "strokeObject", whose setter accepts text; "strokeColor" takes a finished colour
    // object. There is no default fill, so a new oval is an outline.
    d->setObject_forKey("000000FF"_ns, "strokeObject"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(1), "strokeThickness"_ns);
    return d;
}

Ref<UIBezierPath> PAVOOval::outlinePath() {
    const double t = strokeThickness();
    CGSize s = bounds().size;
    // With a thickness of 4 in 100 x 60, the oval is 96 x 56 at (2, 2), and its centred stroke
    // reaches exactly to the edges of the view.
    return UIBezierPath::bezierPathWithOvalInRect(CGRect{{t / 2, t / 2}, {s.width - t, s.height - t}});
}

// --- Rectangle

void PAVORectangle::registerClass(pavo::objc::ClassBuilder<PAVORectangle> &b) {
    b.classMethod("defaultProperties", &PAVORectangle::defaultProperties)
        .property("radius", &PAVORectangle::radius, &PAVORectangle::setRadius)
        .property("cornerMask", &PAVORectangle::cornerMask, &PAVORectangle::setCornerMask)
        .property("borderStyle", &PAVORectangle::borderStyle, &PAVORectangle::setBorderStyle)
        .exposed("", {"radius", "cornerMask", "borderStyle"});
}

Ref<NSMutableDictionary> PAVORectangle::defaultProperties() {
    Ref<NSMutableDictionary> d = shapeDefaults();
    d->setObject_forKey(NSNumber::numberWithDouble(0), "radius"_ns);
    // 15 is 1 + 2 + 4 + 8, all four corners; the same number in "borderStyle" means all four
    // sides.
    d->setObject_forKey(NSNumber::numberWithUnsignedInteger(15), "cornerMask"_ns);
    d->setObject_forKey(NSNumber::numberWithUnsignedInteger(15), "borderStyle"_ns);
    d->setObject_forKey("000000FF"_ns, "strokeObject"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(1), "strokeThickness"_ns);
    return d;
}

void PAVORectangle::setRadius(double radius) {
    radius_ = std::isfinite(radius) ? radius : 0;
    setNeedsDisplay();
}
void PAVORectangle::setCornerMask(NSUInteger mask) {
    cornerMask_ = mask;
    setNeedsDisplay();
}
void PAVORectangle::setBorderStyle(NSUInteger style) {
    borderStyle_ = style;
    setNeedsDisplay();
}

Ref<UIBezierPath> PAVORectangle::outlinePath() {
    const double t = strokeThickness();
    CGSize s = bounds().size;
    // The same inset as the oval's. It also applies when some or all sides are not stroked, so the
    // fill keeps its size whatever the border style.
    CGRect r{{t / 2, t / 2}, {s.width - t, s.height - t}};
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(
        r, UIRectCorner(cornerMask_ & 15), CGSize{radius_, radius_});
    path->closePath();
    return path;
}

// Builds the chosen sides as separate straight lines on the same inset as the outline. Each runs
// half a thickness past its corners, so that neighbouring sides fill the corner square: with
// thickness 4 in 100 x 60, the top goes from (0, 2) to (100, 2). The radius plays no part here.
Ref<UIBezierPath> PAVORectangle::sidesPath() const {
    const double t = strokeThickness();
    CGSize s = bounds().size;
    const double minX = t / 2, minY = t / 2, maxX = s.width - t / 2, maxY = s.height - t / 2;
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    auto line = [&](CGPoint a, CGPoint b) {
        path->moveToPoint(a);
        path->addLineToPoint(b);
    };
    // The bits are 1 for top, 2 for bottom, 4 for left and 8 for right, so a style of 5 draws the
    // top and the left side.
    if (borderStyle_ & 1) line({minX - t / 2, minY}, {maxX + t / 2, minY});
    if (borderStyle_ & 2) line({minX - t / 2, maxY}, {maxX + t / 2, maxY});
    if (borderStyle_ & 4) line({minX, minY - t / 2}, {minX, maxY + t / 2});
    if (borderStyle_ & 8) line({maxX, minY - t / 2}, {maxX, maxY + t / 2});
    return path;
}

void PAVORectangle::strokeOutline(UIBezierPath *path) {
    if (borderStyle_ == 0 || !strokeColor()) return;
    // A full border follows the given outline and so its rounded corners, which the separate sides
    // cannot do.
    if (borderStyle_ == 15) return PAVOShape::strokeOutline(path);
    PAVOShape::strokeOutline(sidesPath());
}

// --- Polygon and star

void PAVOPolygon::registerClass(pavo::objc::ClassBuilder<PAVOPolygon> &b) {
    b.classMethod("defaultProperties", &PAVOPolygon::defaultProperties)
        .property("isStar", &PAVOPolygon::isStar, &PAVOPolygon::setIsStar)
        .property("sides", &PAVOPolygon::sides, &PAVOPolygon::setSides)
        .property("internalRadius", &PAVOPolygon::internalRadius, &PAVOPolygon::setInternalRadius)
        .exposed("", {"isStar", "sides", "internalRadius"});
}

Ref<NSMutableDictionary> PAVOPolygon::defaultProperties() {
    Ref<NSMutableDictionary> d = shapeDefaults();
    d->setObject_forKey("000000FF"_ns, "strokeObject"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(1), "strokeThickness"_ns);
    d->setObject_forKey(NSNumber::numberWithUnsignedInteger(5), "sides"_ns);
    // "shape" is the stored name of the star switch and reaches setIsStar through
    // setValue_forUndefinedKey; NO gives a plain polygon.
    d->setObject_forKey(NSNumber::numberWithBool(NO), "shape"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(0.5), "internalRadius"_ns);
    return d;
}

void PAVOPolygon::setIsStar(BOOL star) {
    isStar_ = star;
    setNeedsDisplay();
}
void PAVOPolygon::setSides(NSUInteger sides) {
    sides_ = sides;
    setNeedsDisplay();
}
void PAVOPolygon::setInternalRadius(double radius) {
    internalRadius_ = std::isfinite(radius) ? radius : 0;
    setNeedsDisplay();
}

// The points lie on the ellipse that fills the bounds, from the top middle and anticlockwise. Four
// sides in 100 x 60 give (50, 0), (0, 30), (50, 60) and (100, 30). The side count must not be 0,
// as it is a divisor; outlinePath turns that case away first.
CGPoint PAVOPolygon::outerVertex(NSUInteger i) const {
    const float a = float(2 * M_PI * double(i) / double(sides_));
    const double rx = bounds().size.width / 2, ry = bounds().size.height / 2;
    return CGPoint{rx * (1 - double(std::sin(a))), ry * (1 - double(std::cos(a)))};
}

// The star's inward points: half a step past outer vertex i and drawn in towards the centre by the
// internal radius. Four sides in 100 x 60 with radius 0.5 put the first at about (32.3, 19.4). A
// radius of 1 puts them on the outer ellipse, and 0 puts them all at the centre.
CGPoint PAVOPolygon::innerVertex(NSUInteger i) const {
    const float b = float(2 * M_PI * double(i) / double(sides_) + M_PI / double(sides_));
    const double rx = bounds().size.width / 2, ry = bounds().size.height / 2, r = internalRadius_;
    return CGPoint{rx * (1 - r * double(std::sin(b))), ry * (1 - r * double(std::cos(b)))};
}

Ref<UIBezierPath> PAVOPolygon::outlinePath() {
    if (sides_ == 0) return nullptr;
    // More vertices than pixels draw nothing more; the cap keeps a huge count from taking for ever.
    const NSUInteger n = std::min<NSUInteger>(sides_, 100000);
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    if (isStar_) {
        // Inner vertex 0 lies between outer vertices 0 and 1, so the walk goes on with outer 1,
        // inner 1, outer 2 and so on. Five sides make ten lines, the last ending where the path
        // began.
        path->moveToPoint(innerVertex(0));
        for (NSUInteger i = 1; i <= n; ++i) {
            path->addLineToPoint(outerVertex(i));
            path->addLineToPoint(innerVertex(i));
        }
    } else {
        // The last step, with i equal to the side count, is a full turn and returns to the top;
        // closing the path then gives that corner a proper join.
        path->moveToPoint(outerVertex(0));
        for (NSUInteger i = 1; i <= n; ++i)
            path->addLineToPoint(outerVertex(i));
    }
    path->closePath();
    return path;
}

// The corners touch the edges of the bounds, without the inset the other shapes use. For a
// thickness of 3 the stroke is 6 wide and the clip removes the outer 3.
void PAVOPolygon::strokeOutline(UIBezierPath *path) {
    CGContextRef c = UIGraphicsGetCurrentContext();
    // Leaving here, before the state is saved, keeps every save paired with its restore.
    if (!strokeColor() || !c) return;
    // Twice the width, clipped to the shape: a band of the thickness inside.
    CGContextSaveGState(c);
    path->addClip();
    strokeColor()->setStroke();
    path->setLineWidth(2 * strokeThickness());
    path->stroke();
    CGContextRestoreGState(c);
}

void PAVOPolygon::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // Only 1, as a number or as text, makes a star; any other value, null included, makes a
    // polygon.
    if (key && key->utf8() == "shape") return setIsStar(integerOf(value) == 1);
    PAVOShape::setValue_forUndefinedKey(value, key);
}

// --- Line

void PAVOLine::registerClass(pavo::objc::ClassBuilder<PAVOLine> &b) {
    b.classMethod("defaultProperties", &PAVOLine::defaultProperties)
        .property("isHorizontal", &PAVOLine::isHorizontal, &PAVOLine::setIsHorizontal)
        .property("lineColor", &PAVOLine::lineColor, &PAVOLine::setLineColor, "&,N")
        .property("secondaryLineColor", &PAVOLine::secondaryLineColor, &PAVOLine::setSecondaryLineColor,
                  "&,N")
        .exposed("", {"isHorizontal", "lineColor", "secondaryLineColor"});
}

Ref<NSMutableDictionary> PAVOLine::defaultProperties() {
    Ref<NSMutableDictionary> d = shapeDefaults();
    // The colour and orientation keys are not properties; setValue_forUndefinedKey turns them into
    // lineColor and isHorizontal.
    d->setObject_forKey("000000FF"_ns, "lineColorValue"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "hasShadow"_ns);
    d->setObject_forKey(NSNumber::numberWithInteger(0), "lineOrientation"_ns);
    return d;
}

void PAVOLine::setIsHorizontal(BOOL horizontal) {
    isHorizontal_ = horizontal;
    setNeedsDisplay();
}
void PAVOLine::setLineColor(UIColor *color) {
    lineColor_ = color;
    setNeedsDisplay();
}
void PAVOLine::setSecondaryLineColor(UIColor *color) {
    secondaryLineColor_ = color;
    setNeedsDisplay();
}

// Gives two parallel lines side by side through the middle, ends 0 and 1 for the first and 2 and 3
// for the second. The first is the upper one, or the left one when vertical.
void PAVOLine::linePoints(CGPoint ends[4]) const {
    CGSize s = bounds().size;
    if (isHorizontal_) {
        // Rounding and then moving by a half makes each line, 1 wide, cover a whole row. A height
        // of 5 gives y = 3 and centres 2.5 and 3.5, which cover 2 to 3 and 3 to 4.
        const double y = std::round(s.height / 2);
        ends[0] = {0, y - 0.5}, ends[1] = {s.width, y - 0.5};
        ends[2] = {0, y + 0.5}, ends[3] = {s.width, y + 0.5};
    } else {
        const double x = std::round(s.width / 2);
        ends[0] = {x - 0.5, 0}, ends[1] = {x - 0.5, s.height};
        ends[2] = {x + 0.5, 0}, ends[3] = {x + 0.5, s.height};
    }
}

// Replaces the base drawing altogether, so fill, stroke colour and stroke thickness have no effect
// on a line. Line i takes colour i, and one without a colour is stroked clear.
void PAVOLine::drawRect(CGRect) {
    CGPoint ends[4];
    linePoints(ends);
    UIColor *colors[2] = {lineColor_.get(), secondaryLineColor_.get()};
    for (int i = 0; i < 2; ++i) {
        Ref<UIBezierPath> path = UIBezierPath::bezierPath();
        path->moveToPoint(ends[2 * i]);
        path->addLineToPoint(ends[2 * i + 1]);
        path->setLineWidth(1);
        (colors[i] ? Ref<UIColor>(colors[i]) : UIColor::clearColor())->setStroke();
        path->stroke();
    }
}

void PAVOLine::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // Null and NSNull both stand for no colour, which becomes an explicit clear colour.
    const bool none = !value || dynamic_cast<NSNull *>(value);
    if (k == "lineOrientation") {
        // 0 is horizontal and other numbers are vertical. Null leaves the orientation alone,
        // whereas NSNull reads as 0 and makes it horizontal.
        if (value) setIsHorizontal(integerOf(value) == 0);
        return;
    }
    if (k == "lineColorValue" || k == "secondaryLineColorValue") {
        Ref<UIColor> color = none ? UIColor::clearColor() : pavo::views::colorForValue(value);
        if (k == "lineColorValue") {
            // The value is kept beside the colour made from it, so that valueForUndefinedKey can
            // return the ID or text as it was given.
            lineColorValue_ = value;
            setLineColor(color);
        } else {
            secondaryLineColorValue_ = value;
            setSecondaryLineColor(color);
        }
        return;
    }
    PAVOShape::setValue_forUndefinedKey(value, key);
}

Ref<NSObject> PAVOLine::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // The reverse of the setter's mapping: a line set with 5 is vertical and reads back as 1.
    if (k == "lineOrientation") return NSNumber::numberWithInteger(isHorizontal_ ? 0 : 1);
    if (k == "lineColorValue") return lineColorValue_;
    if (k == "secondaryLineColorValue") return secondaryLineColorValue_;
    return PAVOShape::valueForUndefinedKey(key);
}
