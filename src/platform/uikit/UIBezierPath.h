// The platform's Bezier path: a CGPath with the line settings to stroke it
// and the fill rule to fill it, drawn into the current UIGraphics context
// with that context's fill and stroke colours (UIColor setFill / setStroke).
//
// Coordinates are UIKit's (y down): the shapes run clockwise on screen, and
// an arc's `clockwise` is clockwise as seen on screen, so clockwise arcs run
// from the start angle towards larger angles.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGPath.h"
#include "platform/objc/NSObject.h"

#include <vector>

// Corners in UIKit's top-left space.
enum UIRectCorner : NSUInteger {
    UIRectCornerTopLeft = 1,
    UIRectCornerTopRight = 2,
    UIRectCornerBottomLeft = 4,
    UIRectCornerBottomRight = 8,
    UIRectCornerAllCorners = ~NSUInteger(0),
};

class UIBezierPath : public NSObject {
    PAVO_OBJC_CLASS(UIBezierPath, NSObject)
  public:
    UIBezierPath();
    static void registerClass(pavo::objc::ClassBuilder<UIBezierPath> &b);

    static Ref<UIBezierPath> bezierPath();
    // Move to the origin, lines clockwise on screen, closed.
    static Ref<UIBezierPath> bezierPathWithRect(CGRect rect);
    // Four cubic curves from the right middle point, clockwise on screen.
    static Ref<UIBezierPath> bezierPathWithOvalInRect(CGRect rect);
    // Radii are limited to half the shorter side (half each side for the
    // corner radii); a radius not above 0 gives square corners.
    static Ref<UIBezierPath> bezierPathWithRoundedRect_cornerRadius(CGRect rect, CGFloat cornerRadius);
    static Ref<UIBezierPath> bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(CGRect rect,
                                                                                     UIRectCorner corners,
                                                                                     CGSize cornerRadii);
    static Ref<UIBezierPath> bezierPathWithArcCenter_radius_startAngle_endAngle_clockwise(
        CGPoint center, CGFloat radius, CGFloat startAngle, CGFloat endAngle, BOOL clockwise);
    // A copy of the path; an empty path for null.
    static Ref<UIBezierPath> bezierPathWithCGPath(const CGPathRef &path);

    void moveToPoint(CGPoint point);
    void addLineToPoint(CGPoint point);
    void addQuadCurveToPoint_controlPoint(CGPoint endPoint, CGPoint controlPoint);
    void addCurveToPoint_controlPoint1_controlPoint2(CGPoint endPoint, CGPoint controlPoint1,
                                                     CGPoint controlPoint2);
    // With a current point, a line joins it to the arc's start.
    void addArcWithCenter_radius_startAngle_endAngle_clockwise(CGPoint center, CGFloat radius,
                                                               CGFloat startAngle, CGFloat endAngle,
                                                               BOOL clockwise);
    void closePath();
    void removeAllPoints();
    void appendPath(const UIBezierPath *path);
    void applyTransform(CGAffineTransform transform);

    // The path itself (shared, read-only); setting copies.
    CGPathRef CGPath() const { return path_; }
    void setCGPath(const CGPathRef &path);
    // Every point, control points included; CGRectZero when empty.
    CGRect bounds() const;
    CGPoint currentPoint() const;
    BOOL isEmpty() const;
    // By the path's fill rule.
    BOOL containsPoint(CGPoint point) const;

    CGFloat lineWidth() const { return lineWidth_; }
    void setLineWidth(CGFloat width) { lineWidth_ = width; }
    CGLineCap lineCapStyle() const { return lineCap_; }
    void setLineCapStyle(CGLineCap cap) { lineCap_ = cap; }
    CGLineJoin lineJoinStyle() const { return lineJoin_; }
    void setLineJoinStyle(CGLineJoin join) { lineJoin_ = join; }
    CGFloat miterLimit() const { return miterLimit_; }
    void setMiterLimit(CGFloat limit) { miterLimit_ = limit; }
    CGFloat flatness() const { return flatness_; }
    void setFlatness(CGFloat flatness) { flatness_ = flatness; }
    BOOL usesEvenOddFillRule() const { return evenOdd_; }
    void setUsesEvenOddFillRule(BOOL evenOdd) { evenOdd_ = evenOdd; }
    // Dash lengths in points, starting `phase` points into the pattern; a
    // count of 0 (or null lengths) strokes solid lines. Lengths that are
    // negative or not numbers, or that sum to 0, also give solid lines.
    void setLineDash_count_phase(const CGFloat *pattern, NSInteger count, CGFloat phase);
    // Writes up to the dash's count of lengths and the phase (either may be null).
    void getLineDash_count_phase(CGFloat *pattern, NSInteger *count, CGFloat *phase) const;

    // Into the current UIGraphics context, its state left as it was; nothing
    // without one.
    void fill() const;
    void stroke() const;
    void fillWithBlendMode_alpha(CGBlendMode blendMode, CGFloat alpha) const;
    void strokeWithBlendMode_alpha(CGBlendMode blendMode, CGFloat alpha) const;
    // Intersects the current context's clip with the path (by its fill rule).
    void addClip() const;

    // C++: the same into a given context.
    void fillInContext(const CGContextRef &context, CGBlendMode blendMode, CGFloat alpha) const;
    void strokeInContext(const CGContextRef &context, CGBlendMode blendMode, CGFloat alpha) const;

    Ref<NSObject> copy() const override;

  private:
    // The path is shared with CGPath() answers; edits copy it first when it
    // is shared.
    const CGMutablePathRef &mutablePath();

    CGMutablePathRef path_;
    CGFloat lineWidth_ = 1;
    CGLineCap lineCap_ = kCGLineCapButt;
    CGLineJoin lineJoin_ = kCGLineJoinMiter;
    CGFloat miterLimit_ = 10;
    CGFloat flatness_ = 0.6;
    BOOL evenOdd_ = NO;
    std::vector<CGFloat> dash_; // empty: solid
    CGFloat dashPhase_ = 0;
};
