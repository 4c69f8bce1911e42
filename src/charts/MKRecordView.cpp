/*
 * Draws single chart values as bars, points and pie slices, and shows a value in a bubble when its
 * view is tapped. Bars and points flip the context and share one decoration routine, while slices
 * build a path that serves both drawing and hit testing. A tap makes the record the delegate of a
 * shared popover controller, selects it, hands over its text and presents the bubble. The
 * controller lays a shield over the window; a touch ending there asks the record, which deselects
 * itself, before the bubble is taken down.
 */
#include "charts/MKRecordView.h"

#include "charts/MKChartMath.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGGradient.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIWindow.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>

PAVO_OBJC_REGISTER(MKRecordView)
PAVO_OBJC_REGISTER(MKBarView)
PAVO_OBJC_REGISTER(MKPointView)
PAVO_OBJC_REGISTER(MKPieSliceView)
PAVO_OBJC_REGISTER(MKPopoverDetailViewController)
PAVO_OBJC_REGISTER(MKPopoverController)

namespace {

using RGBA = std::array<CGFloat, 4>;

// A colour's device RGB components: nil is transparent, and a colour that
// has no RGB form is read as opaque black.
RGBA componentsOf(const UIColor *color) {
    if (!color) return {0, 0, 0, 0};
    RGBA c{};
    if (!color->getRed_green_blue_alpha(&c[0], &c[1], &c[2], &c[3])) return {0, 0, 0, 1};
    return c;
}

// Null stays null, so a record without a colour stays transparent when selected instead of turning
// black. Black is used only when a colour exists but no darker one could be made from it.
Ref<UIColor> darker(const UIColor *color) {
    if (!color) return nullptr;
    Ref<UIColor> d = UIColor_PAVOKit::darkerColorWithAmount(color, 0.3);
    return d ? d : UIColor::blackColor();
}

CGColorComponents cg(const UIColor *color) {
    RGBA c = componentsOf(color);
    return CGColorMakeRGB(c[0], c[1], c[2], c[3]);
}

CGGradientRef twoStopGradient(RGBA first, RGBA second, CGFloat at0, CGFloat at1) {
    const CGFloat comps[8] = {first[0],  first[1],  first[2],  first[3],
                              second[0], second[1], second[2], second[3]};
    const CGFloat locations[2] = {at0, at1};
    return CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), comps, locations, 2);
}

// Bars and points draw with y down on screen: their content is mirrored by
// the chart's flipped layer, so the context is flipped back first.
void flipForScreen(const CGContextRef &ctx, CGFloat height) {
    // The scale applies to a point before the translation does, so y becomes height - y: with a
    // height of 40, y = 0 lands on 40 and y = 40 on 0. Swapping the two calls would move the
    // content out of the view.
    CGContextTranslateCTM(ctx, 0, height);
    CGContextScaleCTM(ctx, 1, -1);
}

// Taps outside the popover's bubble.
class MKPopoverShield : public UIView {
    // A transparent layer of touch handling under the bubble. It holds the controller weakly
    // because the controller owns the shield, and a strong reference back would keep both alive.
    // The empty touchesBegan override ends the touch here instead of passing it up the responder
    // chain.
    PAVO_OBJC_CLASS(MKPopoverShield, UIView)
  public:
    MKPopoverShield() = default;
    Weak<MKPopoverController> controller;
    void touchesEnded_withEvent(NSSet *, UIEvent *) override {
        if (Ref<MKPopoverController> c = controller.lock()) c->tappedOutside();
    }
    void touchesBegan_withEvent(NSSet *, UIEvent *) override {}
};

} // namespace

PAVO_OBJC_REGISTER(MKPopoverShield)

// ---------------------------------------------------------------- MKRecordView

void MKRecordView::registerClass(pavo::objc::ClassBuilder<MKRecordView> &b) {
    // The attribute on "selected" names isSelected as its Objective-C getter. The method strings
    // are the selectors that callers use at run time, so renaming one here also means changing the
    // places that spell it out.
    b.property("color", &MKRecordView::color, &MKRecordView::setColor)
        .property("value", &MKRecordView::value, &MKRecordView::setValue)
        .property("borderColor", &MKRecordView::borderColor, &MKRecordView::setBorderColor)
        .property("borderWidth", &MKRecordView::borderWidth, &MKRecordView::setBorderWidth)
        .property("decorationStyle", &MKRecordView::decorationStyle, &MKRecordView::setDecorationStyle)
        .property("selected", &MKRecordView::isSelected, &MKRecordView::setSelected, "GisSelected")
        .method("tapGestureRecognized:", &MKRecordView::tapGestureRecognized)
        .method("popoverControllerShouldDismissPopover:",
                &MKRecordView::popoverControllerShouldDismissPopover)
        .method("popoverString", &MKRecordView::popoverStringObject);
}

