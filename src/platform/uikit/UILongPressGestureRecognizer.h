// A continuous press: the required fingers down (after the required taps)
// and held for the minimum duration without straying further than the
// allowable movement begins it; moving changes it and lifting ends it.
// Lifting or straying before then fails it.
#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

class UILongPressGestureRecognizer : public UIGestureRecognizer {
    PAVO_OBJC_CLASS(UILongPressGestureRecognizer, UIGestureRecognizer)
  public:
    UILongPressGestureRecognizer() = default;
    static void registerClass(pavo::objc::ClassBuilder<UILongPressGestureRecognizer> &b);

    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds > 0 ? seconds : 0; }
    NSUInteger numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(NSUInteger n) { tapsRequired_ = n; }
    NSUInteger numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(NSUInteger n) { touchesRequired_ = n ? n : 1; }
    CGFloat allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(CGFloat points) { allowableMovement_ = points > 0 ? points : 0; }

  protected:
    void touchBegan(UITouch *touch, UIEvent *event) override;
    void touchMoved(UITouch *touch, UIEvent *event) override;
    void touchEnded(UITouch *touch, UIEvent *event) override;

  private:
    double minimumPressDuration_ = 0.5;
    NSUInteger tapsRequired_ = 0;
    NSUInteger touchesRequired_ = 1;
    CGFloat allowableMovement_ = 10;
    CGPoint start_{}; // the centroid when the fingers were all down
};
