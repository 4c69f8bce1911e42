// A continuous drag: between the minimum and maximum number of fingers down,
// the centroid moving further than a small slop from where it went down
// begins it; each move changes it and lifting the last finger (or going
// below the minimum) ends it. The translation runs from where the fingers
// went down (a finger added or lifted does not make it jump); the velocity
// is that of the last move.
#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

class UIPanGestureRecognizer : public UIGestureRecognizer {
    PAVO_OBJC_CLASS(UIPanGestureRecognizer, UIGestureRecognizer)
  public:
    UIPanGestureRecognizer() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPanGestureRecognizer> &b);

    // How far the centroid moves before the pan begins, in points.
    static constexpr CGFloat slop = 10;

    NSUInteger minimumNumberOfTouches() const { return minimum_; }
    void setMinimumNumberOfTouches(NSUInteger n) { minimum_ = n ? n : 1; }
    NSUInteger maximumNumberOfTouches() const { return maximum_; }
    void setMaximumNumberOfTouches(NSUInteger n) { maximum_ = n ? n : 1; }

    // In the coordinates of `view` (nil: the window).
    CGPoint translationInView(UIView *view) const;
    void setTranslation_inView(CGPoint translation, UIView *view);
    // Points per second, in the coordinates of `view`.
    CGPoint velocityInView(UIView *view) const;

    void reset() override;

  protected:
    void touchBegan(UITouch *touch, UIEvent *event) override;
    void touchMoved(UITouch *touch, UIEvent *event) override;
    void touchEnded(UITouch *touch, UIEvent *event) override;

  private:
    // A window vector in the view's coordinates, and back.
    static CGPoint vectorToView(CGPoint vector, UIView *view);
    static CGPoint vectorFromView(CGPoint vector, UIView *view);
    // The centroid of the touches held but `without`.
    CGPoint centroidWithout(const UITouch *without) const;

    NSUInteger minimum_ = 1;
    NSUInteger maximum_ = ~NSUInteger(0);
    CGPoint origin_{};   // window point the translation is measured from
    CGPoint previous_{}; // centroid at the last step
    CGPoint velocity_{}; // window points per second
    double previousTime_ = 0;
};
