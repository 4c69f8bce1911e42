#include "device/location/PAVOAugmentedRealityGlossyMarkerView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/DMObserver.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGradient.h"
#include "platform/graphics/CGPath.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/NSObject.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"

#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

PAVO_OBJC_REGISTER(PAVOAugmentedRealityGlossyMarkerView)

namespace glossy_marker {

constexpr double kPi = std::numbers::pi;
constexpr double kCornerRadius = 7;
constexpr double kArrowHalfWidth = 15, kArrowHeight = 15;
constexpr double kGlossUpperRadius = 6.5, kGlossLowerRadius = 14.0 / 3;

// White text whose black shadow lies one point above it; the label has no
// text shadow of its own, so its layer casts one from the glyphs, unblurred.
Ref<UILabel> makeLabel(CGFloat fontSize) {
    Ref<UILabel> label = UILabel::alloc();
    label->initWithFrame(CGRectZero);
    label->setFont(UIFont::boldSystemFontOfSize(fontSize));
    label->setTextColor(UIColor::whiteColor());
    label->setBackgroundColor(UIColor::clearColor());
    CALayer *layer = label->layer();
    layer->setShadowColor(UIColor::blackColor()->CGColor());
    layer->setShadowOpacity(1);
    layer->setShadowOffset(CGSize{0, -1});
    layer->setShadowRadius(0);
    return label;
}

// An image view allocated for the runtime the view carries, as the bridge
// does for objects scripts make.
Ref<UIImageView> makeImageView(NSObject *owner) {
    SEL runtimeSelector("runtime");
    Ref<NSObject> runtime = owner->respondsToSelector(runtimeSelector)
                                ? pavo::objc::send<Ref<NSObject>>(owner, runtimeSelector)
                                : nullptr;
    Ref<NSObject> made = NSObject_PAVORuntime::allocWithRuntime(UIImageView::class_(), runtime.get());
    Ref<UIImageView> view(dynamic_cast<UIImageView *>(made.get()));
    if (!view) view = UIImageView::alloc();
    view->init();
    return view;
}

// The bubble: a rectangle with corners of radius 7 from (0, 0.5) to
// (W - 1, b), b = 0.5 + (H - arrow - 1), with the arrow's tip 15 below the
// middle of its lower edge.
CGPathRef bubblePath(double W, double H, double arrowHeight) {
    const double r = kCornerRadius, b = 0.5 + (H - arrowHeight - 1), right = W - 1;
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 0, 7.5);
    CGPathAddLineToPoint(path, nullptr, 0, b - r);
    CGPathAddArc(path, nullptr, r, b - r, r, kPi, kPi / 2, true);
    CGPathAddLineToPoint(path, nullptr, W / 2 - kArrowHalfWidth, b);
    CGPathAddLineToPoint(path, nullptr, W / 2, b + kArrowHeight);
    CGPathAddLineToPoint(path, nullptr, W / 2 + kArrowHalfWidth, b);
    CGPathAddLineToPoint(path, nullptr, right - r, b);
    CGPathAddArc(path, nullptr, W - 8, b - r, r, kPi / 2, 0, true);
    CGPathAddLineToPoint(path, nullptr, right, 7.5);
    CGPathAddArc(path, nullptr, W - 8, 7.5, r, 0, -kPi / 2, true);
    CGPathAddLineToPoint(path, nullptr, r, 0.5);
    CGPathAddArc(path, nullptr, r, 7.5, r, -kPi / 2, kPi, true);
    CGPathCloseSubpath(path);
    return path;
}

// A rectangle with rounded corners, the upper two of one radius and the
// lower two of another, starting on the left edge below the upper corner.
void addGlossShape(const CGMutablePathRef &path, CGRect rect, double upper, double lower) {
    const double l = rect.origin.x, t = rect.origin.y, w = rect.size.width, h = rect.size.height;
    CGPathMoveToPoint(path, nullptr, l, t + upper);
    CGPathAddLineToPoint(path, nullptr, l, t + h - lower);
    CGPathAddArc(path, nullptr, l + lower, t + h - lower, lower, kPi, kPi / 2, true);
    CGPathAddLineToPoint(path, nullptr, l + w - lower, t + h);
    CGPathAddArc(path, nullptr, l + w - lower, t + h - lower, lower, kPi / 2, 0, true);
    CGPathAddLineToPoint(path, nullptr, l + w, t + upper);
    CGPathAddArc(path, nullptr, l + w - upper, t + upper, upper, 0, -kPi / 2, true);
    CGPathAddLineToPoint(path, nullptr, l + upper, t);
    CGPathAddArc(path, nullptr, l + upper, t + upper, upper, -kPi / 2, kPi, true);
    CGPathCloseSubpath(path);
}

CGGradientRef whiteGradient(std::initializer_list<std::pair<CGFloat, CGFloat>> stops) { // location, alpha
    std::vector<CGFloat> components, locations;
    for (auto [location, alpha] : stops) {
        components.insert(components.end(), {1, 1, 1, alpha});
        locations.push_back(location);
    }
    return CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components.data(),
                                               locations.data(), locations.size());
}

} // namespace glossy_marker

void PAVOAugmentedRealityGlossyMarkerView::registerClass(
    pavo::objc::ClassBuilder<PAVOAugmentedRealityGlossyMarkerView> &b) {
    using V = PAVOAugmentedRealityGlossyMarkerView;
    b.property("imageView", &V::imageView, &V::setImageView, "&,N")
        .property("title", &V::title, &V::setTitle, "&,N")
        .property("address", &V::address, &V::setAddress, "&,N")
        .property("distance", &V::distance, &V::setDistance, "&,N")
        .property("isSelected", &V::isSelected, &V::setIsSelected, "N")
        .readonlyProperty("padding", &V::padding, "N")
        .readonlyProperty("bubbleArrowHeight", &V::bubbleArrowHeight, "N")
        .exposed("",
                 {"imageView", "title", "address", "distance", "isSelected", "padding", "bubbleArrowHeight"});
}

