// A stepper: two halves side by side, "−" on the left and "+" on the
// right, on a light rounded background with a divider between them. A touch
// going down on a half steps the value by `stepValue` (down or up) and sends
// value changed; at an end the half does nothing, unless `wraps` carries the
// value round to the other end. Setting the value from code sends nothing.
// The images per state replace the drawn background, glyphs and divider.
#pragma once

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIControlStateImages.h"
#include "platform/uikit/UIImage.h"

#include <map>
#include <utility>

class UIStepper : public UIControl {
    PAVO_OBJC_CLASS(UIStepper, UIControl)
  public:
    UIStepper() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIStepper> &b);

    static constexpr CGSize kSize{94, 32};

    // Clamped to [minimumValue, maximumValue]; a NaN is ignored.
    double value() const { return value_; }
    void setValue(double value);
    double minimumValue() const { return minimum_; }
    // A minimum at or above the maximum is refused (NSInvalidArgumentException), as on the platform.
    void setMinimumValue(double value);
    double maximumValue() const { return maximum_; }
    void setMaximumValue(double value);
    double stepValue() const { return step_; }
    // Not above zero is refused (NSInvalidArgumentException).
    void setStepValue(double value);
    BOOL wraps() const { return wraps_; }
    void setWraps(BOOL wraps) { wraps_ = wraps; }
    BOOL isContinuous() const { return continuous_; }
    void setContinuous(BOOL continuous) { continuous_ = continuous; }
    // Kept for scripts: a held half steps once here, it does not repeat.
    BOOL autorepeat() const { return autorepeat_; }
    void setAutorepeat(BOOL autorepeat) { autorepeat_ = autorepeat; }

    void setBackgroundImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> backgroundImageForState(NSUInteger state) const;
    void setIncrementImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> incrementImageForState(NSUInteger state) const;
    void setDecrementImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> decrementImageForState(NSUInteger state) const;
    void setDividerImage_forLeftSegmentState_rightSegmentState(UIImage *image, NSUInteger left,
                                                               NSUInteger right);
    Ref<UIImage> dividerImageForLeftSegmentState_rightSegmentState(NSUInteger left, NSUInteger right) const;

    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) override;
    BOOL beginTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) override;
    void endTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) override;
    void cancelTrackingWithEvent(UIEvent *event) override;

  private:
    void setImage(UIControlStateImages &images, UIImage *image, NSUInteger state);
    // The state a half is drawn in: disabled at its end, highlighted while pressed.
    NSUInteger halfState(bool plus) const;

    double value_ = 0, minimum_ = 0, maximum_ = 100, step_ = 1;
    BOOL wraps_ = NO, continuous_ = YES, autorepeat_ = YES;
    UIControlStateImages background_, increment_, decrement_;
    std::map<std::pair<NSUInteger, NSUInteger>, Ref<UIImage>> dividers_;
    int pressed_ = 0; // -1 the minus half, +1 the plus half, 0 none
};
