/*
 * Draws what a map shows for an annotation: a plain base view, a pin with a coloured head, and a
 * callout bubble with a pointer. Each initialiser fixes the view's size first, and the drawing
 * code then lays its shapes out from that size or from the same constants. The views are
 * non-opaque, so whatever lies behind shows around the shapes, and they take no touches
 * themselves. Changing the selection or the tint asks for a redraw, since the pin's drawing reads
 * both.
 */
#include "platform/mapkit/MKAnnotationView.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(MKAnnotationView)
PAVO_OBJC_REGISTER(MKPinAnnotationView)
PAVO_OBJC_REGISTER(MKCalloutView)

void MKAnnotationView::registerClass(pavo::objc::ClassBuilder<MKAnnotationView> &b) {
    b.method("initWithAnnotation:reuseIdentifier:", &MKAnnotationView::initWithAnnotation_reuseIdentifier)
        .property("annotation", &MKAnnotationView::annotation, &MKAnnotationView::setAnnotation, "&,N")
        .readonlyProperty("reuseIdentifier", &MKAnnotationView::reuseIdentifier, "N")
        .property("selected", &MKAnnotationView::isSelected, &MKAnnotationView::setSelected, "N,GisSelected")
        .property("canShowCallout", &MKAnnotationView::canShowCallout, &MKAnnotationView::setCanShowCallout,
                  "N")
        .property("centerOffset", &MKAnnotationView::centerOffset, &MKAnnotationView::setCenterOffset, "N");
}

Ref<MKAnnotationView> MKAnnotationView::initWithAnnotation_reuseIdentifier(NSObject *annotation,
                                                                           NSString *identifier) {
    // The 20 by 20 frame is a starting size; the pin subclass replaces it once this initialiser
    // has succeeded.
    if (!initWithFrame(CGRect{{0, 0}, {20, 20}})) return nullptr;
    annotation_ = annotation;
    reuseIdentifier_ = identifier;
    setOpaque(NO);
    setUserInteractionEnabled(NO);
    return Ref<MKAnnotationView>(this);
}

// Redraws even when the value is unchanged; the pin's highlight depends on it.
void MKAnnotationView::setSelected(BOOL selected) {
    selected_ = selected;
    setNeedsDisplay();
}

// The point inside the view, in its own coordinates, that belongs on the annotation's coordinate.
// The offset moves the view, so it is subtracted here: a 20 by 20 view with offset (0, -10) gives
// (10, 20), the middle of its bottom edge.
CGPoint MKAnnotationView::anchorPoint() const {
    CGSize s = bounds().size;
    return CGPoint{s.width / 2 - centerOffset_.x, s.height / 2 - centerOffset_.y};
}

// ---- pin ----

void MKPinAnnotationView::registerClass(pavo::objc::ClassBuilder<MKPinAnnotationView> &b) {
    b.property("pinTintColor", &MKPinAnnotationView::pinTintColor, &MKPinAnnotationView::setPinTintColor,
               "&,N");
}

Ref<MKAnnotationView> MKPinAnnotationView::initWithAnnotation_reuseIdentifier(NSObject *annotation,
                                                                              NSString *identifier) {
    if (!MKAnnotationView::initWithAnnotation_reuseIdentifier(annotation, identifier)) return nullptr;
    // Must follow the base initialiser, which sets its own frame. `drawRect` uses the same
    // constants rather than the bounds, so a different frame would not scale the pin.
    setFrame(CGRect{{0, 0}, {kWidth, kHeight}});
    setCanShowCallout(YES);
    pinTintColor_ = UIColor::redColor();
    return Ref<MKAnnotationView>(this);
}

void MKPinAnnotationView::setPinTintColor(UIColor *color) {
    // Nil falls back to red, so `drawRect` can use the colour without a check.
    pinTintColor_ = color ? Ref<UIColor>(color) : UIColor::redColor();
    setNeedsDisplay();
}

void MKPinAnnotationView::drawRect(CGRect) {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    // The extra 1 keeps the top of the head one unit below the view's edge.
    const double cx = kWidth / 2, headY = kHeadRadius + 1;
    CGContextSetRGBStrokeColor(c, 0.25, 0.25, 0.25, 1);
    CGContextSetLineWidth(c, 2);
    // The stem runs from the head's centre to the bottom edge and is drawn first, so the head then
    // covers its upper part.
    CGContextMoveToPoint(c, cx, headY);
    CGContextAddLineToPoint(c, cx, kHeight);
    CGContextStrokePath(c);
    pinTintColor_->setFill();
    CGContextAddEllipseInRect(
        c, CGRect{{cx - kHeadRadius, headY - kHeadRadius}, {2 * kHeadRadius, 2 * kHeadRadius}});
    CGContextFillPath(c);
    // A highlight on the head, brighter while selected.
    CGContextSetRGBFillColor(c, 1, 1, 1, isSelected() ? 0.8 : 0.5);
    // A 4 by 4 dot centred 3 left of and 4 above the head's centre.
    CGContextAddEllipseInRect(c, CGRect{{cx - 5, headY - 6}, {4, 4}});
    CGContextFillPath(c);
}

