/*
 * Turns touch callbacks and a timer into the states of a held press. The touch-down that completes
 * the fingers and taps records a start point and starts the timer, and the timer begins the press
 * if nothing has failed it by then. Moves and lifts are therefore read in two ways, depending on
 * whether the state is still possible.
 */
#include "platform/uikit/UILongPressGestureRecognizer.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>

PAVO_OBJC_REGISTER(UILongPressGestureRecognizer)

void UILongPressGestureRecognizer::registerClass(pavo::objc::ClassBuilder<UILongPressGestureRecognizer> &b) {
    b.property("minimumPressDuration", &UILongPressGestureRecognizer::minimumPressDuration,
               &UILongPressGestureRecognizer::setMinimumPressDuration)
        .property("numberOfTapsRequired", &UILongPressGestureRecognizer::numberOfTapsRequired,
                  &UILongPressGestureRecognizer::setNumberOfTapsRequired)
        .property("numberOfTouchesRequired", &UILongPressGestureRecognizer::numberOfTouchesRequired,
                  &UILongPressGestureRecognizer::setNumberOfTouchesRequired)
        .property("allowableMovement", &UILongPressGestureRecognizer::allowableMovement,
                  &UILongPressGestureRecognizer::setAllowableMovement)
        .exposed("", {"minimumPressDuration", "numberOfTapsRequired", "numberOfTouchesRequired",
                      "allowableMovement"});
}

void UILongPressGestureRecognizer::touchBegan(UITouch *touch, UIEvent *) {
    if (state() != UIGestureRecognizerStatePossible) return;
    if (numberOfTouches() > touchesRequired_) {
        setState(UIGestureRecognizerStateFailed);
        return;
    }
    // The taps before the press: a touch-down that comes too early is only a tap.
    if (numberOfTouches() < touchesRequired_ || touch->tapCount() < tapsRequired_ + 1) return;
    // With one tap required, the first touch-down has tapCount 1 and returns above; the second has
    // 2 and gets here.
    start_ = windowCentroid();
    startTimer(minimumPressDuration_, [](UIGestureRecognizer *r) {
        // The state is checked again because the press may have failed while the timer ran.
        if (r->state() == UIGestureRecognizerStatePossible) r->setState(UIGestureRecognizerStateBegan);
    });
}

void UILongPressGestureRecognizer::touchMoved(UITouch *, UIEvent *) {
    if (state() == UIGestureRecognizerStatePossible) {
        const CGPoint c = windowCentroid();
        // With the default limit of 10, a shift of (6, 8) is exactly 10 and passes, while (6, 9)
        // is about 10.8 and fails.
        if (std::hypot(c.x - start_.x, c.y - start_.y) > allowableMovement_)
            setState(UIGestureRecognizerStateFailed);
        return;
    }
    setState(UIGestureRecognizerStateChanged);
}

void UILongPressGestureRecognizer::touchEnded(UITouch *touch, UIEvent *) {
    if (state() == UIGestureRecognizerStatePossible) {
        // A tap counted towards the required ones leaves it waiting for the press.
        if (touch->tapCount() < tapsRequired_ + 1 && numberOfTouches() == 1) {
            stopTimer();
            return;
        }
        setState(UIGestureRecognizerStateFailed);
        return;
    }
    // The number of fingers is not checked, so in a press of several fingers the first to lift
    // ends it.
    setState(UIGestureRecognizerStateEnded);
}
