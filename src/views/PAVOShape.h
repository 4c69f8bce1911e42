// Drawn shapes: project controls that draw themselves. `PAVOShape` holds what
// they share: a fill (a colour or a gradient, never both), a stroke (colour
// and thickness), the values the project or a script gave for them (colour
// text, palette colour or gradient IDs, colour and gradient objects), the
// square-keeping rule and the script's touch closures. Subclasses build their
// outline (`outlinePath`) or draw on their own; the base fills and strokes.
// Shapes are not opaque and take no touches until the project turns them on.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIView.h"
#include "views/PAVOGradient.h"

#include <mutex>

class PAVOShape : public UIView,
                  public PAVORuntimeInstanceProtocol,
                  public PAVOIntrospection,
                  public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOShape, UIView)
  public:
    PAVOShape() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOShape> &b);

    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;

    BOOL regularShape() const { return regularShape_; }
    void setRegularShape(BOOL regular);
    Ref<UIColor> fillColor() const { return fillColor_; }
    void setFillColor(UIColor *color);
    Ref<PAVOGradient> fillGradient() const { return fillGradient_; }
    void setFillGradient(PAVOGradient *gradient);
    Ref<UIColor> strokeColor() const { return strokeColor_; }
    void setStrokeColor(UIColor *color);
    double strokeThickness() const { return strokeThickness_; }
    void setStrokeThickness(double thickness);
    Ref<NSObject> fillObject() const { return fillObject_; }
    void setFillObject(NSObject *value);
    Ref<NSObject> strokeObject() const { return strokeObject_; }
    void setStrokeObject(NSObject *value);

    // With `regularShape`, width and height both become the smaller one.
    void setFrame(CGRect frame) override;
    void drawRect(CGRect rect) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  protected:
    // The outline in bounds coordinates, or nil for nothing to fill or stroke.
    virtual Ref<UIBezierPath> outlinePath() { return nullptr; }
    // The outline's stroke; the default strokes it at the thickness.
    virtual void strokeOutline(UIBezierPath *path);
    // A default-properties dictionary holding the frame key (0, 0, 100, 100).
    static Ref<NSMutableDictionary> shapeDefaults();

  private:
    BOOL regularShape_ = NO;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<UIColor> fillColor_;
    Ref<PAVOGradient> fillGradient_;
    Ref<UIColor> strokeColor_;
    double strokeThickness_ = 0;
    Ref<NSObject> fillObject_;
    Ref<NSObject> strokeObject_;
};

// An ellipse inset by half the stroke.
class PAVOOval : public PAVOShape {
    PAVO_OBJC_CLASS(PAVOOval, PAVOShape)
  public:
    PAVOOval() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOOval> &b);
    static Ref<NSMutableDictionary> defaultProperties();

  protected:
    Ref<UIBezierPath> outlinePath() override;
};

// A rectangle with rounded corners (`cornerMask`: 1 top-left, 2 top-right, 4
// bottom-left, 8 bottom-right) and a border on the sides of `borderStyle`
// (1 top, 2 bottom, 4 left, 8 right): all four along the rounded outline,
// fewer as straight lines that ignore the radius.
class PAVORectangle : public PAVOShape {
    PAVO_OBJC_CLASS(PAVORectangle, PAVOShape)
  public:
    PAVORectangle() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORectangle> &b);
    static Ref<NSMutableDictionary> defaultProperties();

    double radius() const { return radius_; }
    void setRadius(double radius);
    NSUInteger cornerMask() const { return cornerMask_; }
    void setCornerMask(NSUInteger mask);
    NSUInteger borderStyle() const { return borderStyle_; }
    void setBorderStyle(NSUInteger style);
    // The straight border lines for a `borderStyle` other than 0 and 15.
    Ref<UIBezierPath> sidesPath() const;

  protected:
    Ref<UIBezierPath> outlinePath() override;
    void strokeOutline(UIBezierPath *path) override;

  private:
    double radius_ = 0;
    NSUInteger cornerMask_ = 0;
    NSUInteger borderStyle_ = 0;
};

// A regular polygon of `sides` vertices, or a star whose inner vertices lie at
// `internalRadius` of the outer radius, filling the bounds with vertex 0 at
// the top centre. Its stroke is a band of the thickness inside the outline.
class PAVOPolygon : public PAVOShape {
    PAVO_OBJC_CLASS(PAVOPolygon, PAVOShape)
  public:
    PAVOPolygon() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPolygon> &b);
    static Ref<NSMutableDictionary> defaultProperties();

    BOOL isStar() const { return isStar_; }
    void setIsStar(BOOL star);
    NSUInteger sides() const { return sides_; }
    void setSides(NSUInteger sides);
    double internalRadius() const { return internalRadius_; }
    void setInternalRadius(double radius);
    // Vertex i of the outline (outer) or of the star's inner ring, in bounds coordinates.
    CGPoint outerVertex(NSUInteger i) const;
    CGPoint innerVertex(NSUInteger i) const;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  protected:
    Ref<UIBezierPath> outlinePath() override;
    void strokeOutline(UIBezierPath *path) override;

  private:
    BOOL isStar_ = NO;
    NSUInteger sides_ = 0;
    double internalRadius_ = 0;
};

// A separator: two parallel one-point lines one point apart across the
// middle of the view, horizontal or vertical, in two colours.
class PAVOLine : public PAVOShape {
    PAVO_OBJC_CLASS(PAVOLine, PAVOShape)
  public:
    PAVOLine() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOLine> &b);
    static Ref<NSMutableDictionary> defaultProperties();

    BOOL isHorizontal() const { return isHorizontal_; }
    void setIsHorizontal(BOOL horizontal);
    Ref<UIColor> lineColor() const { return lineColor_; }
    void setLineColor(UIColor *color);
    Ref<UIColor> secondaryLineColor() const { return secondaryLineColor_; }
    void setSecondaryLineColor(UIColor *color);
    // The two lines' ends, first then second, in bounds coordinates.
    void linePoints(CGPoint ends[4]) const;

    void drawRect(CGRect rect) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    Ref<NSObject> lineColorValue_;
    Ref<NSObject> secondaryLineColorValue_;
    BOOL isHorizontal_ = NO;
    Ref<UIColor> lineColor_;
    Ref<UIColor> secondaryLineColor_;
};
