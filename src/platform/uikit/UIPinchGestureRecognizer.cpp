/*
 * Turns the distance between the first two touches into a scale, as that distance divided by
 * base_. touchBegan and setScale choose base_ so that the scale carries on from its current value,
 * and touchMoved updates scale and velocity once the slop is passed.
 */
#include "platform/uikit/UIPinchGestureRecognizer.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>

PAVO_OBJC_REGISTER(UIPinchGestureRecognizer)

void UIPinchGestureRecognizer::registerClass(pavo::objc::ClassBuilder<UIPinchGestureRecognizer> &b) {
    b.property("scale", &UIPinchGestureRecognizer::scale, &UIPinchGestureRecognizer::setScale)
        .readonlyProperty("velocity", &UIPinchGestureRecognizer::velocity)
        .exposed("", {"scale", "velocity"});
}

CGFloat UIPinchGestureRecognizer::spread() const {
    if (touches().size() < 2) return 0;
    const CGPoint a = touches()[0]->windowLocation(), b = touches()[1]->windowLocation();
    return std::hypot(a.x - b.x, a.y - b.y);
}

void UIPinchGestureRecognizer::setScale(CGFloat scale) {
    // Written this way round, the test turns away NaN as well.
    if (!(scale > 0)) return;
    scale_ = scale;
    const CGFloat d = spread();
    // With the fingers 200 apart, setting 1 makes the base 200, and a move to 220 then gives 1.1.
    if (d > 0) base_ = d / scale;
}

void UIPinchGestureRecognizer::reset() {
    scale_ = 1;
    velocity_ = base_ = startSpread_ = 0;
    UIGestureRecognizer::reset();
}

void UIPinchGestureRecognizer::touchBegan(UITouch *, UIEvent *) {
    if (numberOfTouches() != 2 || state() != UIGestureRecognizerStatePossible) return;
    startSpread_ = spread();
    base_ = startSpread_ / scale_;
    previousTime_ = now();
}

void UIPinchGestureRecognizer::touchMoved(UITouch *, UIEvent *) {
    // Fingers that landed on the same point leave the base at 0, which cannot be divided by.
    if (numberOfTouches() < 2 || !(base_ > 0)) return;
    const CGFloat d = spread();
    if (state() == UIGestureRecognizerStatePossible && std::fabs(d - startSpread_) <= slop) return;
    const CGFloat s = d / base_;
    const double t = now();
    // previousTime_ stands still within the slop, so the first velocity covers the time since
    // touch-down.
    if (t > previousTime_) velocity_ = (s - scale_) / (t - previousTime_);
    previousTime_ = t;
    scale_ = s;
    setState(state() == UIGestureRecognizerStatePossible ? UIGestureRecognizerStateBegan
                                                         : UIGestureRecognizerStateChanged);
}

void UIPinchGestureRecognizer::touchEnded(UITouch *, UIEvent *) {
    const bool running =
        state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged;
    if (running)
        setState(UIGestureRecognizerStateEnded);
    else if (numberOfTouches() == 1)
        setState(UIGestureRecognizerStateFailed);
}
