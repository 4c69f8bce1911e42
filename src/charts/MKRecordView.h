// Record views: one small view per value on screen, made, framed and removed
// by the chart views only. The base carries the value, colour, border, corner
// radius and decoration style the chart gives it, and answers a tap by
// selecting itself (darker, opaque, a border of at least 2 points) and
// showing its value in the shared popover. The subclasses draw bars
// (`MKBarView`), points (`MKPointView`) and pie slices (`MKPieSliceView`).
//
// Coordinates: a chart view flips its layer, so record views sit in y-up
// content. Bars and points draw as if they flipped themselves back (origin
// top-left on screen, y down); pie slices keep the chart's y-up drawing.
//
// The value popover: `popoverControllerForRuntime:` keeps one controller per
// runtime address in a process-wide table owned by MKRecordView; record views
// carry no runtime, so one controller under the null address serves every
// chart for the life of the process.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

#include <string>

class MKPopoverController;

class MKRecordView : public UIView {
    PAVO_OBJC_CLASS(MKRecordView, UIView)
  public:
    MKRecordView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKRecordView> &b);

    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;

    Ref<UIColor> color() const { return color_; }
    virtual void setColor(UIColor *color);
    Ref<NSNumber> value() const { return value_; }
    void setValue(NSNumber *value) { value_ = value; }
    Ref<UIColor> borderColor() const { return borderColor_; }
    virtual void setBorderColor(UIColor *color);
    double borderWidth() const { return borderWidth_; }
    virtual void setBorderWidth(double width);
    virtual double cornerRadius() const { return cornerRadius_; }
    virtual void setCornerRadius(double radius);
    int32_t decorationStyle() const { return decorationStyle_; }
    void setDecorationStyle(int32_t style) { decorationStyle_ = style; }
    BOOL isSelected() const { return selected_; }
    void setSelected(BOOL selected);

    // The shared popover controller of a runtime (made on first request).
    static Ref<MKPopoverController> popoverControllerForRuntime(NSObject *runtime);
    virtual std::string popoverString() const;
    Ref<NSString> popoverStringObject() const;
    // Where the popover's arrow points, in the view's coordinates.
    virtual CGRect presentingPopoverRectForGesture(UITapGestureRecognizer *recognizer);
    void tapGestureRecognized(UITapGestureRecognizer *recognizer);
    // The popover asks before it dismisses itself: deselect, and yes.
    BOOL popoverControllerShouldDismissPopover(NSObject *controller);
    // A hidden record view keeps no backing store (a chart may hide many);
    // showing it again draws it.
    BOOL displayLayer(CALayer *layer) override;
    void setHidden(BOOL hidden) override;

  protected:
    // The value as the drawing reads it (single precision, nil as 0).
    float floatValue() const { return value_ ? value_->floatValue() : 0.0f; }
    // Bars and points: the plain, gradient and gloss decorations.
    void drawDecoration(CGContextRef ctx, CGRect rect, bool bar);

    double cornerRadius_ = 0;

  private:
    Ref<UIColor> color_, borderColor_;
    Ref<NSNumber> value_;
    double borderWidth_ = 0;
    int32_t decorationStyle_ = 0;
    BOOL selected_ = NO;
    Ref<UIColor> savedColor_, savedBorderColor_;
    double savedAlpha_ = 1, savedBorderWidth_ = 0;
};

class MKBarView : public MKRecordView {
    PAVO_OBJC_CLASS(MKBarView, MKRecordView)
  public:
    MKBarView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKBarView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    int32_t barPosition() const { return barPosition_; }
    void setBarPosition(int32_t position);
    void setCornerRadius(double radius) override;
    // The bounds with the corners of the bar position rounded (y down).
    Ref<UIBezierPath> maskPathByRoundingCorners() const;
    // Which corners a position rounds: 0 top, 1 none, 2 bottom, others all.
    static NSUInteger roundedCorners(int32_t position);
    void drawRect(CGRect rect) override;

  private:
    int32_t barPosition_ = 3;
};

class MKPointView : public MKRecordView {
    PAVO_OBJC_CLASS(MKPointView, MKRecordView)
  public:
    MKPointView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKPointView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    int32_t pointStyle() const { return pointStyle_; }
    void setPointStyle(int32_t style);
    uint64_t numberOfValues() const { return numberOfValues_; }
    void setNumberOfValues(uint64_t n) { numberOfValues_ = n; }
    Ref<NSArray> values() const { return values_; }
    void setValues(NSArray *values) { values_ = values; }
    BOOL borderColorWithDarkerColor() const { return borderColorWithDarkerColor_; }
    void setBorderColorWithDarkerColor(BOOL on) { borderColorWithDarkerColor_ = on; }

