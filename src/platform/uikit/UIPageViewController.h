// Pages: one child controller shown at a time (two side by side for a
// double-sided book, spine in the middle), its neighbours asked of the data
// source (`pageViewController:viewControllerBeforeViewController:` and
// `...AfterViewController:`, by selector, not retained).
//
// Scroll style: the pages sit in a paging scroll view; a drag brings in the
// neighbour on that side and settles on a page, a programmatic change scrolls
// to the new page on the clock. While the data source answers
// `presentationCountForPageViewController:` and
// `presentationIndexForPageViewController:` page dots (UIPageControl) show
// along the bottom.
//
// Page-curl style: the page turns like a book's: the old page curls away
// from its free edge (the spine is the left edge, or the top for vertical
// books) over the new one, drawn from pictures of both pages on the clock; a
// swipe turns one page either way.
//
// The delegate hears `pageViewController:willTransitionToViewControllers:`
// and `pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:`
// for changes the user made.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/uikit/UIClockAnimation.h"
#include "platform/uikit/UIPageControl.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UIViewController.h"

#include <functional>
#include <memory>
#include <optional>

enum UIPageViewControllerTransitionStyle : NSInteger {
    UIPageViewControllerTransitionStylePageCurl = 0,
    UIPageViewControllerTransitionStyleScroll = 1,
};
enum UIPageViewControllerNavigationOrientation : NSInteger {
    UIPageViewControllerNavigationOrientationHorizontal = 0,
    UIPageViewControllerNavigationOrientationVertical = 1,
};
enum UIPageViewControllerNavigationDirection : NSInteger {
    UIPageViewControllerNavigationDirectionForward = 0,
    UIPageViewControllerNavigationDirectionReverse = 1,
};
enum UIPageViewControllerSpineLocation : NSInteger {
    UIPageViewControllerSpineLocationNone = 0,
    UIPageViewControllerSpineLocationMin = 1,
    UIPageViewControllerSpineLocationMid = 2,
    UIPageViewControllerSpineLocationMax = 3,
};

// The options key of the spine location (an NSNumber).
extern NSString *const UIPageViewControllerOptionSpineLocationKey;

class UIPageViewController : public UIViewController {
    PAVO_OBJC_CLASS(UIPageViewController, UIViewController)
  public:
    UIPageViewController() = default;
    ~UIPageViewController() override;
    static void registerClass(pavo::objc::ClassBuilder<UIPageViewController> &b);
    Ref<NSObject> init() override;
    virtual Ref<UIPageViewController>
    initWithTransitionStyle_navigationOrientation_options(NSInteger style, NSInteger orientation,
                                                          NSDictionary *options);

    static double transitionDuration() { return 0.4; }

    NSInteger transitionStyle() const { return transitionStyle_; }
    NSInteger navigationOrientation() const { return orientation_; }
    // The platform fixes it at creation; the page-curl container may change it later.
    void setNavigationOrientation(NSInteger orientation) {
        orientation_ = orientation == UIPageViewControllerNavigationOrientationVertical ? orientation : 0;
    }
    NSInteger spineLocation() const { return spineLocation_; }
    BOOL isDoubleSided() const { return doubleSided_; }
    void setDoubleSided(BOOL doubleSided) { doubleSided_ = doubleSided; }

    virtual Ref<NSObject> dataSource() const { return dataSource_.lock(); }
    virtual void setDataSource(NSObject *dataSource);
    virtual Ref<NSObject> delegate() const { return delegate_.lock(); }
    virtual void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    Ref<NSArray> viewControllers() const;
    using Completion = std::function<void(BOOL finished)>;
    // Raises NSInvalidArgumentException when the number of controllers does
    // not fit the spine (two for the middle spine, else one). A change while
    // another runs ends that one first.
    virtual void setViewControllers_direction_animated_completion(NSArray *controllers, NSInteger direction,
                                                                  BOOL animated, Completion completion);
    // Turns one page as the user would (asking the data source), animated; NO when there is none.
    BOOL turnPage(NSInteger direction);

    // The page dots (scroll style, while the data source answers both presentation questions).
    UIPageControl *pageControl() const { return pageDots_.get(); }
    UIScrollView *scrollView() const { return scroll_.get(); }
    bool isTransitioning() const { return (animation_ && animation_->running()) || scrolling_ || changing_; }
    void finishTransition();
    // Asks the data source again whether to show page dots, and what they show.
    void refreshPageDots();

    void loadView() override;
    void viewWillAppear(BOOL animated) override;
    void viewWillLayoutSubviews() override;

    // The scroll view's delegate calls (scroll style).
    void scrollViewWillBeginDragging(UIScrollView *scrollView);
    void scrollViewDidEndDecelerating(UIScrollView *scrollView);
    void scrollViewDidEndScrollingAnimation(UIScrollView *scrollView);
    // Swipes turn pages in the page-curl style.
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *, UIEvent *) override {}
    void touchesCancelled_withEvent(NSSet *, UIEvent *) override { swipeStart_.reset(); }

  protected:
    // The neighbour the data source gives, or nil.
    Ref<UIViewController> neighbour(UIViewController *of, bool after);

  private:
    void install(std::vector<Ref<UIViewController>> pages);
    void change(std::vector<Ref<UIViewController>> pages, NSInteger direction, BOOL animated, bool byUser,
                Completion completion);
    void finishChange(std::vector<Ref<UIViewController>> old, bool byUser, bool completed);
    void layoutPages();
    CGRect pageFrame(size_t index, size_t count) const;
    void placeScrollSlots(UIViewController *before, UIViewController *after);
    bool horizontal() const { return orientation_ == UIPageViewControllerNavigationOrientationHorizontal; }

    NSInteger transitionStyle_ = UIPageViewControllerTransitionStyleScroll;
    NSInteger orientation_ = UIPageViewControllerNavigationOrientationHorizontal;
    NSInteger spineLocation_ = UIPageViewControllerSpineLocationNone;
    BOOL doubleSided_ = NO;
    Weak<NSObject> dataSource_, delegate_;
    std::vector<Ref<UIViewController>> pages_;
    Ref<UIScrollView> scroll_;
    Ref<UIPageControl> pageDots_;
    // Scroll style: the neighbours placed around the shown page while a drag runs.
    Ref<UIViewController> before_, after_;
    bool scrolling_ = false;
    bool changing_ = false; // a change is being set up
    Completion pendingCompletion_;
    std::vector<Ref<UIViewController>> pendingPages_, pendingOld_;
    bool pendingByUser_ = false;
    std::shared_ptr<pavo::uikit::ClockAnimation> animation_;
    Ref<UIView> curl_;
    std::optional<CGPoint> swipeStart_;
};