Ref<NSObject> MKRecordView::init() {
    return initWithFrame(CGRect{});
}

Ref<UIView> MKRecordView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    setOpaque(NO);
    Ref<UITapGestureRecognizer> tap = UITapGestureRecognizer::alloc();
    // The action is found by name, so this string has to match the one given in registerClass.
    tap->initWithTarget_action(this, SEL("tapGestureRecognized:"));
    tap->setNumberOfTapsRequired(1);
    tap->setNumberOfTouchesRequired(1);
    addGestureRecognizer(tap.get());
    return Ref<UIView>(this);
}

void MKRecordView::setColor(UIColor *color) {
    color_ = color;
    setNeedsDisplay();
}

void MKRecordView::setBorderColor(UIColor *color) {
    borderColor_ = color;
    setNeedsDisplay();
}

void MKRecordView::setBorderWidth(double width) {
    borderWidth_ = width;
    setNeedsDisplay();
}

void MKRecordView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    setNeedsDisplay();
}

// Swaps the record between its normal and its highlighted look. The changes go through the virtual
// setters, so subclasses that mirror colour and border into their layer follow along.
void MKRecordView::setSelected(BOOL selected) {
    // Repeating the current state has to do nothing: a second YES would save the already darkened
    // colours as the originals, and deselecting could no longer bring back the real ones.
    if (selected == selected_) return;
    selected_ = selected;
    if (selected) {
        // Each original is saved before its setter runs, since the setter overwrites the value
        // being saved.
        savedColor_ = color();
        setColor(darker(color().get()).get());
        savedAlpha_ = alpha();
        setAlpha(1.0);
        savedBorderColor_ = borderColor();
        setBorderColor(darker(borderColor().get()).get());
        savedBorderWidth_ = borderWidth();
        // Thin borders are raised and thick ones kept: 0.5 becomes 2, while 3 stays 3.
        setBorderWidth(std::max(borderWidth(), 2.0));
    } else {
        setColor(savedColor_.get());
        setAlpha(savedAlpha_);
        setBorderColor(savedBorderColor_.get());
        setBorderWidth(savedBorderWidth_);
    }
}

// Finds or makes the controller stored under the printed address of the runtime. The address is
// only a key: the runtime is not retained, and null is a valid argument that gives the same entry
// every time.
Ref<MKPopoverController> MKRecordView::popoverControllerForRuntime(NSObject *runtime) {
    static std::map<std::string, Ref<MKPopoverController>> controllers;
    char key[32];
    std::snprintf(key, sizeof key, "%p", static_cast<void *>(runtime));
    // Indexing inserts an empty entry for a new key, which the test below fills. The reference
    // stays valid because std::map does not move its elements.
    Ref<MKPopoverController> &slot = controllers[key];
    if (!slot) {
        Ref<MKPopoverDetailViewController> content = MKPopoverDetailViewController::alloc();
        content->init();
        slot = MKPopoverController::alloc()->initWithContentViewController(content.get());
        slot->applyFlatTheme();
    }
    return slot;
}

// A missing value is passed as a null pointer and not as 0, so that the formatter can tell the two
// apart.
std::string MKRecordView::popoverString() const {
    const double v = value_ ? value_->doubleValue() : 0;
    return pavo::charts::valuePopoverText(value_ ? &v : nullptr);
}

Ref<NSString> MKRecordView::popoverStringObject() const {
    return NSString::stringWithUTF8String(popoverString().c_str());
}

BOOL MKRecordView::displayLayer(CALayer *l) {
    // Applies only to the view's own layer. Returning YES reports the display as handled, so the
    // base class does not draw into the emptied layer.
    if (l == layer() && isHidden()) {
        l->setContents(CGImageRef());
        return YES;
    }
    return UIView::displayLayer(l);
}