Ref<UIView> PAVOAugmentedRealityGlossyMarkerView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    padding_ = 10;
    bubbleArrowHeight_ = 15;
    setOpaque(NO);
    setBackgroundColor(UIColor::clearColor());
    title_ = glossy_marker::makeLabel(20);
    address_ = glossy_marker::makeLabel(14);
    distance_ = glossy_marker::makeLabel(12);
    imageView_ = glossy_marker::makeImageView(this);
    addSubview(title_.get());
    addSubview(address_.get());
    addSubview(distance_.get());
    addSubview(imageView_.get());
    // The view owns the observation; the block holds it weakly so that the
    // two do not keep each other.
    Weak<PAVOAugmentedRealityGlossyMarkerView> weak(this);
    DMObserver::onKeypathChange_options_from_do(
        this, "image"_ns.get(), NSKeyValueObservingOptions(0), imageView_.get(),
        [weak](DMObservationItem *, NSDictionary *) {
            if (Ref<PAVOAugmentedRealityGlossyMarkerView> self = weak.lock()) self->layoutSubviews();
        });
    layoutSubviews();
    return Ref<UIView>(this);
}

void PAVOAugmentedRealityGlossyMarkerView::layoutSubviews() {
    // The base layout is left out on purpose: the four frames are all there is.
    // The size is the bounds', as the augmented-reality view turns and shrinks
    // its marker views with a 3D transform and the frame is then the projected box.
    const CGSize size = bounds().size;
    const double W = size.width, H = size.height, p = padding_;
    const double content = H - bubbleArrowHeight_ - 2 * p;
    if (imageView_)
        imageView_->setFrame(imageView_->image() ? CGRect{{p, p}, {content, content}} : CGRectZero);
    const double x = (imageView_ ? CGRectGetMaxX(imageView_->frame()) : 0) + p;
    const double w = W - p - x;
    if (title_) title_->setFrame(CGRect{{x, p}, {w, content * 0.4}});
    const double addressTop = title_ ? CGRectGetMaxY(title_->frame()) : p + content * 0.4;
    if (address_) address_->setFrame(CGRect{{x, addressTop}, {w, content * 0.3}});
    const double distanceTop = address_ ? CGRectGetMaxY(address_->frame()) : addressTop + content * 0.3;
    if (distance_) distance_->setFrame(CGRect{{x, distanceTop}, {w, content * 0.3}});
}

void PAVOAugmentedRealityGlossyMarkerView::drawRect(CGRect) {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    const CGSize size = bounds().size;
    const double W = size.width, H = size.height, a = bubbleArrowHeight_;
    const CGColorComponents bubbleColor = UIColor::colorWithWhite_alpha(0, 0.6)->CGColor();

    const CGPathRef bubble = glossy_marker::bubblePath(W, H, a);
    CGContextSaveGState(c);
    CGContextSetShadowWithColor(c, CGSize{0, 2}, 6, UIColor::colorWithWhite_alpha(0, 0.5)->CGColor());
    CGContextSetFillColorWithColor(c, bubbleColor);
    CGContextAddPath(c, bubble);
    CGContextFillPath(c);
    CGContextRestoreGState(c);

    CGContextSetStrokeColorWithColor(c, bubbleColor);
    CGContextSetLineWidth(c, 1);
    CGContextSetLineCap(c, kCGLineCapSquare);
    CGContextAddPath(c, bubble);
    CGContextStrokePath(c);

    const CGRect gloss{{0.5, 1.0}, {W - 2, (H - a - 2) / 2}};
    CGMutablePathRef glossPath = CGPathCreateMutable();
    glossy_marker::addGlossShape(glossPath, gloss, glossy_marker::kGlossUpperRadius,
                                 glossy_marker::kGlossLowerRadius);
    const CGPoint top = gloss.origin, bottom{gloss.origin.x, gloss.origin.y + gloss.size.height};
    CGContextSaveGState(c);
    CGContextAddPath(c, glossPath);
    CGContextClip(c);
    CGContextDrawLinearGradient(c, glossy_marker::whiteGradient({{0, 0.3}, {1, 0.1}}), top, bottom, 0);
    // The band 1 point wide inside the gloss's edge: what a 2-point stroke of
    // the outline leaves inside it, i.e. the gloss less the same shape drawn
    // 1 point in (its corners keep their centres, so their radii shrink by 1).
    CGMutablePathRef band = CGPathCreateMutable();
    glossy_marker::addGlossShape(band, gloss, glossy_marker::kGlossUpperRadius,
                                 glossy_marker::kGlossLowerRadius);
    glossy_marker::addGlossShape(band, CGRectInset(gloss, 1, 1), glossy_marker::kGlossUpperRadius - 1,
                                 glossy_marker::kGlossLowerRadius - 1);
    CGContextAddPath(c, band);
    CGContextEOClip(c);
    CGContextDrawLinearGradient(c, glossy_marker::whiteGradient({{0, 0.3}, {0.1, 0.1}, {1.0, 0.0}}), top,
                                bottom, 0);
    CGContextRestoreGState(c);
    // UIView's own drawing draws nothing; calling it would mark the class as
    // one without content.
}
