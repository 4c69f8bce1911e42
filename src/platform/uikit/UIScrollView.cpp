/*
 * Turns touches into a moving content offset, kept as the origin of the view's bounds. Drags,
 * animations and coasting all write it through moveTo, which also places the refresh control and
 * tells observers and the delegate. When a drag ends, settle chooses a page animation, a coast or
 * no motion. stopMotion ends the running motion before another starts, and a generation number
 * makes frames queued for an older coast do nothing. Delegate calls can re-enter this code, so
 * state is set before them or checked again after.
 */
#include "platform/uikit/UIScrollView.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIRefreshControl.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIScrollView)

void UIScrollView::registerClass(pavo::objc::ClassBuilder<UIScrollView> &b) {
    b.property("contentSize", &UIScrollView::contentSize, &UIScrollView::setContentSize)
        .property("contentOffset", &UIScrollView::contentOffset, &UIScrollView::setContentOffset)
        .method("setContentOffset:animated:", &UIScrollView::setContentOffset_animated)
        .property("contentInset", &UIScrollView::contentInset, &UIScrollView::setContentInset)
        .property("pagingEnabled", &UIScrollView::isPagingEnabled, &UIScrollView::setPagingEnabled,
                  "GisPagingEnabled")
        .property("bounces", &UIScrollView::bounces, &UIScrollView::setBounces)
        .property("scrollEnabled", &UIScrollView::isScrollEnabled, &UIScrollView::setScrollEnabled,
                  "GisScrollEnabled")
        .property("alwaysBounceHorizontal", &UIScrollView::alwaysBounceHorizontal,
                  &UIScrollView::setAlwaysBounceHorizontal)
        .property("alwaysBounceVertical", &UIScrollView::alwaysBounceVertical,
                  &UIScrollView::setAlwaysBounceVertical)
        .property("showsHorizontalScrollIndicator", &UIScrollView::showsHorizontalScrollIndicator,
                  &UIScrollView::setShowsHorizontalScrollIndicator)
        .property("showsVerticalScrollIndicator", &UIScrollView::showsVerticalScrollIndicator,
                  &UIScrollView::setShowsVerticalScrollIndicator)
        .property("scrollsToTop", &UIScrollView::scrollsToTop, &UIScrollView::setScrollsToTop)
        .property("decelerationRate", &UIScrollView::decelerationRate, &UIScrollView::setDecelerationRate)
        .property("refreshControl", &UIScrollView::refreshControl, &UIScrollView::setRefreshControl)
        .property("delegate", &UIScrollView::delegate, &UIScrollView::setDelegate, "W")
        .readonlyProperty("tracking", &UIScrollView::isTracking, "GisTracking")
        .readonlyProperty("dragging", &UIScrollView::isDragging, "GisDragging")
        .readonlyProperty("decelerating", &UIScrollView::isDecelerating, "GisDecelerating");
}

namespace {
// How far a finger moves before the content follows it.
constexpr CGFloat kDragSlop = 8;
// A lift-off faster than this (points a second) turns the page it moves towards.
constexpr CGFloat kPageFlick = 300;
// Coasting ends below this speed (points a second).
constexpr CGFloat kRestSpeed = 10;
// The bounce's spring: critically damped, about 0.4 s to come to rest.
constexpr CGFloat kSpring = 16;
constexpr long long kFrameNanos = 1'000'000'000LL / 60;

long long now_nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(pavo::dispatch::now()).count();
}

// Takes any one touch of the set. The time is filled in even when there is no touch, and the point
// is then (0, 0).
CGPoint touch_location(NSSet *touches, UIView *in, double *time) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (time) *time = std::chrono::duration<double>(pavo::dispatch::now()).count();
    // Where the finger is in the scroll view's superview, which the offset does not move.
    return touch ? touch->locationInView(in->superview() ? in->superview() : in) : CGPoint{};
}
} // namespace

// An inset widens the range past the content's origin: with a top inset of 60 the content rests at
// y = -60.
CGPoint UIScrollView::minimumOffset() const {
    return CGPoint{-contentInset_.left, -contentInset_.top};
}

// Content 1000 high in a view 600 high with a bottom inset of 20 gives 420. Content that fits
// would give less than the minimum, so the minimum is used; the range is then a single point and
// its ends are never reversed, as std::clamp requires.
CGPoint UIScrollView::maximumOffset() const {
    const CGSize b = bounds().size;
    const CGPoint lo = minimumOffset();
    return CGPoint{std::max<CGFloat>(lo.x, contentSize_.width + contentInset_.right - b.width),
                   std::max<CGFloat>(lo.y, contentSize_.height + contentInset_.bottom - b.height)};
}