void MKRecordView::setHidden(BOOL hidden) {
    const BOOL was = isHidden();
    UIView::setHidden(hidden);
    // Hiding may have dropped the contents in displayLayer, so the change from hidden to shown
    // needs a new drawing. Showing a view that is already visible costs none.
    if (was && !hidden) setNeedsDisplay();
}

CGRect MKRecordView::presentingPopoverRectForGesture(UITapGestureRecognizer *) {
    return bounds();
}

// Handles the end of a tap. The delegate is set first, so that a later tap on the shield reaches
// this record, and the text is set before the bubble is shown.
void MKRecordView::tapGestureRecognized(UITapGestureRecognizer *recognizer) {
    if (!recognizer || recognizer->state() != UIGestureRecognizerStateEnded) return;
    // Keeps the view alive for the whole method, whatever the calls below release.
    Ref<MKRecordView> keep(this);
    // Record views carry no runtime of their own.
    Ref<MKPopoverController> controller = popoverControllerForRuntime(nullptr);
    // The raw pointer stays valid because the controller holds its content view controller.
    auto *content = dynamic_cast<MKPopoverDetailViewController *>(controller->contentViewController().get());
    controller->setDelegate(this);
    setSelected(YES);
    const CGRect rect = presentingPopoverRectForGesture(recognizer);
    if (content) content->setText(NSString::stringWithUTF8String(popoverString().c_str()).get());
    // The direction mask and the animation flag have no effect: the method leaves both parameters
    // unnamed.
    controller->presentPopoverFromRect_inView_permittedArrowDirections_animated(rect, this, 15, YES);
}

// Deselection is a side effect of this question, which tappedOutside asks. A direct call to
// dismissPopoverAnimated does not ask it and leaves the selection as it is.
BOOL MKRecordView::popoverControllerShouldDismissPopover(NSObject *) {
    setSelected(NO);
    return YES;
}

// Paints the body of a bar or a point in the flipped, y-down context. Fills use the height of the
// rectangle being drawn (Hr), whereas the gloss curves use the frame height cut to a whole number
// (Hf), so 40.7 counts as 40. Style 0 is a plain fill, 1 a gradient, and other styles a plain fill
// with a gloss on top.
void MKRecordView::drawDecoration(CGContextRef ctx, CGRect rect, bool bar) {
    const CGFloat W = rect.size.width, Hr = rect.size.height;
    const CGFloat Hf = std::trunc(frame().size.height);
    CGContextSetBlendMode(ctx, kCGBlendModeNormal);
    const int32_t style = decorationStyle();
    if (style == 1) {
        const RGBA c1 = componentsOf(color().get()), c2 = componentsOf(darker(color().get()).get());
        // The darker colour comes first. Bars blend over the full axis, while points keep a solid
        // band in the first and last tenth of it.
        CGGradientRef g = bar ? twoStopGradient(c2, c1, 0.0, 1.0) : twoStopGradient(c2, c1, 0.1, 0.9);
        CGContextSaveGState(ctx);
        CGContextClipToRect(ctx, CGRect{{0, 0}, {W, Hf}});
        // The dark end is at the top for negative values and at the bottom otherwise. The axis
        // runs past the edge: with Hr = 100, a non-negative bar goes from y = 100 to -5, so its
        // top edge is about 95% of the way to the plain colour. Both points share one x, so the
        // colour changes only with y.
        if (floatValue() < 0)
            CGContextDrawLinearGradient(ctx, g, CGPoint{W, -5}, CGPoint{W, Hr + 10},
                                        kCGGradientDrawsBeforeStartLocation);
        else
            CGContextDrawLinearGradient(ctx, g, CGPoint{W, Hr}, CGPoint{W, -5}, 0);
        CGContextRestoreGState(ctx);
        return;
    }
    // Bars skip this save because their drawRect already wraps the call in one. Each way out below
    // has to restore under the same condition, or the state stack loses its balance.
    if (!bar) CGContextSaveGState(ctx);
    CGContextSetFillColorWithColor(ctx, cg(color().get()));
    CGContextFillRect(ctx, CGRect{{0, 0}, {W, Hr}});
    if (style == 0) {
        if (!bar) CGContextRestoreGState(ctx);
        return;
    }
    CGContextSaveGState(ctx);
    if (style == 2) {
        CGContextBeginPath(ctx);
        // Limits the gloss to the area above a shallow curve. With Hf = 100 its lower edge runs
        // from y = 60 on the left to y = 40 on the right, and the path closes along the top edge.
        CGContextMoveToPoint(ctx, 0, 0.6 * Hf);
        CGContextAddQuadCurveToPoint(ctx, 0.5 * W, 0.55 * Hf, W, 0.4 * Hf);
        CGContextAddLineToPoint(ctx, W, 0);
        CGContextAddLineToPoint(ctx, 0, 0);
        CGContextClosePath(ctx);
        CGContextClip(ctx);
    } else if (style == 3) {
        CGContextBeginPath(ctx);
        CGContextMoveToPoint(ctx, 0, Hf);
        // The first control point equals the start, so the curve heads straight for the second
        // one. With Hf = 100 it runs from the bottom left corner, pulled towards y = 20 at
        // mid-width, to y = 10 on the right.
        CGContextAddCurveToPoint(ctx, 0, Hf, 0.5 * W, std::trunc(Hf / 5), W, std::trunc(Hf / 10));
        CGContextAddLineToPoint(ctx, W, 0);
        CGContextAddLineToPoint(ctx, 0, 0);
        CGContextClosePath(ctx);
        CGContextClip(ctx);
    }
    // White that grows stronger towards the top. With Hr = 100 the axis runs from y = 70 to -5,
    // which gives an alpha of about 0.47 at the top edge. Drawing before the start carries the
    // faint 0.05 on below y = 70. Styles without a clip of their own get this over the whole body.
    CGGradientRef gloss = twoStopGradient({1, 1, 1, 0.05}, {1, 1, 1, 0.5}, 0, 1);
    CGContextDrawLinearGradient(ctx, gloss, CGPoint{W, 0.7 * Hr}, CGPoint{W, -5},
                                kCGGradientDrawsBeforeStartLocation);
    CGContextRestoreGState(ctx);
    if (!bar) CGContextRestoreGState(ctx);
}

