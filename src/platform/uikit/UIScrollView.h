// The scroll view: a window onto content larger than itself. The content
// offset is the bounds' origin, so subviews move as it changes. A finger
// drags the content (past an edge at half speed while bouncing, else held at
// the edge); on lift-off the content decelerates, or, when paging, settles on
// the nearest page in the direction of the flick, and springs back inside
// its bounds, all as clock animations. The delegate (not retained) hears
// `scrollViewDidScroll:`, `scrollViewWillBeginDragging:`,
// `scrollViewDidEndDragging:willDecelerate:`, `scrollViewDidEndDecelerating:`
// and `scrollViewDidEndScrollingAnimation:` by selector.
//
// Touches reach it from subviews that pass them on (the responder chain), as
// there are no gesture recognizers under it.
#pragma once

#include "platform/uikit/UIClockAnimation.h"
#include "platform/uikit/UIView.h"

#include <memory>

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

    // The offsets the content may rest at: (0, 0) to content size minus bounds, at least 0.
    CGPoint maximumOffset() const;

    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

  private:
    void tell(const char *selector);
    void moveTo(CGPoint offset);
    void settle(CGPoint velocity);
    void animateTo(CGPoint target, double duration, bool decelerating);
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
};
