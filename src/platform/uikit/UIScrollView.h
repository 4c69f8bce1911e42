// The scroll view: a window onto content larger than itself. The content
// offset is the bounds' origin, so subviews move as it changes. A finger
// drags the content (past an edge at half speed while bouncing, else held at
// the edge). On lift-off the content coasts: its speed falls by
// `decelerationRate` every millisecond, and content that runs or was pulled
// past an edge is drawn back by a critically damped spring (the bounce); when
// paging it settles on the page the flick points to instead. Every frame is a
// main-queue block at 60 a second on the process clock, so the virtual clock
// moves it in tests. The delegate (not retained) hears, by selector and in
// this order: `scrollViewWillBeginDragging:`, `scrollViewDidScroll:` for each
// move, `scrollViewDidEndDragging:willDecelerate:`,
// `scrollViewWillBeginDecelerating:`, `scrollViewDidEndDecelerating:`; an
// animated `setContentOffset:animated:` ends in
// `scrollViewDidEndScrollingAnimation:`.
//
// A refresh control sits above the content; pulling the content down past
// it while dragging starts refreshing (value changed), and while it refreshes
// the content rests below it.
//
// Touches reach it from subviews that pass them on (the responder chain), as
// there are no gesture recognizers under it.
#pragma once

#include "platform/uikit/UIClockAnimation.h"
#include "platform/uikit/UIView.h"

#include <memory>

class UIRefreshControl;

// Speeds kept after one millisecond of coasting.
inline constexpr CGFloat UIScrollViewDecelerationRateNormal = 0.998;
inline constexpr CGFloat UIScrollViewDecelerationRateFast = 0.99;

class UIScrollView : public UIView {
    PAVO_OBJC_CLASS(UIScrollView, UIView)
  public:
    UIScrollView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIScrollView> &b);

    CGSize contentSize() const { return contentSize_; }
    void setContentSize(CGSize size) { changeValue("contentSize", contentSize_, size); }
    CGPoint contentOffset() const { return bounds().origin; }
    // Stops an offset animation in flight; tells the delegate it scrolled.
    void setContentOffset(CGPoint offset);
    // Animated: 0.3 s on the clock, then scrollViewDidEndScrollingAnimation:.
    void setContentOffset_animated(CGPoint offset, BOOL animated);
    UIEdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(UIEdgeInsets inset) { contentInset_ = inset; }
    CGFloat decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(CGFloat rate);

    UIRefreshControl *refreshControl() const;
    void setRefreshControl(UIRefreshControl *control);

    BOOL isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(BOOL paging) { pagingEnabled_ = paging; }
    BOOL bounces() const { return bounces_; }
    void setBounces(BOOL bounces) { bounces_ = bounces; }
    BOOL isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(BOOL enabled) { scrollEnabled_ = enabled; }
    BOOL alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(BOOL b) { alwaysBounceHorizontal_ = b; }
    BOOL alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(BOOL b) { alwaysBounceVertical_ = b; }
    // Kept and answered: this model draws no indicators.
    BOOL showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(BOOL shows) { showsHorizontal_ = shows; }
    BOOL showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(BOOL shows) { showsVertical_ = shows; }
    BOOL scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(BOOL scrolls) { scrollsToTop_ = scrolls; }

    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    BOOL isTracking() const { return tracking_; }
    BOOL isDragging() const { return dragging_; }
    BOOL isDecelerating() const { return decelerating_; }

    // The offsets the content may rest at: minus the top and left insets, to
    // content size plus the bottom and right insets minus bounds (never below
    // the minimum).
    CGPoint minimumOffset() const;
    CGPoint maximumOffset() const;

    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

    // What the refresh control asks of the scroll view it sits in.
    void refreshControlDidBeginRefreshing();
    void refreshControlDidEndRefreshing();

  protected:
    // Called after every change of the content offset, before the delegate hears it.
    virtual void contentOffsetDidChange() {}

  private:
    void tell(const char *selector);
    void moveTo(CGPoint offset);
    void stopMotion();
    void settle(CGPoint velocity);
    void animateTo(CGPoint target, double duration, bool decelerating);
    void coast(CGPoint velocity);
    void coastStep();
    void endCoasting();
    void placeRefreshControl();
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;

    CGSize contentSize_{0, 0};
    UIEdgeInsets contentInset_{};
    BOOL pagingEnabled_ = NO, bounces_ = YES, scrollEnabled_ = YES;
    BOOL alwaysBounceHorizontal_ = NO, alwaysBounceVertical_ = NO;
    BOOL showsHorizontal_ = YES, showsVertical_ = YES, scrollsToTop_ = YES;
    Weak<NSObject> delegate_;
    BOOL tracking_ = NO, dragging_ = NO, decelerating_ = NO;
    CGPoint touchStart_{}, offsetStart_{}, lastPoint_{};
    double lastTime_ = 0;
    CGPoint velocity_{};
    std::shared_ptr<pavo::uikit::ClockAnimation> animation_;
    CGFloat decelerationRate_ = UIScrollViewDecelerationRateNormal;
    // The coasting after a lift-off: speed in points a second, in offset terms.
    struct Coast {
        CGPoint velocity{};
        long long lastNanos = 0;
        unsigned generation = 0; // a frame of an earlier coast finds it changed
        bool running = false;
    } coast_;
    Ref<UIView> refreshView_; // the refresh control, held as a view so this header needs no more of it
};