// ---------------------------------------------------------------- MKBarView

void MKBarView::registerClass(pavo::objc::ClassBuilder<MKBarView> &b) {
    b.property("barPosition", &MKBarView::barPosition, &MKBarView::setBarPosition);
}

Ref<UIView> MKBarView::initWithFrame(CGRect frame) {
    if (!MKRecordView::initWithFrame(frame)) return nullptr;
    barPosition_ = 3;
    return Ref<UIView>(this);
}

void MKBarView::setBarPosition(int32_t position) {
    barPosition_ = position;
    setNeedsDisplay();
}

void MKBarView::setCornerRadius(double radius) {
    MKRecordView::setCornerRadius(radius);
    // The base class keeps the radius for the mask path; the layer gets the same one so that its
    // own corners agree with the drawing.
    layer()->setCornerRadius(radius);
}

NSUInteger MKBarView::roundedCorners(int32_t position) {
    switch (position) {
    case 0: return UIRectCornerTopLeft | UIRectCornerTopRight;
    case 1: return 0;
    case 2: return UIRectCornerBottomLeft | UIRectCornerBottomRight;
    default: return UIRectCornerAllCorners;
    }
}

// Reads the bounds and the position afresh on each call, so nothing has to be refreshed when they
// change. Position 1 yields a plain rectangle whatever the radius.
Ref<UIBezierPath> MKBarView::maskPathByRoundingCorners() const {
    return UIBezierPath::bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(
        bounds(), UIRectCorner(roundedCorners(barPosition_)), CGSize{cornerRadius_, cornerRadius_});
}

// Flips, clips to the mask, paints the body and then strokes the border. The flip comes first
// because the mask names its top and bottom corners for y pointing down.
void MKBarView::drawRect(CGRect rect) {
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    flipForScreen(ctx, bounds().size.height);
    // The rounded corners are the bar's mask.
    Ref<UIBezierPath> mask = maskPathByRoundingCorners();
    CGContextSaveGState(ctx);
    CGContextBeginPath(ctx);
    CGContextAddPath(ctx, mask->CGPath());
    CGContextClip(ctx);
    drawDecoration(ctx, CGRect{{0, 0}, rect.size}, true);
    if (borderWidth() > 0) {
        CGContextSaveGState(ctx);
        CGContextSetStrokeColorWithColor(ctx, cg(borderColor().get()));
        // The stroke is centred on the mask's edge and the clip removes its outer half, so a
        // border width of 2 shows as 1 point.
        CGContextSetLineWidth(ctx, borderWidth());
        // Clipping used up the current path, so the mask has to be added again before it can be
        // stroked.
        CGContextBeginPath(ctx);
        CGContextAddPath(ctx, mask->CGPath());
        CGContextStrokePath(ctx);
        CGContextRestoreGState(ctx);
    }
    CGContextRestoreGState(ctx);
}