void UIScrollView::setDecelerationRate(CGFloat rate) {
    // The rate is the share of speed kept per millisecond: at 0.998 about 13.5% is left after a
    // second. It is held below 1, where coasting would never slow down. A value that is not finite
    // leaves the old rate.
    if (std::isfinite(rate)) decelerationRate_ = std::clamp<CGFloat>(rate, 0, 0.9999);
}

UIRefreshControl *UIScrollView::refreshControl() const {
    return static_cast<UIRefreshControl *>(refreshView_.get());
}

void UIScrollView::setRefreshControl(UIRefreshControl *control) {
    if (refreshControl() == control) return;
    if (UIRefreshControl *old = refreshControl()) {
        old->removeFromSuperview();
        // The control's pointer back is a bare one, so it is cleared while refreshView_ still
        // keeps the old control alive.
        old->scrollView_ = nullptr;
    }
    refreshView_ = control;
    if (!control) return;
    control->removeFromSuperview();
    control->scrollView_ = this;
    // Index 0 puts the control behind the other subviews.
    insertSubview_atIndex(control, 0);
    placeRefreshControl();
}

// Just above the content, the width of the scroll view, moving with the content.
void UIScrollView::placeRefreshControl() {
    UIRefreshControl *refresh = refreshControl();
    if (!refresh) return;
    const CGFloat h = UIRefreshControl::height();
    // At offset 0 the control spans y from -60 to 0, just out of sight. At offset -90 it spans -90
    // to 0 and fills the pulled space.
    const CGFloat pulled = std::max<CGFloat>(h, -contentOffset().y);
    refresh->setFrame(CGRectMake(contentOffset().x, -pulled, bounds().size.width, pulled));
}

void UIScrollView::refreshControlDidBeginRefreshing() {
    UIEdgeInsets inset = contentInset_;
    inset.top += UIRefreshControl::height();
    // Stored before minimumOffset() is read again: with no other inset the minimum goes from 0 to
    // -60, and the test below then accepts offsets above -60.5 and up to 0.5. Content scrolled
    // further down is left where the user is reading.
    contentInset_ = inset;
    // Begun from code, the content moves down to show the control.
    if (!tracking_ && contentOffset().y > minimumOffset().y - 0.5 &&
        contentOffset().y <= minimumOffset().y + UIRefreshControl::height() + 0.5)
        setContentOffset_animated(CGPoint{contentOffset().x, minimumOffset().y}, YES);
}

void UIScrollView::refreshControlDidEndRefreshing() {
    UIEdgeInsets inset = contentInset_;
    inset.top -= UIRefreshControl::height();
    contentInset_ = inset;
    // A finger still holds the content, so it must not be moved from under it; a drag settles
    // against the smaller inset when it ends.
    if (tracking_) return;
    const CGPoint lo = minimumOffset(), now = contentOffset();
    // Only content resting above the new minimum moves, say from -60 to 0; content scrolled
    // further down stays.
    if (now.y < lo.y) setContentOffset_animated(CGPoint{now.x, lo.y}, YES);
}

bool UIScrollView::canScrollHorizontally() const {
    return alwaysBounceHorizontal_ || contentSize_.width > bounds().size.width;
}

bool UIScrollView::canScrollVertically() const {
    return alwaysBounceVertical_ || contentSize_.height > bounds().size.height;
}

void UIScrollView::tell(const char *selector) {
    // The Ref keeps the delegate alive from the check to the end of the send. Methods it does not
    // implement are skipped.
    Ref<NSObject> d = delegate();
    const SEL sel(selector);
    if (d && d->respondsToSelector(sel)) pavo::objc::send(d.get(), sel, static_cast<NSObject *>(this));
}

void UIScrollView::moveTo(CGPoint offset) {
    // A NaN or infinite offset is dropped before it can reach the bounds, from where later sums
    // would carry it on.
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
    CGRect b = bounds();
    // An unchanged offset notifies nobody, so a delegate that sets the same offset again from its
    // scroll callback does not recurse.
    if (b.origin.x == offset.x && b.origin.y == offset.y) return;
    willChange("contentOffset");
    b.origin = offset;
    setBounds(b);
    didChange("contentOffset");
    // Reads the new offset, so it follows setBounds, and it comes before the delegate call so that
    // the delegate finds the control in place.
    placeRefreshControl();
    contentOffsetDidChange();
    tell("scrollViewDidScroll:");
}

