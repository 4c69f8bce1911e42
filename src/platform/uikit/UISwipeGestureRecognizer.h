// A discrete swipe: the required fingers moving their centroid at least the
// minimum distance, mostly along one axis, in one of the allowed directions,
// within the maximum duration. A swipe the other way, one too slow or too
// slanted, or fingers lifting first fail it.
#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

enum UISwipeGestureRecognizerDirection : NSUInteger {
    UISwipeGestureRecognizerDirectionRight = 1 << 0,
    UISwipeGestureRecognizerDirectionLeft = 1 << 1,
    UISwipeGestureRecognizerDirectionUp = 1 << 2,
    UISwipeGestureRecognizerDirectionDown = 1 << 3,
};

class UISwipeGestureRecognizer : public UIGestureRecognizer {
    PAVO_OBJC_CLASS(UISwipeGestureRecognizer, UIGestureRecognizer)
  public:
    UISwipeGestureRecognizer() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISwipeGestureRecognizer> &b);

    static constexpr CGFloat minimumDistance = 50;
    static constexpr double maximumDuration = 0.5;

    NSUInteger direction() const { return direction_; }
    void setDirection(NSUInteger direction) { direction_ = direction; }
    NSUInteger numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(NSUInteger n) { touchesRequired_ = n ? n : 1; }

  protected:
    void touchBegan(UITouch *touch, UIEvent *event) override;
    void touchMoved(UITouch *touch, UIEvent *event) override;
    void touchEnded(UITouch *touch, UIEvent *event) override;

  private:
    NSUInteger direction_ = UISwipeGestureRecognizerDirectionRight;
    NSUInteger touchesRequired_ = 1;
    CGPoint start_{};
    double startTime_ = 0;
};
