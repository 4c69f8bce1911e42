// A page view controller that does its own paging: the page shown and its
// two neighbours sit in three slots of a paging scroll view (the queuing
// scroll view). It asks its data source for neighbours, runs programmatic
// and dragged page changes itself, forwards the pages' appearance calls by
// hand and shows its own page dots (DMPageControl) while the data source
// answers the presentation count and index. The platform base's own paging
// is never driven; this class keeps its own style, orientation, spine, data
// source, delegate and page.
#pragma once

#include "platform/uikit/UIPageViewController.h"
#include "views/DMPageControl.h"

#include <vector>

class UICustomPageViewController : public UIPageViewController {
    PAVO_OBJC_CLASS(UICustomPageViewController, UIPageViewController)
  public:
    UICustomPageViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UICustomPageViewController> &b);

    // The scroll style, horizontal, no options.
    Ref<NSObject> init() override;
    Ref<UIPageViewController>
    initWithTransitionStyle_navigationOrientation_options(NSInteger style, NSInteger orientation,
                                                          NSDictionary *options) override;

    NSInteger customTransitionStyle() const { return style_; }
    NSInteger customNavigationOrientation() const { return orientation_; }
    NSInteger customSpineLocation() const { return spine_; }
    Ref<NSObject> dataSource() const override { return dataSource_.lock(); }
    // Drops both cached neighbours; once the view is loaded, resets the dots.
    void setDataSource(NSObject *dataSource) override;
    Ref<NSObject> delegate() const override { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) override { delegate_ = delegate; }
    // The page shown, in a list of one.
    Ref<NSArray> currentViewControllers() const;
    BOOL customDoubleSided() const { return doubleSided_; }
    // Clears the flag whatever the argument.
    void clearDoubleSided(BOOL) { doubleSided_ = NO; }
    Ref<NSArray> gestureRecognizers() const { return gestureRecognizers_; }
    void setGestureRecognizers(NSArray *list) { gestureRecognizers_ = list; }
    DMPageControl *pageControl() const { return pageControl_.get(); }
    void setPageControl(DMPageControl *control) { pageControl_ = control; }
    BOOL wantsFullScreenLayout() const { return YES; }

    // Before the view appears the change waits (a later one replaces it);
    // a wrong count raises NSInvalidArgumentException.
    void setViewControllers_direction_animated_completion(NSArray *controllers, NSInteger direction,
                                                          BOOL animated, Completion completion) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(BOOL animated) override;
    void viewDidAppear(BOOL animated) override;
    void viewWillDisappear(BOOL animated) override;
    void viewDidDisappear(BOOL animated) override;
    // A new size of the root view lays the slots out again.
    void viewWillLayoutSubviews() override;
    BOOL shouldAutomaticallyForwardAppearanceMethods() override { return NO; }
    void didRotateFromInterfaceOrientation(NSInteger from);
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override {
        UIViewController::touchesBegan_withEvent(touches, event);
    }
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override {
        UIViewController::touchesEnded_withEvent(touches, event);
    }

    // The queuing scroll view's delegate.
    void scrollViewWillBeginDragging(UIScrollView *scrollView);
    void scrollViewDidEndDecelerating(UIScrollView *scrollView);

    void resetPageControl();
    void pageControlValueHasChanged(NSObject *sender);

    // ---- for tests ----
    UIScrollView *queuingScrollView() const { return queue_.get(); }
    UIView *slot(size_t i) const { return i < 3 ? slots_[i].get() : nullptr; }
    bool showingFirstViewController() const { return showingFirst_; }
    bool showingLastViewController() const { return showingLast_; }
    bool isAnimating() const { return animating_; }
    UIViewController *cachedBefore() const { return before_.get(); }
    UIViewController *cachedAfter() const { return after_.get(); }

  private:
    CGPoint pageStep() const;
    CGPoint slotOrigin(int i) const;
    void layoutSlots();
    // Puts the page's view into the slot, sized to it and stretching with it.
    void place(UIViewController *page, int slot);
    void jumpTo(int slot);
    Ref<UIViewController> ask(UIViewController *of, bool after);
    void scrollSet(Ref<UIViewController> page, NSInteger direction, BOOL animated, Completion completion,
                   bool gestureDriven);
    void finalizeScrollSet(Ref<UIViewController> page, NSInteger direction, Completion completion,
                           bool gestureDriven, BOOL finished);
    void lookUpNeighbours();
    void preloadScrollViewSubviews();
    void loadPage(int slot, bool after);
    void showLoaded(UIViewController *page, int slot);
    void finalizeScrollDragging();
    void adjustScrollForMissingViewController();
    void tellWillTransition(UIViewController *page);

    NSInteger style_ = UIPageViewControllerTransitionStyleScroll;
    NSInteger orientation_ = UIPageViewControllerNavigationOrientationHorizontal;
    NSInteger spine_ = UIPageViewControllerSpineLocationNone;
    Ref<UIViewController> current_;
    struct Pending {
        Ref<UIViewController> page;
        NSInteger direction = 0;
        BOOL animated = NO;
        Completion completion;
    };
    std::optional<Pending> pending_;
    Ref<UIScrollView> queue_;
    Ref<UIViewController> before_, after_;
    Ref<UIView> slots_[3];
    bool showingFirst_ = false, showingLast_ = false;
    bool appeared_ = false, animating_ = false;
    BOOL doubleSided_ = NO;
    Weak<NSObject> dataSource_, delegate_;
    Ref<NSArray> gestureRecognizers_;
    Ref<DMPageControl> pageControl_;
    CGSize laidOutSize_{0, 0};
};