// Stops an offset animation or a coast where it is.
void UIScrollView::stopMotion() {
    if (animation_) {
        // Moved out first, so code reached from cancel() finds no animation in the member, while
        // the local pointer keeps the object alive until cancel() returns.
        auto running = std::move(animation_);
        running->cancel();
    }
    coast_.running = false;
    // A queued frame cannot be taken back, but it compares its generation with this one and
    // returns when they differ.
    ++coast_.generation;
    decelerating_ = NO;
}

void UIScrollView::setContentOffset(CGPoint offset) {
    stopMotion();
    // During a drag the finger keeps its hold on the content where it now is.
    const CGPoint was = contentOffset();
    // A jump from 100 to 300 adds 200 to the drag's start as well; otherwise the next move would
    // snap the content back to the old place.
    if (tracking_)
        offsetStart_ = CGPoint{offsetStart_.x + offset.x - was.x, offsetStart_.y + offset.y - was.y};
    moveTo(offset);
}

void UIScrollView::setContentOffset_animated(CGPoint offset, BOOL animated) {
    if (!animated) {
        setContentOffset(offset);
        return;
    }
    animateTo(offset, 0.3, false);
}

void UIScrollView::animateTo(CGPoint target, double duration, bool decelerating) {
    stopMotion();
    const CGPoint from = contentOffset();
    decelerating_ = decelerating;
    // The view owns the animation and the animation owns these callbacks, so a strong reference
    // here would keep the view alive through its own member.
    Weak<UIScrollView> weak(this);
    animation_ = pavo::uikit::ClockAnimation::start(
        duration,
        [weak, from, target](double p) {
            if (Ref<UIScrollView> s = weak.lock())
                s->moveTo(CGPoint{from.x + (target.x - from.x) * p, from.y + (target.y - from.y) * p});
        },
        [weak, decelerating](bool finished) {
            Ref<UIScrollView> s = weak.lock();
            // On a cancel stopMotion has already reset the state, and animation_ may by now hold a
            // newer animation that must not be cleared.
            if (!s || !finished) return;
            // Cleared before the delegate is told, so a new animation started from the callback is
            // not wiped afterwards.
            s->animation_ = nullptr;
            s->decelerating_ = NO;
            s->tell(decelerating ? "scrollViewDidEndDecelerating:" : "scrollViewDidEndScrollingAnimation:");
        });
}

void UIScrollView::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    if (!scrollEnabled_) return;
    // A finger on moving content stops it where it is.
    stopMotion();
    tracking_ = YES;
    dragging_ = NO;
    touchStart_ = lastPoint_ = touch_location(touches, this, &lastTime_);
    // Read after stopMotion, so the drag starts from where the content was halted. Later moves are
    // measured from this offset and touchStart_.
    offsetStart_ = contentOffset();
    velocity_ = CGPoint{};
}

void UIScrollView::touchesMoved_withEvent(NSSet *touches, UIEvent *) {
    if (!tracking_) return;
    double now = 0;
    const CGPoint p = touch_location(touches, this, &now);
    // An axis that cannot scroll counts as zero, so sliding sideways over content that only
    // scrolls vertically never passes the slop.
    const CGFloat dx = canScrollHorizontally() ? p.x - touchStart_.x : 0;
    const CGFloat dy = canScrollVertically() ? p.y - touchStart_.y : 0;
    if (!dragging_) {
        if (std::hypot(dx, dy) < kDragSlop) return;
        dragging_ = YES;
        tell("scrollViewWillBeginDragging:");
    }
    const double dt = now - lastTime_;
    // Speed over the last interval only. With no time between two events the former speed is kept
    // instead of dividing by zero.
    if (dt > 0) velocity_ = CGPoint{(p.x - lastPoint_.x) / dt, (p.y - lastPoint_.y) / dt};
    lastPoint_ = p;
    lastTime_ = now;
    const CGPoint min = minimumOffset(), max = maximumOffset();
    // The offset runs against the finger, and travel past an edge counts half: start 20, delta 60
    // and lo 0 give -40, shown as -20, or 0 without bouncing. Working from the drag's start each
    // time keeps the halving from compounding.
    auto axis = [&](CGFloat start, CGFloat delta, CGFloat lo, CGFloat hi) {
        CGFloat v = start - delta;
        if (v < lo) v = bounces_ ? lo + (v - lo) / 2 : lo;
        if (v > hi) v = bounces_ ? hi + (v - hi) / 2 : hi;
        return v;
    };
    moveTo(CGPoint{axis(offsetStart_.x, dx, min.x, max.x), axis(offsetStart_.y, dy, min.y, max.y)});
    // Pulled past the refresh control's full height: it starts refreshing.
    UIRefreshControl *refresh = refreshControl();
    // Because of the halving, a pull from rest at the top needs more than 160 points of finger
    // travel to pass 80. Without bouncing the offset stops at the minimum and a pull cannot get
    // here.
    if (refresh && !refresh->isRefreshing() && refresh->isEnabled() &&
        contentOffset().y < min.y - UIRefreshControl::triggerDistance())
        refresh->userDidPull();
}

