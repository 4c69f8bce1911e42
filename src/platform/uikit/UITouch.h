// One finger on the screen, from touch-down to lift-off.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

class UIView;
class UIWindow;

enum UITouchPhase : NSInteger {
    UITouchPhaseBegan = 0,
    UITouchPhaseMoved = 1,
    UITouchPhaseStationary = 2,
    UITouchPhaseEnded = 3,
    UITouchPhaseCancelled = 4,
};

class UITouch : public NSObject {
    PAVO_OBJC_CLASS(UITouch, NSObject)
  public:
    UITouch() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITouch> &b);

    UITouchPhase phase() const { return phase_; }
    // Set the phase before calling setWindowLocation, which reads it to choose the previous
    // location.
    void setPhase(UITouchPhase phase) { phase_ = phase; }
    NSUInteger tapCount() const { return tapCount_; }
    void setTapCount(NSUInteger count) { tapCount_ = count; }
    double timestamp() const { return timestamp_; }
    void setTimestamp(double timestamp) { timestamp_ = timestamp; }

    // The view hit at touch-down, and its window.
    Ref<UIView> view() const;
    void setView(UIView *view);
    Ref<UIWindow> window() const;
    void setWindow(UIWindow *window);

    // Locations in window coordinates; the `inView` forms convert (nil: window).
    CGPoint windowLocation() const { return location_; }
    // Outside the Began phase the location held so far becomes the previous one, so a second call
    // with the same point makes the touch look as if it had not moved.
    void setWindowLocation(CGPoint location);
    CGPoint locationInView(UIView *view) const;
    CGPoint previousLocationInView(UIView *view) const;

  private:
    // Gives the point back unchanged when the view is nil or the window is gone.
    CGPoint convert(CGPoint windowPoint, UIView *view) const;

    UITouchPhase phase_ = UITouchPhaseBegan;
    NSUInteger tapCount_ = 1;
    double timestamp_ = 0;
    // Weak, so lock() is needed before use and may give nil while the touch lives on.
    Weak<UIView> view_;
    Weak<UIWindow> window_;
    CGPoint location_{};
    // In window coordinates, like location_, and equal to it at touch-down.
    CGPoint previous_{};
};