// ---- callout ----

void MKCalloutView::registerClass(pavo::objc::ClassBuilder<MKCalloutView> &b) {
    b.readonlyProperty("title", &MKCalloutView::title, "N")
        .readonlyProperty("subtitle", &MKCalloutView::subtitle, "N");
}

// Values and keys are paired by position, so both arrays must keep the same order. Measuring and
// drawing both use this dictionary, which keeps the bubble's size in step with its text.
Ref<NSDictionary> MKCalloutView::titleAttributes() const {
    return NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({UIFont::boldSystemFontOfSize(15).get(), UIColor::blackColor().get()}),
        NSArray::arrayWithObjects({NSFontAttributeName, NSForegroundColorAttributeName}));
}

Ref<NSDictionary> MKCalloutView::subtitleAttributes() const {
    return NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({UIFont::systemFontOfSize(12).get(), UIColor::darkGrayColor().get()}),
        NSArray::arrayWithObjects({NSFontAttributeName, NSForegroundColorAttributeName}));
}

Ref<MKCalloutView> MKCalloutView::initWithTitle_subtitle(NSString *title, NSString *subtitle) {
    title_ = title;
    // An empty subtitle is stored as nil, so it adds no height and is not drawn.
    subtitle_ = subtitle && subtitle->length() ? Ref<NSString>(subtitle) : nullptr;
    CGSize t = title_ ? NSString_UIKit::sizeWithAttributes(title_, titleAttributes()) : CGSize{0, 0};
    CGSize s = subtitle_ ? NSString_UIKit::sizeWithAttributes(subtitle_, subtitleAttributes()) : CGSize{0, 0};
    // The wider text sets the width, with a floor of 40: texts 30.2 and 22 wide give 40 plus
    // padding, while 90.3 gives 91 plus padding. Rounding up keeps fractional text sizes from
    // being cut off.
    double width = std::ceil(std::max({t.width, s.width, 40.0})) + 2 * kPadding;
    // Includes `kPointer` below the bubble, which `drawRect` takes off again to find the bubble's
    // height.
    double height = std::ceil(t.height + s.height) + 2 * kPadding + kPointer;
    if (!initWithFrame(CGRect{{0, 0}, {width, height}})) return nullptr;
    setOpaque(NO);
    setUserInteractionEnabled(NO);
    return Ref<MKCalloutView>(this);
}

void MKCalloutView::drawRect(CGRect) {
    CGSize size = bounds().size;
    const double bubble = size.height - kPointer;
    // The half-unit inset keeps the one-unit outline, centred on the path, wholly inside the view.
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRoundedRect_cornerRadius(
        CGRect{{0.5, 0.5}, {size.width - 1, bubble - 1}}, 6);
    UIColor::whiteColor()->setFill();
    path->fill();
    UIColor::lightGrayColor()->setStroke();
    path->setLineWidth(1);
    path->stroke();
    Ref<UIBezierPath> pointer = UIBezierPath::bezierPath();
    // Starts one unit above the bubble's lower edge and is filled after the outline is stroked, so
    // the white covers the grey line where the two shapes join.
    pointer->moveToPoint({size.width / 2 - kPointer, bubble - 1});
    pointer->addLineToPoint({size.width / 2, size.height});
    pointer->addLineToPoint({size.width / 2 + kPointer, bubble - 1});
    pointer->closePath();
    UIColor::whiteColor()->setFill();
    pointer->fill();
    double y = kPadding;
    if (title_) {
        NSString_UIKit::drawAtPoint_withAttributes(title_, {kPadding, y}, titleAttributes());
        // Moves down by the height measured for the title in the initialiser; without a title the
        // subtitle starts at the top padding.
        y += NSString_UIKit::sizeWithAttributes(title_, titleAttributes()).height;
    }
    if (subtitle_) NSString_UIKit::drawAtPoint_withAttributes(subtitle_, {kPadding, y}, subtitleAttributes());
}