// ---------------------------------------------------------------- MKPointView

void MKPointView::registerClass(pavo::objc::ClassBuilder<MKPointView> &b) {
    b.property("pointStyle", &MKPointView::pointStyle, &MKPointView::setPointStyle)
        .property("numberOfValues", &MKPointView::numberOfValues, &MKPointView::setNumberOfValues)
        .property("values", &MKPointView::values, &MKPointView::setValues)
        .property("borderColorWithDarkerColor", &MKPointView::borderColorWithDarkerColor,
                  &MKPointView::setBorderColorWithDarkerColor);
}

Ref<UIView> MKPointView::initWithFrame(CGRect frame) {
    if (!MKRecordView::initWithFrame(frame)) return nullptr;
    pointStyle_ = 1;
    numberOfValues_ = 1;
    // The mask of the platform: the layer's rounded bounds clip the content.
    layer()->setMasksToBounds(YES);
    layer()->setCornerRadius(bounds().size.width / 2);
    return Ref<UIView>(this);
}

// The style decides both shape and visibility: 2 hides the point, 1 makes it round and 0 square,
// and the last two also show it again. Other values are stored but leave the radius and the hidden
// state alone.
void MKPointView::setPointStyle(int32_t style) {
    pointStyle_ = style;
    if (style == 2) {
        setHidden(YES);
    } else if (style == 1) {
        // Half the width gives a circle only for a square layer: 10 by 10 gets a radius of 5.
        layer()->setCornerRadius(layer()->bounds().size.width / 2);
        setHidden(NO);
    } else if (style == 0) {
        layer()->setCornerRadius(0);
        setHidden(NO);
    }
    setNeedsDisplay();
}

void MKPointView::setFrame(CGRect frame) {
    MKRecordView::setFrame(frame);
    // Circles follow size changes.
    if (pointStyle_ == 1) layer()->setCornerRadius(layer()->bounds().size.width / 2);
}

// With the darker-border flag on, the layer's border follows the fill colour, so selecting the
// point darkens its border too. The flag's setter only stores it, so the flag has to be set before
// the colour to take effect.
void MKPointView::setColor(UIColor *color) {
    MKRecordView::setColor(color);
    if (borderColorWithDarkerColor_) layer()->setBorderColor(cg(darker(color).get()));
}

void MKPointView::setBorderColor(UIColor *color) {
    // The border belongs to the fill colour while the flag is on, so an explicit border colour is
    // dropped and not even stored.
    if (borderColorWithDarkerColor_) return;
    MKRecordView::setBorderColor(color);
    layer()->setBorderColor(cg(color));
}

void MKPointView::setBorderWidth(double width) {
    MKRecordView::setBorderWidth(width);
    // The layer draws the border of a point, as drawRect strokes none. The base class still stores
    // the width because setSelected saves and restores it from there.
    layer()->setBorderWidth(width);
}

// The layer holds the real radius, which comes from the style and the size; the setter of this
// class ignores its argument.
double MKPointView::cornerRadius() const {
    return layer()->cornerRadius();
}

void MKPointView::drawRect(CGRect rect) {
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    flipForScreen(ctx, bounds().size.height);
    drawDecoration(ctx, CGRect{{0, 0}, rect.size}, false);
}

// With one value the text comes from the base class; with any other count it comes from the first
// two entries of the array. A missing or non-numeric entry reads as 0, so an array holding just 3
// gives 3 and 0.
std::string MKPointView::popoverString() const {
    if (numberOfValues_ == 1) return MKRecordView::popoverString();
    auto at = [&](NSUInteger i) {
        auto *n =
            values_ && i < values_->count() ? dynamic_cast<NSNumber *>(values_->objectAtIndex(i)) : nullptr;
        return n ? n->doubleValue() : 0.0;
    };
    return pavo::charts::scatterPopoverText(at(0), at(1));
}