    void setColor(UIColor *color) override;
    void setBorderColor(UIColor *color) override;
    void setBorderWidth(double width) override;
    double cornerRadius() const override;
    void setCornerRadius(double) override {}
    void setFrame(CGRect frame) override;
    void drawRect(CGRect rect) override;
    std::string popoverString() const override;

  private:
    int32_t pointStyle_ = 1;
    uint64_t numberOfValues_ = 1;
    Ref<NSArray> values_;
    BOOL borderColorWithDarkerColor_ = NO;
};

class MKPieSliceView : public MKRecordView {
    PAVO_OBJC_CLASS(MKPieSliceView, MKRecordView)
  public:
    MKPieSliceView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKPieSliceView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    double startAngle() const { return startAngle_; }
    void setStartAngle(double a);
    double endAngle() const { return endAngle_; }
    void setEndAngle(double a);
    BOOL clockwise() const { return clockwise_; }
    void setClockwise(BOOL c);
    double radius() const { return radius_; }
    void setRadius(double r);
    double innerRadius() const { return innerRadius_; }
    void setInnerRadius(double r);
    double padding() const { return padding_; }
    void setPadding(double p);
    BOOL bevel() const { return bevel_; }
    void setBevel(BOOL b);
    double totalValue() const { return totalValue_; }
    void setTotalValue(double t) { totalValue_ = t; }
    CGPathRef slicePath() const { return slicePath_; }

    void setCornerRadius(double) override { cornerRadius_ = 0; }
    void drawRect(CGRect rect) override;
    Ref<UIView> hitTest_withEvent(CGPoint point, UIEvent *event) override;
    CGRect presentingPopoverRectForGesture(UITapGestureRecognizer *recognizer) override;
    std::string popoverString() const override;
    // The outline the drawing uses (outer wedge, then inner wedge), in the
    // slice's y-up drawing space.
    CGMutablePathRef outline() const;

  private:
    double startAngle_ = 0, endAngle_ = 0, radius_ = 0, innerRadius_ = 0, padding_ = 0, totalValue_ = 0;
    BOOL clockwise_ = YES, bevel_ = NO;
    CGPathRef slicePath_;
};

// The popover's content: one label.
class MKPopoverDetailViewController : public UIViewController {
    PAVO_OBJC_CLASS(MKPopoverDetailViewController, UIViewController)
  public:
    MKPopoverDetailViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKPopoverDetailViewController> &b);
    Ref<NSObject> init() override;
    void viewDidLoad() override;

    Ref<NSString> text() const { return text_; }
    void setText(NSString *text);
    Ref<UIFont> font() const { return font_; }
    void setFont(UIFont *font);
    CGSize preferredContentSize() const { return preferredContentSize_; }
    Ref<UILabel> label() const { return label_; }

  private:
    Ref<NSString> text_;
    Ref<UIFont> font_;
    Ref<UILabel> label_;
    CGSize preferredContentSize_{100, 50};
};

// A bubble that shows a content controller's view next to a rectangle of a
// view, over the rest of its window; a tap outside it asks the delegate
// (`popoverControllerShouldDismissPopover:`) before it goes away.
class MKPopoverController : public NSObject {
    PAVO_OBJC_CLASS(MKPopoverController, NSObject)
  public:
    MKPopoverController() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKPopoverController> &b);
    Ref<MKPopoverController> initWithContentViewController(UIViewController *content);

    Ref<UIViewController> contentViewController() const { return content_; }
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }
    // The flat look: a dark rounded box with light text.
    void applyFlatTheme();

    void presentPopoverFromRect_inView_permittedArrowDirections_animated(CGRect rect, UIView *view,
                                                                         NSUInteger directions,
                                                                         BOOL animated);
    void dismissPopoverAnimated(BOOL animated);
    BOOL isPopoverVisible() const { return shield_ != nullptr; }
    // The bubble while shown, in window coordinates.
    CGRect popoverFrame() const;
    // A tap outside the bubble.
    void tappedOutside();

  private:
    Ref<UIViewController> content_;
    Weak<NSObject> delegate_;
    Ref<UIView> shield_; // covers the window while shown; the bubble is its subview
    Ref<UIView> bubble_;
};
