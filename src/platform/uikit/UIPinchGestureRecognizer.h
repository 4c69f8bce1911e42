// A continuous two-finger pinch: once both fingers are down, their distance
// changing by more than a small slop begins it; the scale is the distance
// over the distance at touch-down (or where the scale was last set), each
// move changes it, and lifting a finger ends it.
#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

class UIPinchGestureRecognizer : public UIGestureRecognizer {
    PAVO_OBJC_CLASS(UIPinchGestureRecognizer, UIGestureRecognizer)
  public:
    UIPinchGestureRecognizer() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPinchGestureRecognizer> &b);

    static constexpr CGFloat slop = 5;

    CGFloat scale() const { return scale_; }
    // Later moves scale from this value; a value not above zero is ignored.
    void setScale(CGFloat scale);
    // Scale per second of the last move.
    CGFloat velocity() const { return velocity_; }

    void reset() override;

  protected:
    void touchBegan(UITouch *touch, UIEvent *event) override;
    void touchMoved(UITouch *touch, UIEvent *event) override;
    void touchEnded(UITouch *touch, UIEvent *event) override;

  private:
    CGFloat spread() const; // distance of the first two touches

    CGFloat scale_ = 1;
    CGFloat velocity_ = 0;
    CGFloat base_ = 0; // the distance at which the scale is 1
    CGFloat startSpread_ = 0;
    double previousTime_ = 0;
};
