// A continuous two-finger rotation: once both fingers are down, the line
// between them turning by more than a small slop begins it; the rotation
// (radians, clockwise on screen positive) accumulates each move's turn from
// the value at touch-down (or where it was last set), and lifting a finger
// ends it.
#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

#include <cmath>

class UIRotationGestureRecognizer : public UIGestureRecognizer {
    PAVO_OBJC_CLASS(UIRotationGestureRecognizer, UIGestureRecognizer)
  public:
    UIRotationGestureRecognizer() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIRotationGestureRecognizer> &b);

    static constexpr CGFloat slop = 0.07; // radians, about 4 degrees

    CGFloat rotation() const { return rotation_; }
    void setRotation(CGFloat radians) { rotation_ = std::isfinite(radians) ? radians : 0; }
    // Radians per second of the last move.
    CGFloat velocity() const { return velocity_; }

    void reset() override;

  protected:
    void touchBegan(UITouch *touch, UIEvent *event) override;
    void touchMoved(UITouch *touch, UIEvent *event) override;
    void touchEnded(UITouch *touch, UIEvent *event) override;

  private:
    CGFloat angle() const; // of the line from the first touch to the second

    CGFloat rotation_ = 0;
    CGFloat velocity_ = 0;
    CGFloat lastAngle_ = 0;
    CGFloat turned_ = 0; // since touch-down, to tell a turn from a slip
    double previousTime_ = 0;
};
