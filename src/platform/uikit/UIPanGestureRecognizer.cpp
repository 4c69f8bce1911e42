/*
 * Follows the centroid of the fingers in window coordinates and derives a translation and a
 * velocity from it. The touch callbacks keep origin_ and previous_, whose difference is the
 * translation, and touchMoved stores the velocity. Both are converted to a view's coordinates only
 * when asked for. When a finger is added or lifted, origin_ has to shift by as much as the
 * centroid does, or the translation would jump.
 */
#include "platform/uikit/UIPanGestureRecognizer.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

#include <cmath>

PAVO_OBJC_REGISTER(UIPanGestureRecognizer)

void UIPanGestureRecognizer::registerClass(pavo::objc::ClassBuilder<UIPanGestureRecognizer> &b) {
    b.property("minimumNumberOfTouches", &UIPanGestureRecognizer::minimumNumberOfTouches,
               &UIPanGestureRecognizer::setMinimumNumberOfTouches)
        .property("maximumNumberOfTouches", &UIPanGestureRecognizer::maximumNumberOfTouches,
                  &UIPanGestureRecognizer::setMaximumNumberOfTouches)
        .method("translationInView:", &UIPanGestureRecognizer::translationInView)
        .method("setTranslation:inView:", &UIPanGestureRecognizer::setTranslation_inView)
        .method("velocityInView:", &UIPanGestureRecognizer::velocityInView)
        .exposed("", {"minimumNumberOfTouches", "maximumNumberOfTouches",
                      "translationInView:", "setTranslation:inView:", "velocityInView:"});
}

CGPoint UIPanGestureRecognizer::vectorToView(CGPoint vector, UIView *view) {
    // Mapping both ends and subtracting cancels the view's offset, so only its rotation and scale
    // act on the vector.
    const CGPoint a = toView(CGPoint{0, 0}, view), b = toView(vector, view);
    return {b.x - a.x, b.y - a.y};
}

CGPoint UIPanGestureRecognizer::vectorFromView(CGPoint vector, UIView *view) {
    UIWindow *window = view ? view->window() : nullptr;
    // Without a window to convert to, the vector is taken as already in window coordinates.
    if (!window) return vector;
    const CGPoint a = view->convertPoint_toView(CGPoint{0, 0}, window);
    const CGPoint b = view->convertPoint_toView(vector, window);
    return {b.x - a.x, b.y - a.y};
}

CGPoint UIPanGestureRecognizer::translationInView(UIView *view) const {
    const CGPoint c = previous_;
    return vectorToView({c.x - origin_.x, c.y - origin_.y}, view);
}

void UIPanGestureRecognizer::setTranslation_inView(CGPoint translation, UIView *view) {
    const CGPoint w = vectorFromView(translation, view);
    // Solves translation = previous_ - origin_ for the origin, so a zero translation puts it at
    // the last centroid.
    origin_ = {previous_.x - w.x, previous_.y - w.y};
}

CGPoint UIPanGestureRecognizer::velocityInView(UIView *view) const {
    return vectorToView(velocity_, view);
}

void UIPanGestureRecognizer::reset() {
    origin_ = previous_ = velocity_ = CGPoint{};
    UIGestureRecognizer::reset();
}

CGPoint UIPanGestureRecognizer::centroidWithout(const UITouch *without) const {
    CGPoint sum{};
    double n = 0;
    for (const Ref<UITouch> &t : touches())
        if (t.get() != without) {
            sum.x += t->windowLocation().x;
            sum.y += t->windowLocation().y;
            ++n;
        }
    // With no other touch to average, the last centroid stands in and the division by zero is
    // avoided.
    return n ? CGPoint{sum.x / n, sum.y / n} : previous_;
}

void UIPanGestureRecognizer::touchBegan(UITouch *touch, UIEvent *) {
    const CGPoint c = windowCentroid();
    if (numberOfTouches() == 1) {
        origin_ = c;
    } else {
        // Keep the translation where it was as the centroid jumps.
        const CGPoint before = centroidWithout(touch);
        // With a finger at x 100 and the origin at 90, a second finger at 200 moves the centroid
        // to 150 and the origin to 140: the translation stays 10.
        origin_.x += c.x - before.x;
        origin_.y += c.y - before.y;
    }
    previous_ = c;
    previousTime_ = now();
}

void UIPanGestureRecognizer::touchMoved(UITouch *, UIEvent *) {
    const CGPoint c = windowCentroid();
    const double t = now();
    // A move at the same time as the last step would divide by zero, so the earlier velocity is
    // kept.
    if (t > previousTime_)
        velocity_ = {(c.x - previous_.x) / (t - previousTime_), (c.y - previous_.y) / (t - previousTime_)};
    previous_ = c;
    previousTime_ = t;
    const NSUInteger n = numberOfTouches();
    if (state() == UIGestureRecognizerStatePossible) {
        // The finger limits are tested only while the pan is still possible; a running pan does
        // not check the maximum.
        if (n >= minimum_ && n <= maximum_ && std::hypot(c.x - origin_.x, c.y - origin_.y) > slop)
            setState(UIGestureRecognizerStateBegan);
        return;
    }
    setState(UIGestureRecognizerStateChanged);
}

void UIPanGestureRecognizer::touchEnded(UITouch *touch, UIEvent *) {
    // The lifted touch is still counted here, hence the subtraction.
    const NSUInteger left = numberOfTouches() - 1;
    const bool running =
        state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged;
    if (left == 0 || left < minimum_) {
        setState(running ? UIGestureRecognizerStateEnded : UIGestureRecognizerStateFailed);
        return;
    }
    const CGPoint after = centroidWithout(touch);
    origin_.x += after.x - previous_.x;
    origin_.y += after.y - previous_.y;
    // Moved along with origin_, or the next move would take the centroid's jump for velocity.
    previous_ = after;
}