// ---------------------------------------------------------------- MKPieSliceView

void MKPieSliceView::registerClass(pavo::objc::ClassBuilder<MKPieSliceView> &b) {
    b.property("startAngle", &MKPieSliceView::startAngle, &MKPieSliceView::setStartAngle)
        .property("endAngle", &MKPieSliceView::endAngle, &MKPieSliceView::setEndAngle)
        .property("clockwise", &MKPieSliceView::clockwise, &MKPieSliceView::setClockwise)
        .property("radius", &MKPieSliceView::radius, &MKPieSliceView::setRadius)
        .property("innerRadius", &MKPieSliceView::innerRadius, &MKPieSliceView::setInnerRadius)
        .property("padding", &MKPieSliceView::padding, &MKPieSliceView::setPadding)
        .property("bevel", &MKPieSliceView::bevel, &MKPieSliceView::setBevel)
        .property("totalValue", &MKPieSliceView::totalValue, &MKPieSliceView::setTotalValue);
}

Ref<UIView> MKPieSliceView::initWithFrame(CGRect frame) {
    if (!MKRecordView::initWithFrame(frame)) return nullptr;
    clockwise_ = YES;
    // Leaves 10 points free on each side, which is the distance outline() moves a selected slice.
    // A frame of 120 by 100 gives a radius of 40. Later changes come through setRadius, not from
    // the frame.
    radius_ = (std::min(frame.size.width, frame.size.height) - 20) / 2;
    return Ref<UIView>(this);
}

void MKPieSliceView::setStartAngle(double a) {
    startAngle_ = a;
    setNeedsDisplay();
}
void MKPieSliceView::setEndAngle(double a) {
    endAngle_ = a;
    setNeedsDisplay();
}
void MKPieSliceView::setClockwise(BOOL c) {
    clockwise_ = c;
    setNeedsDisplay();
}
void MKPieSliceView::setRadius(double r) {
    radius_ = r;
    setNeedsDisplay();
}
void MKPieSliceView::setInnerRadius(double r) {
    innerRadius_ = r;
    setNeedsDisplay();
}
void MKPieSliceView::setPadding(double p) {
    padding_ = p;
    setNeedsDisplay();
}
void MKPieSliceView::setBevel(BOOL b) {
    bevel_ = b;
    setNeedsDisplay();
}

// Builds the slice from the current angles, radii, padding and selection, so a selected slice has
// a different outline. The caller gets a new path each time.
CGMutablePathRef MKPieSliceView::outline() const {
    double s = startAngle_, e = endAngle_;
    if (clockwise_) {
        // Mirrors the angles for a clockwise sweep in y-up space: 0 and 90 degrees become 360 and
        // 270. The correction adds a single turn, which is enough for input angles of up to two
        // full turns.
        s = 2 * M_PI - s;
        e = 2 * M_PI - e;
        if (s < 0) s += 2 * M_PI;
        if (e < 0) e += 2 * M_PI;
    }
    const CGRect b = bounds();
    const CGPoint c{std::round(b.size.width / 2) + 0.5, std::round(b.size.height / 2) + 0.5};
    const double d = padding_ + (isSelected() ? 10.0 : 0.0);
    // The slice is pushed outwards along its middle angle. When the clockwise sweep crosses zero,
    // the plain mean points the opposite way: inputs of 315 and 405 degrees become 45 and 315,
    // whose mean is 180, and the added half turn gives 360, the true middle.
    double m = (s + e) / 2;
    if (clockwise_ && s < e) m += M_PI;
    const CGPoint o{c.x + d * std::cos(m), c.y + d * std::sin(m)};
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, o.x, o.y);
    CGPathAddArc(path, nullptr, o.x, o.y, radius_, s, e, clockwise_);
    CGPathCloseSubpath(path);
    // The inner wedge is a second subpath from the same tip. Under the even-odd rule a point
    // inside both wedges counts as outside, which cuts the hole of a ring; an inner radius of 0
    // leaves a full wedge.
    CGPathMoveToPoint(path, nullptr, o.x, o.y);
    CGPathAddArc(path, nullptr, o.x, o.y, innerRadius_, s, e, clockwise_);
    CGPathCloseSubpath(path);
    return path;
}

