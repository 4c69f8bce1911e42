// The views a map places for its annotations. An annotation view is
// positioned by the map so that its anchor (the bottom centre for a pin,
// the middle otherwise, moved by `centerOffset`) lies on its annotation's
// coordinate. Annotation views take no touches themselves: the map finds the
// one under a tap and selects it. A selected view whose annotation has a
// title and that may show a callout gets a `MKCalloutView` above it, a
// sibling in the map so it is not clipped to the pin.
#pragma once

#include "platform/mapkit/MKAnnotation.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

class MKAnnotationView : public UIView {
    PAVO_OBJC_CLASS(MKAnnotationView, UIView)
  public:
    MKAnnotationView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKAnnotationView> &b);

    virtual Ref<MKAnnotationView> initWithAnnotation_reuseIdentifier(NSObject *annotation,
                                                                     NSString *identifier);

    // An object adopting MKAnnotation, held strongly as on the platform.
    Ref<NSObject> annotation() const { return annotation_; }
    void setAnnotation(NSObject *annotation) { annotation_ = annotation; }
    MKAnnotation *annotationProtocol() const { return dynamic_cast<MKAnnotation *>(annotation_.get()); }
    Ref<NSString> reuseIdentifier() const { return reuseIdentifier_; }
    BOOL isSelected() const { return selected_; }
    virtual void setSelected(BOOL selected);
    BOOL canShowCallout() const { return canShowCallout_; }
    void setCanShowCallout(BOOL can) { canShowCallout_ = can; }
    CGPoint centerOffset() const { return centerOffset_; }
    void setCenterOffset(CGPoint offset) { centerOffset_ = offset; }
    // Where the coordinate lies in the view's bounds.
    virtual CGPoint anchorPoint() const;

  private:
    Ref<NSObject> annotation_;
    Ref<NSString> reuseIdentifier_;
    BOOL selected_ = NO, canShowCallout_ = NO;
    CGPoint centerOffset_{0, 0};
};

// A pin: a round head in `pinTintColor` on a short dark needle whose point
// is on the coordinate.
class MKPinAnnotationView : public MKAnnotationView {
    PAVO_OBJC_CLASS(MKPinAnnotationView, MKAnnotationView)
  public:
    MKPinAnnotationView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKPinAnnotationView> &b);
    static constexpr double kWidth = 24, kHeight = 36, kHeadRadius = 9;

    Ref<MKAnnotationView> initWithAnnotation_reuseIdentifier(NSObject *annotation,
                                                             NSString *identifier) override;
    Ref<UIColor> pinTintColor() const { return pinTintColor_; }
    void setPinTintColor(UIColor *color);
    CGPoint anchorPoint() const override { return CGPoint{kWidth / 2, kHeight}; }
    void drawRect(CGRect rect) override;

  private:
    Ref<UIColor> pinTintColor_;
};

// The bubble of a selected annotation: its title in bold and its subtitle
// below, on white with a pointer at the bottom centre.
class MKCalloutView : public UIView {
    PAVO_OBJC_CLASS(MKCalloutView, UIView)
  public:
    MKCalloutView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKCalloutView> &b);
    static constexpr double kPadding = 8, kPointer = 8;

    Ref<MKCalloutView> initWithTitle_subtitle(NSString *title, NSString *subtitle);
    Ref<NSString> title() const { return title_; }
    Ref<NSString> subtitle() const { return subtitle_; }
    void drawRect(CGRect rect) override;

  private:
    Ref<NSDictionary> titleAttributes() const;
    Ref<NSDictionary> subtitleAttributes() const;
    Ref<NSString> title_, subtitle_;
};
