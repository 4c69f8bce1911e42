// A slider: a thin rounded track, the part left of the thumb in the minimum
// track tint (the tint colour while unset), the rest in the maximum track
// tint (a light grey), and a round white thumb at the value's place. A touch
// going down on the thumb drags it; the value follows the finger's
// horizontal movement, within the minimum and maximum, and each change sends
// value changed (continuous, the default), else one at lift-off when it
// changed. Setting the value from code sends nothing.
#pragma once

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIControlStateImages.h"
#include "platform/uikit/UIImage.h"

#include <map>

class UISlider : public UIControl {
    PAVO_OBJC_CLASS(UISlider, UIControl)
  public:
    UISlider() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISlider> &b);

    static constexpr CGFloat kThumb = 28;  // the thumb's diameter
    static constexpr CGFloat kTrack = 4;   // the track's thickness
    static constexpr CGFloat kHeight = 31; // the platform's height
    static constexpr CGFloat kGrab = 10;   // the thumb takes touches this far around it

    // Clamped to [minimumValue, maximumValue]; a NaN is ignored.
    float value() const { return value_; }
    void setValue(float value);
    void setValue_animated(float value, BOOL animated) { (void)animated, setValue(value); }
    // A minimum above the maximum raises the maximum with it, and the other
    // way round; the value is clamped again.
    float minimumValue() const { return minimum_; }
    void setMinimumValue(float value);
    float maximumValue() const { return maximum_; }
    void setMaximumValue(float value);
    BOOL isContinuous() const { return continuous_; }
    void setContinuous(BOOL continuous) { continuous_ = continuous; }

    Ref<UIColor> minimumTrackTintColor() const { return minimumTint_; }
    void setMinimumTrackTintColor(UIColor *color);
    Ref<UIColor> maximumTrackTintColor() const { return maximumTint_; }
    void setMaximumTrackTintColor(UIColor *color);
    Ref<UIColor> thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(UIColor *color);
    Ref<UIImage> minimumValueImage() const { return minimumImage_; }
    void setMinimumValueImage(UIImage *image);
    Ref<UIImage> maximumValueImage() const { return maximumImage_; }
    void setMaximumValueImage(UIImage *image);

    // Per state; a state without an image takes the normal state's.
    void setMinimumTrackImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> minimumTrackImageForState(NSUInteger state) const;
    void setMaximumTrackImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> maximumTrackImageForState(NSUInteger state) const;
    void setThumbImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> thumbImageForState(NSUInteger state) const;

    // Where the track and the thumb are drawn in the bounds.
    CGRect trackRectForBounds(CGRect bounds) const;
    CGRect thumbRectForBounds_trackRect_value(CGRect bounds, CGRect track, float value) const;

    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) override;
    void tintColorDidChange() override;
    BOOL beginTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) override;
    BOOL continueTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) override;
    void endTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) override;

  private:
    void setImage(UIControlStateImages &images, UIImage *image, NSUInteger state);

    float value_ = 0, minimum_ = 0, maximum_ = 1;
    BOOL continuous_ = YES;
    Ref<UIColor> minimumTint_, maximumTint_, thumbTint_;
    Ref<UIImage> minimumImage_, maximumImage_;
    UIControlStateImages minimumTrack_, maximumTrack_, thumbImages_;
    CGFloat grabOffset_ = 0; // finger x minus thumb centre at touch-down
    float valueAtDown_ = 0;
};