// Fills the outline, then strokes its border inside a clip. The context is not flipped here,
// unlike for bars and points.
void MKPieSliceView::drawRect(CGRect) {
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGContextSetShouldAntialias(ctx, true);
    CGMutablePathRef path = outline();
    CGContextSaveGState(ctx);
    CGContextSetFillColorWithColor(ctx, cg(color().get()));
    // The shadow has to be set before the fill that casts it; restoring the state at the end
    // removes it.
    if (bevel_) CGContextSetShadowWithColor(ctx, CGSize{-2, 2}, 10, CGColorMakeRGB(0, 0, 0, 1));
    CGContextBeginPath(ctx);
    CGContextAddPath(ctx, path);
    CGContextEOFillPath(ctx);
    CGContextSetStrokeColorWithColor(ctx, cg(borderColor().get()));
    CGContextSetLineWidth(ctx, borderWidth());
    // Only the half of the border inside the ring segment shows.
    CGContextBeginPath(ctx);
    CGContextAddPath(ctx, path);
    CGContextEOClip(ctx);
    CGContextBeginPath(ctx);
    // The clip consumed the path, so it is added once more for the stroke.
    CGContextAddPath(ctx, path);
    // Kept for hitTest_withEvent, so that touches are tested against the slice as it was last
    // drawn, including its shift when selected.
    slicePath_ = CGPathCreateCopy(path);
    if (borderWidth() > 0) CGContextStrokePath(ctx);
    CGContextRestoreGState(ctx);
}

// Replaces the rectangular hit area with the slice's path. Returning null for a point outside it
// leaves the touch to other views that share the same rectangle.
Ref<UIView> MKPieSliceView::hitTest_withEvent(CGPoint point, UIEvent *) {
    if (isHidden() || !isUserInteractionEnabled() || alpha() < 0.01) return nullptr;
    // The outline of the last drawing, or of the current angles before one.
    CGPathRef path = slicePath_ ? slicePath_ : CGPathRef(outline());
    if (CGPathContainsPoint(path, nullptr, point, false)) return Ref<UIView>(this);
    return nullptr;
}

// The bubble points at the touched spot, since the bounds of a slice reach well beyond its visible
// wedge. Without a recognizer the origin is used.
CGRect MKPieSliceView::presentingPopoverRectForGesture(UITapGestureRecognizer *recognizer) {
    const CGPoint p = recognizer ? recognizer->locationInView(this) : CGPoint{};
    return CGRect{p, {1, 1}};
}

std::string MKPieSliceView::popoverString() const {
    const double v = value() ? value()->doubleValue() : 0;
    return pavo::charts::slicePopoverText(value() ? &v : nullptr, totalValue_);
}

// ---------------------------------------------------------------- popover

void MKPopoverDetailViewController::registerClass(
    pavo::objc::ClassBuilder<MKPopoverDetailViewController> &b) {
    b.property("text", &MKPopoverDetailViewController::text, &MKPopoverDetailViewController::setText)
        .property("font", &MKPopoverDetailViewController::font, &MKPopoverDetailViewController::setFont);
}

Ref<NSObject> MKPopoverDetailViewController::init() {
    if (!UIViewController::init()) return nullptr;
    text_ = NSString::stringWithUTF8String("");
    font_ = UIFont::systemFontOfSize(10);
    preferredContentSize_ = CGSize{100, 50};
    return Ref<NSObject>(this);
}

void MKPopoverDetailViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    Ref<UIView> v = view();
    label_ = UILabel::alloc();
    label_->initWithFrame(v->bounds());
    label_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    label_->setNumberOfLines(0);
    label_->setTextAlignment(NSTextAlignmentCenter);
    // Text and font may have been set before the view was loaded, when there was no label to
    // receive them; here the stored ones are applied.
    label_->setFont(font_.get());
    label_->setText(text_.get());
    v->addSubview(label_.get());
}

void MKPopoverDetailViewController::setText(NSString *text) {
    text_ = text;
    if (label_) label_->setText(text);
}

void MKPopoverDetailViewController::setFont(UIFont *font) {
    font_ = font;
    if (label_) label_->setFont(font);
}

void MKPopoverController::registerClass(pavo::objc::ClassBuilder<MKPopoverController> &b) {
    b.method("dismissPopoverAnimated:", &MKPopoverController::dismissPopoverAnimated);
}

