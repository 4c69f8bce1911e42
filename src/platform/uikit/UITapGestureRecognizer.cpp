/*
 * Counts taps by following the fingers of one tap at a time. touchBegan records where each finger
 * lands, touchMoved fails the gesture on drift, and touchEnded judges the tap when its last finger
 * lifts, then recognizes the gesture or starts a timer for the next tap.
 */
#include "platform/uikit/UITapGestureRecognizer.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIInput.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UITapGestureRecognizer)

void UITapGestureRecognizer::registerClass(pavo::objc::ClassBuilder<UITapGestureRecognizer> &b) {
    b.property("numberOfTapsRequired", &UITapGestureRecognizer::numberOfTapsRequired,
               &UITapGestureRecognizer::setNumberOfTapsRequired)
        .property("numberOfTouchesRequired", &UITapGestureRecognizer::numberOfTouchesRequired,
                  &UITapGestureRecognizer::setNumberOfTouchesRequired)
        .exposed("", {"numberOfTapsRequired", "numberOfTouchesRequired"});
}

namespace {
CGFloat distance(CGPoint a, CGPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}
} // namespace

void UITapGestureRecognizer::reset() {
    tapsDone_ = mostTouches_ = 0;
    downs_.clear();
    UIGestureRecognizer::reset();
}

void UITapGestureRecognizer::touchBegan(UITouch *touch, UIEvent *) {
    // Ends the wait begun by the previous tap; left running, it could fail the gesture while this
    // tap is still under way.
    stopTimer();
    const CGPoint p = touch->windowLocation();
    if (numberOfTouches() > touchesRequired_ ||
        (tapsDone_ > 0 && distance(p, firstDown_) > pavo::uikit::multiTapDistance)) {
        setState(UIGestureRecognizerStateFailed);
        return;
    }
    if (tapsDone_ == 0 && numberOfTouches() == 1) firstDown_ = p;
    mostTouches_ = std::max(mostTouches_, numberOfTouches());
    downs_.emplace_back(touch, p);
}

void UITapGestureRecognizer::touchMoved(UITouch *touch, UIEvent *) {
    for (auto &[t, down] : downs_)
        if (t == touch && distance(touch->windowLocation(), down) > pavo::uikit::multiTapDistance)
            setState(UIGestureRecognizerStateFailed);
}

void UITapGestureRecognizer::touchEnded(UITouch *touch, UIEvent *event) {
    // Checks the lifting point too, so a finger that strayed since its last move fails before the
    // tap is counted.
    touchMoved(touch, event);
    if (state() != UIGestureRecognizerStatePossible || numberOfTouches() > 1) return;
    // The last finger of this tap lifts.
    downs_.clear();
    // The peak count is compared because fingers may lift one by one. Extra fingers already failed
    // in touchBegan, so a mismatch here means too few.
    if (mostTouches_ != touchesRequired_) {
        setState(UIGestureRecognizerStateFailed);
        return;
    }
    mostTouches_ = 0;
    if (++tapsDone_ >= tapsRequired_) {
        setState(UIGestureRecognizerStateRecognized);
        return;
    }
    // With two taps required, the first leaves tapsDone_ at 1 and the state possible until this
    // timer fires.
    startTimer(pavo::uikit::multiTapInterval, [](UIGestureRecognizer *r) {
        if (r->state() == UIGestureRecognizerStatePossible) r->setState(UIGestureRecognizerStateFailed);
    });
}
