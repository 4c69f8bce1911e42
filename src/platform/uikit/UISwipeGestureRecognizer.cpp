/*
 * Decides from the path of the fingers' centroid whether a touch sequence is a swipe. touchBegan
 * sets the starting point and time, touchMoved measures against them and settles the result once
 * the centroid has gone far enough, and touchEnded fails whatever is still undecided.
 */
#include "platform/uikit/UISwipeGestureRecognizer.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>

PAVO_OBJC_REGISTER(UISwipeGestureRecognizer)

void UISwipeGestureRecognizer::registerClass(pavo::objc::ClassBuilder<UISwipeGestureRecognizer> &b) {
    b.property("direction", &UISwipeGestureRecognizer::direction, &UISwipeGestureRecognizer::setDirection)
        .property("numberOfTouchesRequired", &UISwipeGestureRecognizer::numberOfTouchesRequired,
                  &UISwipeGestureRecognizer::setNumberOfTouchesRequired)
        .exposed("", {"direction", "numberOfTouchesRequired"});
}

void UISwipeGestureRecognizer::touchBegan(UITouch *, UIEvent *) {
    // Each finger up to the required number restarts the point and the clock, as the centroid
    // jumps when a finger joins.
    if (numberOfTouches() > touchesRequired_) {
        setState(UIGestureRecognizerStateFailed);
        return;
    }
    // Measured from where the last required finger came down.
    start_ = windowCentroid();
    startTime_ = now();
}

void UISwipeGestureRecognizer::touchMoved(UITouch *, UIEvent *) {
    if (numberOfTouches() != touchesRequired_) return;
    // Checked before the distance, so reaching 50 points after half a second fails.
    if (now() - startTime_ > maximumDuration) {
        setState(UIGestureRecognizerStateFailed);
        return;
    }
    const CGPoint c = windowCentroid();
    const CGFloat dx = c.x - start_.x, dy = c.y - start_.y;
    const bool across = std::fabs(dx) >= std::fabs(dy);
    const CGFloat along = across ? std::fabs(dx) : std::fabs(dy);
    const CGFloat aside = across ? std::fabs(dy) : std::fabs(dx);
    // Too short to judge yet, so the state stays as it is and later moves are measured from the
    // same start.
    if (along < minimumDistance) return;
    const NSUInteger way =
        across ? (dx > 0 ? UISwipeGestureRecognizerDirectionRight : UISwipeGestureRecognizerDirectionLeft)
               : (dy > 0 ? UISwipeGestureRecognizerDirectionDown : UISwipeGestureRecognizerDirectionUp);
    // At 60 points along, up to 30 aside passes. direction_ is a mask, so several directions can
    // be allowed at once.
    const bool straight = aside <= along / 2;
    setState((direction_ & way) && straight ? UIGestureRecognizerStateRecognized
                                            : UIGestureRecognizerStateFailed);
}

void UISwipeGestureRecognizer::touchEnded(UITouch *touch, UIEvent *event) {
    // The lifting position may be the one that completes the distance.
    touchMoved(touch, event);
    if (state() == UIGestureRecognizerStatePossible) setState(UIGestureRecognizerStateFailed);
}