Ref<MKPopoverController> MKPopoverController::initWithContentViewController(UIViewController *content) {
    if (!NSObject::init()) return nullptr;
    content_ = content;
    return Ref<MKPopoverController>(this);
}

// Makes a new bubble with an empty frame; each presentation gives it its size and place. Clipping
// to bounds keeps the content inside the rounded corners.
void MKPopoverController::applyFlatTheme() {
    bubble_ = UIView::alloc()->initWithFrame(CGRect{});
    bubble_->setBackgroundColor(UIColor::colorWithWhite_alpha(0.15, 0.95).get());
    bubble_->layer()->setCornerRadius(6);
    bubble_->setClipsToBounds(YES);
}

// Places the bubble near the rectangle and covers the window, or the topmost superview when there
// is no window. Without a view or content nothing changes, not even a popover already on screen.
void MKPopoverController::presentPopoverFromRect_inView_permittedArrowDirections_animated(CGRect rect,
                                                                                          UIView *view,
                                                                                          NSUInteger, BOOL) {
    if (!view || !content_) return;
    UIView *top = view;
    while (top->superview())
        top = top->superview();
    if (UIWindow *w = view->window()) top = w;
    // Removes an earlier presentation without asking its delegate. Otherwise its shield would stay
    // on the window with no reference left to remove it by.
    dismissPopoverAnimated(NO);
    if (!bubble_) applyFlatTheme();
    Ref<MKPopoverShield> shield = MKPopoverShield::alloc();
    shield->initWithFrame(top->bounds());
    shield->controller = this;
    auto *detail = dynamic_cast<MKPopoverDetailViewController *>(content_.get());
    const CGSize size = detail ? detail->preferredContentSize() : CGSize{100, 50};
    // Above the rectangle when there is room, else below; inside the window.
    const CGRect at = view->convertRect_toView(rect, top);
    const CGRect area = top->bounds();
    double x = at.origin.x + at.size.width / 2 - size.width / 2;
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
    // not allow. A bubble 100 wide centred on x = 20 would start at -30 and is moved to 0; in an
    // area only 80 wide it also starts at 0.
    x = std::clamp(x, area.origin.x, std::max(area.origin.x, area.origin.x + area.size.width - size.width));
    double y = at.origin.y - size.height - 8;
    // With a height of 50, a rectangle at y = 100 puts the bubble at 42. One at y = 30 would give
    // -28, so the bubble goes 8 points below the rectangle, but no lower than the bottom edge
    // allows.
    if (y < area.origin.y) y = std::min(at.origin.y + at.size.height + 8, area.size.height - size.height);
    bubble_->setFrame(CGRect{{x, y}, size});
    // Asking for the view loads it, and viewDidLoad creates the label, so this has to come before
    // the label is coloured below.
    Ref<UIView> contentView = content_->view();
    contentView->setFrame(bubble_->bounds());
    contentView->setBackgroundColor(UIColor::clearColor().get());
    if (detail && detail->label()) detail->label()->setTextColor(UIColor::whiteColor().get());
    bubble_->addSubview(contentView.get());
    shield->addSubview(bubble_.get());
    top->addSubview(shield.get());
    shield_ = shield;
}

void MKPopoverController::dismissPopoverAnimated(BOOL) {
    if (!shield_) return;
    // The local reference keeps the shield alive until it has been removed. shield_ has to end up
    // empty, because isPopoverVisible and the test above read it. The bubble is only detached and
    // serves the next presentation.
    Ref<UIView> shield = std::move(shield_);
    if (bubble_) bubble_->removeFromSuperview();
    shield->removeFromSuperview();
}

CGRect MKPopoverController::popoverFrame() const {
    if (!shield_ || !bubble_) return CGRect{};
    // A null target view means window coordinates in UIKit.
    return bubble_->convertRect_toView(bubble_->bounds(), nullptr);
}

// A record delegate may refuse by returning NO, which leaves the popover open. If the delegate is
// gone or is not a record view, the popover closes without asking.
void MKPopoverController::tappedOutside() {
    Ref<MKPopoverController> keep(this);
    Ref<NSObject> d = delegate();
    if (auto *record = dynamic_cast<MKRecordView *>(d.get())) {
        if (!record->popoverControllerShouldDismissPopover(this)) return;
    }
    dismissPopoverAnimated(YES);
}