void UIScrollView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (!tracking_) return;
    // The lift-off point counts as a last move, which needs tracking_ still set. The qualified
    // name calls this class's version even when a subclass overrides the method.
    UIScrollView::touchesMoved_withEvent(touches, event);
    tracking_ = NO;
    if (!dragging_) return;
    // Cleared before settle, whose delegate calls would otherwise still report a drag.
    dragging_ = NO;
    settle(velocity_);
}

void UIScrollView::touchesCancelled_withEvent(NSSet *, UIEvent *) {
    if (!tracking_) return;
    tracking_ = NO;
    if (!dragging_) return;
    dragging_ = NO;
    // A cancelled drag gets no throw, but still returns from beyond an edge or goes to a page.
    settle(CGPoint{});
}

void UIScrollView::settle(CGPoint velocity) {
    const CGPoint min = minimumOffset(), max = maximumOffset(), now = contentOffset();
    Ref<NSObject> d = delegate();
    const SEL ended("scrollViewDidEndDragging:willDecelerate:");
    if (pagingEnabled_) {
        const CGSize page = bounds().size;
        auto pick = [](CGFloat offset, CGFloat start, CGFloat v, CGFloat size, CGFloat lo, CGFloat hi) {
            // A view without size has no pages; this avoids dividing by zero.
            if (size <= 0) return lo;
            // With pages 320 wide and a drag from 320 to 400, a slow release gives round(1.25) = 1
            // and returns to 320. A finger speed of -500 goes to page 2, at 640.
            CGFloat from = std::round(start / size);
            CGFloat to = std::round(offset / size);
            // A flick turns one page from where the drag began, whatever the distance.
            if (v < -kPageFlick)
                to = from + 1;
            else if (v > kPageFlick)
                to = from - 1;
            return std::clamp(to * size, lo, hi);
        };
        const CGPoint target{pick(now.x, offsetStart_.x, velocity.x, page.width, min.x, max.x),
                             pick(now.y, offsetStart_.y, velocity.y, page.height, min.y, max.y)};
        const bool moves = target.x != now.x || target.y != now.y;
        if (d && d->respondsToSelector(ended))
            pavo::objc::send(d.get(), ended, static_cast<NSObject *>(this), BOOL(moves));
        if (!moves) return;
        tell("scrollViewWillBeginDecelerating:");
        animateTo(target, 0.3, true);
        return;
    }
    // The finger's speed is the content's, the offset moving the other way.
    CGPoint v{canScrollHorizontally() ? -velocity.x : 0, canScrollVertically() ? -velocity.y : 0};
    const bool outside = now.x < min.x || now.x > max.x || now.y < min.y || now.y > max.y;
    // Speed that pushes against an edge is dropped here, so the delegate is not told of a
    // deceleration that could not move anything.
    if (!bounces_) {
        if ((now.x <= min.x && v.x < 0) || (now.x >= max.x && v.x > 0)) v.x = 0;
        if ((now.y <= min.y && v.y < 0) || (now.y >= max.y && v.y > 0)) v.y = 0;
    }
    // Content beyond an edge needs the spring even when it was let go at no speed.
    const bool moves = outside || std::hypot(v.x, v.y) >= kRestSpeed;
    if (d && d->respondsToSelector(ended))
        pavo::objc::send(d.get(), ended, static_cast<NSObject *>(this), BOOL(moves));
    if (!moves) return;
    tell("scrollViewWillBeginDecelerating:");
    coast(v);
}

