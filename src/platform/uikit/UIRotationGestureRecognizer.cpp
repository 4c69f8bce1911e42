/*
 * Follows the angle of the line between two touches and adds up its changes. The second touch sets
 * the starting angle, each move adds its turn to both rotation_ and turned_, and turned_ alone
 * decides when the gesture begins, so setting the rotation from outside does not affect
 * recognition.
 */
#include "platform/uikit/UIRotationGestureRecognizer.h"

#include "platform/objc/ClassBuilder.h"

#include <numbers>

PAVO_OBJC_REGISTER(UIRotationGestureRecognizer)

void UIRotationGestureRecognizer::registerClass(pavo::objc::ClassBuilder<UIRotationGestureRecognizer> &b) {
    b.property("rotation", &UIRotationGestureRecognizer::rotation, &UIRotationGestureRecognizer::setRotation)
        .readonlyProperty("velocity", &UIRotationGestureRecognizer::velocity)
        .exposed("", {"rotation", "velocity"});
}

CGFloat UIRotationGestureRecognizer::angle() const {
    // Needs two touches; both callers check the count first.
    const CGPoint a = touches()[0]->windowLocation(), b = touches()[1]->windowLocation();
    return std::atan2(b.y - a.y, b.x - a.x);
}

void UIRotationGestureRecognizer::reset() {
    rotation_ = velocity_ = lastAngle_ = turned_ = 0;
    UIGestureRecognizer::reset();
}

void UIRotationGestureRecognizer::touchBegan(UITouch *, UIEvent *) {
    if (numberOfTouches() != 2 || state() != UIGestureRecognizerStatePossible) return;
    lastAngle_ = angle();
    turned_ = 0;
    previousTime_ = now();
}

void UIRotationGestureRecognizer::touchMoved(UITouch *, UIEvent *) {
    if (numberOfTouches() < 2) return;
    // From 3.1 to -3.1 the plain difference is -6.2, which the remainder turns into a step of
    // about 0.083.
    const CGFloat a = angle();
    // The shorter way round, so crossing ±π does not jump a full turn.
    CGFloat delta = std::remainder(a - lastAngle_, 2 * std::numbers::pi);
    lastAngle_ = a;
    turned_ += delta;
    rotation_ += delta;
    const double t = now();
    // Two moves with the same clock reading would divide by zero, so the former velocity stays.
    if (t > previousTime_) velocity_ = delta / (t - previousTime_);
    previousTime_ = t;
    if (state() == UIGestureRecognizerStatePossible) {
        // rotation_ already holds the turn made within the slop when the gesture begins.
        if (std::fabs(turned_) > slop) setState(UIGestureRecognizerStateBegan);
        return;
    }
    setState(UIGestureRecognizerStateChanged);
}

void UIRotationGestureRecognizer::touchEnded(UITouch *, UIEvent *) {
    const bool running =
        state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged;
    if (running)
        setState(UIGestureRecognizerStateEnded);
    else if (numberOfTouches() == 1)
        setState(UIGestureRecognizerStateFailed);
}
