#include "platform/uikit/UIScrollView.h"

#include "platform/dispatch/clock.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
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

CGPoint touch_location(NSSet *touches, UIView *in, double *time) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (time) *time = std::chrono::duration<double>(pavo::dispatch::now()).count();
    // Where the finger is in the scroll view's superview, which the offset does not move.
    return touch ? touch->locationInView(in->superview() ? in->superview() : in) : CGPoint{};
}
} // namespace

CGPoint UIScrollView::maximumOffset() const {
    const CGSize b = bounds().size;
    return CGPoint{std::max<CGFloat>(0, contentSize_.width - b.width),
                   std::max<CGFloat>(0, contentSize_.height - b.height)};
}

bool UIScrollView::canScrollHorizontally() const {
    return alwaysBounceHorizontal_ || contentSize_.width > bounds().size.width;
}

bool UIScrollView::canScrollVertically() const {
    return alwaysBounceVertical_ || contentSize_.height > bounds().size.height;
}

void UIScrollView::tell(const char *selector) {
    Ref<NSObject> d = delegate();
    const SEL sel(selector);
    if (d && d->respondsToSelector(sel)) pavo::objc::send(d.get(), sel, static_cast<NSObject *>(this));
}

void UIScrollView::moveTo(CGPoint offset) {
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
    CGRect b = bounds();
    if (b.origin.x == offset.x && b.origin.y == offset.y) return;
    willChange("contentOffset");
    b.origin = offset;
    setBounds(b);
    didChange("contentOffset");
    tell("scrollViewDidScroll:");
}

void UIScrollView::setContentOffset(CGPoint offset) {
    if (animation_) {
        auto running = std::move(animation_);
        running->cancel();
    }
    decelerating_ = NO;
    // During a drag the finger keeps its hold on the content where it now is.
    const CGPoint was = contentOffset();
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
    if (animation_) {
        auto running = std::move(animation_);
        running->cancel();
    }
    const CGPoint from = contentOffset();
    decelerating_ = decelerating;
    Weak<UIScrollView> weak(this);
    animation_ = pavo::uikit::ClockAnimation::start(
        duration,
        [weak, from, target](double p) {
            if (Ref<UIScrollView> s = weak.lock())
                s->moveTo(CGPoint{from.x + (target.x - from.x) * p, from.y + (target.y - from.y) * p});
        },
        [weak, decelerating](bool finished) {
            Ref<UIScrollView> s = weak.lock();
            if (!s || !finished) return;
            s->animation_ = nullptr;
            s->decelerating_ = NO;
            s->tell(decelerating ? "scrollViewDidEndDecelerating:" : "scrollViewDidEndScrollingAnimation:");
        });
}

void UIScrollView::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    if (!scrollEnabled_) return;
    if (animation_) {
        // A finger on moving content stops it where it is.
        auto running = std::move(animation_);
        running->cancel();
        decelerating_ = NO;
    }
    tracking_ = YES;
    dragging_ = NO;
    touchStart_ = lastPoint_ = touch_location(touches, this, &lastTime_);
    offsetStart_ = contentOffset();
    velocity_ = CGPoint{};
}

void UIScrollView::touchesMoved_withEvent(NSSet *touches, UIEvent *) {
    if (!tracking_) return;
    double now = 0;
    const CGPoint p = touch_location(touches, this, &now);
    const CGFloat dx = canScrollHorizontally() ? p.x - touchStart_.x : 0;
    const CGFloat dy = canScrollVertically() ? p.y - touchStart_.y : 0;
    if (!dragging_) {
        if (std::hypot(dx, dy) < kDragSlop) return;
        dragging_ = YES;
        tell("scrollViewWillBeginDragging:");
    }
    const double dt = now - lastTime_;
    if (dt > 0) velocity_ = CGPoint{(p.x - lastPoint_.x) / dt, (p.y - lastPoint_.y) / dt};
    lastPoint_ = p;
    lastTime_ = now;
    const CGPoint max = maximumOffset();
    auto axis = [&](CGFloat start, CGFloat delta, CGFloat hi) {
        CGFloat v = start - delta;
        if (v < 0) v = bounces_ ? v / 2 : 0;
        if (v > hi) v = bounces_ ? hi + (v - hi) / 2 : hi;
        return v;
    };
    moveTo(CGPoint{axis(offsetStart_.x, dx, max.x), axis(offsetStart_.y, dy, max.y)});
}

void UIScrollView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (!tracking_) return;
    touchesMoved_withEvent(touches, event);
    tracking_ = NO;
    if (!dragging_) return;
    dragging_ = NO;
    settle(velocity_);
}

void UIScrollView::touchesCancelled_withEvent(NSSet *, UIEvent *) {
    if (!tracking_) return;
    tracking_ = NO;
    if (!dragging_) return;
    dragging_ = NO;
    settle(CGPoint{});
}

void UIScrollView::settle(CGPoint velocity) {
    const CGPoint max = maximumOffset(), now = contentOffset();
    CGPoint target = now;
    if (pagingEnabled_) {
        const CGSize page = bounds().size;
        auto pick = [](CGFloat offset, CGFloat start, CGFloat v, CGFloat size, CGFloat hi) {
            if (size <= 0) return CGFloat(0);
            CGFloat from = std::round(start / size);
            CGFloat to = std::round(offset / size);
            // A flick turns one page from where the drag began, whatever the distance.
            if (v < -kPageFlick)
                to = from + 1;
            else if (v > kPageFlick)
                to = from - 1;
            return std::clamp(to * size, CGFloat(0), hi);
        };
        target = CGPoint{pick(now.x, offsetStart_.x, velocity.x, page.width, max.x),
                         pick(now.y, offsetStart_.y, velocity.y, page.height, max.y)};
    } else {
        // The content coasts about a third of a second's worth of its speed.
        target = CGPoint{std::clamp<CGFloat>(now.x - velocity.x * 0.325, 0, max.x),
                         std::clamp<CGFloat>(now.y - velocity.y * 0.325, 0, max.y)};
    }
    const bool moves = target.x != now.x || target.y != now.y;
    Ref<NSObject> d = delegate();
    const SEL ended("scrollViewDidEndDragging:willDecelerate:");
    if (d && d->respondsToSelector(ended))
        pavo::objc::send(d.get(), ended, static_cast<NSObject *>(this), BOOL(moves));
    if (!moves) return;
    tell("scrollViewWillBeginDecelerating:");
    animateTo(target, pagingEnabled_ ? 0.3 : 0.5, true);
}