void UIScrollView::coast(CGPoint velocity) {
    stopMotion();
    decelerating_ = YES;
    coast_.velocity = velocity;
    coast_.lastNanos = now_nanos();
    coast_.running = true;
    // Taken after stopMotion and the increment, so it matches this coast alone. One frame is
    // queued at a time, and each step queues the next.
    const unsigned generation = ++coast_.generation;
    Weak<UIScrollView> weak(this);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kFrameNanos), dispatch_get_main_queue(),
                   [weak, generation] {
                       Ref<UIScrollView> s = weak.lock();
                       if (s && s->coast_.running && s->coast_.generation == generation) s->coastStep();
                   });
}

// One frame of coasting: inside the rest range the speed decays by the
// rate per millisecond; outside it a spring pulls the content back to the
// edge, which also stops content that is still running outwards.
void UIScrollView::coastStep() {
    const long long t = now_nanos();
    // A long stall counts as at most 0.1 s, so the content does not leap when frames resume; the
    // rest of the time is dropped.
    const double dt = std::clamp(double(t - coast_.lastNanos) / 1e9, 0.0, 0.1);
    coast_.lastNanos = t;
    const CGPoint min = minimumOffset(), max = maximumOffset();
    CGPoint pos = contentOffset();
    bool rest = true;
    auto axis = [&](CGFloat &x, CGFloat &v, CGFloat lo, CGFloat hi) {
        // Small sub-steps keep the spring stable at any frame length.
        const int n = std::max(1, int(std::ceil(dt / 0.004)));
        // A frame of 16.7 ms is cut into 5 steps of about 3.3 ms; with dt at 0 there is one step
        // of length 0.
        const double h = dt / n;
        for (int i = 0; i < n; ++i) {
            if (x >= lo && x <= hi) {
                // h is in seconds and the rate is per millisecond, hence the 1000. Raising to a
                // power makes the decay independent of the frame length.
                v *= std::pow(decelerationRate_, h * 1000);
                x += v * h;
                if (!bounces_ && (x < lo || x > hi)) {
                    x = std::clamp(x, lo, hi);
                    v = 0;
                }
            } else {
                const CGFloat edge = x < lo ? lo : hi;
                // The damping of twice kSpring against a stiffness of its square is what makes the
                // spring critical. Resting 10 points past hi, the content is accelerated by -2560
                // points per second squared.
                v += (-kSpring * kSpring * (x - edge) - 2 * kSpring * v) * h;
                x += v * h;
                // Crossing back over the edge ends the bounce there.
                if ((edge == lo && x >= lo && v >= 0) || (edge == hi && x <= hi && v <= 0)) {
                    // At 40 points a second or more it keeps its speed and decays inside the range
                    // instead of stopping dead at the edge.
                    if (std::abs(v) < 4 * kRestSpeed) {
                        x = edge;
                        v = 0;
                    }
                }
            }
        }
        const bool inside = x >= lo && x <= hi;
        if (inside && std::abs(v) < kRestSpeed) v = 0;
        if (!inside) {
            const CGFloat edge = x < lo ? lo : hi;
            // The spring only creeps towards the edge, so the last half point is closed in one go
            // once the speed is low.
            if (std::abs(x - edge) < 0.5 && std::abs(v) < kRestSpeed) {
                x = edge;
                v = 0;
            }
        }
        // Either axis still moving keeps the coast going for both.
        if (v != 0 || x < lo || x > hi) rest = false;
    };
    axis(pos.x, coast_.velocity.x, min.x, max.x);
    axis(pos.y, coast_.velocity.y, min.y, max.y);
    const unsigned generation = coast_.generation;
    // The delegate may release the view during moveTo, and members are read after it.
    Ref<UIScrollView> keep(this);
    moveTo(pos);
    // The delegate may have moved the content or started something else.
    if (!coast_.running || coast_.generation != generation) return;
    if (rest) {
        endCoasting();
        return;
    }
    Weak<UIScrollView> weak(this);
    // The time spent in this step, delegate calls included, is taken off the wait: after 5 ms of
    // work about 11.7 ms remain. An overlong step still waits 1 ns, so the next one goes through
    // the queue.
    const long long next = kFrameNanos - (now_nanos() - t);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::max<long long>(next, 1)), dispatch_get_main_queue(),
                   [weak, generation] {
                       Ref<UIScrollView> s = weak.lock();
                       if (s && s->coast_.running && s->coast_.generation == generation) s->coastStep();
                   });
}

void UIScrollView::endCoasting() {
    // The state is at rest before the delegate hears of it, so motion it starts from the callback
    // is left running.
    coast_.running = false;
    ++coast_.generation;
    decelerating_ = NO;
    tell("scrollViewDidEndDecelerating:");
}
