// The page containers of a running app: project windows as the pages of a
// page view controller, turned with a page curl (PAVOPageCurlViewController)
// or scrolled with page dots of its own (PAVOPageScrollViewController over
// PAVOCustomPageViewController). Each is its own data source (the windows in
// order), opens a window by turning to it (adding it as the last page when
// it is not one yet), chooses the first page by "selectedItemObjectID" or
// "selectedItemIndex", and follows the shown page's title and prompt.
#pragma once

#include "app/PAVOContainerSupport.h"
#include "platform/uikit/UIPageViewController.h"
#include "views/DMPageControl.h"

// What both page containers do with their windows.
class PAVOPagedWindows {
  public:
    virtual ~PAVOPagedWindows() = default;
    std::vector<Ref<UIViewController>> pages;
    pavo::app::PageChoice choice;
    pavo::app::TitleInheritance titles;
    // The shown page's position among the pages, or NSNotFound.
    NSUInteger indexOf(UIPageViewController *pvc) const;
};

class PAVOPageCurlViewController : public pavo::app::WindowContainer<UIPageViewController>,
                                   public PAVOPagedWindows {
    PAVO_OBJC_CLASS(PAVOPageCurlViewController, UIPageViewController)
  public:
    PAVOPageCurlViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPageCurlViewController> &b);
    Ref<NSObject> init() override;
    Ref<PAVOPageCurlViewController> initWithNavigationOrientationNumber_options(NSNumber *orientation,
                                                                                NSDictionary *options);
    Ref<UIPageViewController>
    initWithTransitionStyle_navigationOrientation_options(NSInteger style, NSInteger orientation,
                                                          NSDictionary *options) override;
    static Ref<NSMutableDictionary> defaultProperties();
    static SEL classInitSelector() { return SEL("initWithNavigationOrientationNumber:options:"); }
    static Ref<NSArray> classInitArgsProperties();

    void openController_closure(UIViewController *controller, brindle_closure_t *closure) override;
    Ref<UIViewController> selectedViewController() override;
    void setWindows(NSArray *windows) { setViewControllers(windows); }
    Ref<NSArray> windows() const;
    // Turns to the window, adding it as the last page when it is not one.
    void showViewController_sender(UIViewController *window, NSObject *) {
        openController_closure(window, nullptr);
    }
    void setViewControllers(NSArray *windows);
    NSUInteger selectedIndex() const { return indexOf(const_cast<PAVOPageCurlViewController *>(this)); }
    void setSelectedIndex(NSUInteger index) { setSelectedIndex_animated_closure(index, NO, nullptr); }
    void setSelectedIndex_animated_closure(NSUInteger index, BOOL animated, brindle_closure_t *closure);
    void setSelectedViewController_animated_closure(UIViewController *window, BOOL animated,
                                                    brindle_closure_t *closure);
    void setViewControllers_direction_animated_completion(NSArray *controllers, NSInteger direction,
                                                          BOOL animated, Completion completion) override;

    Ref<UIViewController> pageViewController_viewControllerBeforeViewController(UIPageViewController *,
                                                                                UIViewController *page);
    Ref<UIViewController> pageViewController_viewControllerAfterViewController(UIPageViewController *,
                                                                               UIViewController *page);
    void
    pageViewController_didFinishAnimating_previousViewControllers_transitionCompleted(UIPageViewController *,
                                                                                      BOOL, NSArray *, BOOL);

    // Pages never decide the status bar: the flag is taken and reads back as NO.
    BOOL statusBarManagedByWindows() const { return NO; }
    void setStatusBarManagedByWindows(BOOL) {}

    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
};

// A scroll-style page view controller with page dots of its own
// (DMPageControl) while its real data source answers both presentation
// questions; a proxy between it and the platform answers neither, so no
// other indicator shows.
class PAVOCustomPageViewController : public UIPageViewController {
    PAVO_OBJC_CLASS(PAVOCustomPageViewController, UIPageViewController)
  public:
    PAVOCustomPageViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCustomPageViewController> &b);
    Ref<NSObject> init() override;
    Ref<UIPageViewController>
    initWithTransitionStyle_navigationOrientation_options(NSInteger style, NSInteger orientation,
                                                          NSDictionary *options) override;
    Ref<NSObject> dataSource() const override;
    void setDataSource(NSObject *dataSource) override;
    Ref<NSObject> delegate() const override;
    void setDelegate(NSObject *delegate) override;
    void setViewControllers_direction_animated_completion(NSArray *controllers, NSInteger direction,
                                                          BOOL animated, Completion completion) override;
    DMPageControl *pageDots() const { return dots_.get(); }
    void resetPageControl();
    void pageControlValueHasChanged(NSObject *sender);
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;

  protected:
    // New page dots were made (the view loaded with a data source that answers).
    virtual void pageDotsMade() {}

    Ref<NSObject> proxy_;
    Ref<DMPageControl> dots_;
};

class PAVOPageScrollViewController : public pavo::app::WindowContainer<PAVOCustomPageViewController>,
                                     public PAVOPagedWindows {
    PAVO_OBJC_CLASS(PAVOPageScrollViewController, PAVOCustomPageViewController)
  public:
    PAVOPageScrollViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPageScrollViewController> &b);
    Ref<NSObject> init() override;
    Ref<PAVOPageScrollViewController> initWithNavigationOrientationNumber_options(NSNumber *orientation,
                                                                                  NSDictionary *options);
    Ref<UIPageViewController>
    initWithTransitionStyle_navigationOrientation_options(NSInteger style, NSInteger orientation,
                                                          NSDictionary *options) override;
    static Ref<NSMutableDictionary> defaultProperties();
    static SEL classInitSelector() { return SEL("initWithNavigationOrientationNumber:options:"); }
    static Ref<NSArray> classInitArgsProperties();

    void openController_closure(UIViewController *controller, brindle_closure_t *closure) override;
    Ref<UIViewController> selectedViewController() override;
    void setWindows(NSArray *windows) { setViewControllers(windows); }
    Ref<NSArray> windows() const;
    // Opens the container in the given controller.
    void showViewController_sender(UIViewController *controller, NSObject *) {
        openIn_closure(controller, nullptr);
    }
    void setViewControllers(NSArray *windows);
    NSUInteger selectedIndex() const { return indexOf(const_cast<PAVOPageScrollViewController *>(this)); }
    void setSelectedIndex(NSUInteger index) { setSelectedIndex_animated_closure(index, NO, nullptr); }
    void setSelectedIndex_animated_closure(NSUInteger index, BOOL animated, brindle_closure_t *closure);
    void setSelectedViewController_animated_closure(UIViewController *window, BOOL animated,
                                                    brindle_closure_t *closure);
    void setViewControllers_direction_animated_completion(NSArray *controllers, NSInteger direction,
                                                          BOOL animated, Completion completion) override;
    // Pages never decide the status bar: the flag is taken and reads back as NO.
    BOOL statusBarManagedByWindows() const { return NO; }
    void setStatusBarManagedByWindows(BOOL) {}
    BOOL pageControlHidden() const { return pageControlHidden_; }
    void setPageControlHidden(BOOL hidden);
    // Per-page dot images: each dictionary at position i names a project
    // image under "pageControlIndicatorImageId" for page i; others are skipped.
    void setPageControlIndicatorImages(NSArray *list);
    BOOL respondsToSelector(SEL selector) const override;
    void viewDidLoad() override;

    Ref<UIViewController> pageViewController_viewControllerBeforeViewController(UIPageViewController *,
                                                                                UIViewController *page);
    Ref<UIViewController> pageViewController_viewControllerAfterViewController(UIPageViewController *,
                                                                               UIViewController *page);
    NSInteger presentationCountForPageViewController(UIPageViewController *) {
        return NSInteger(pages.size());
    }
    NSInteger presentationIndexForPageViewController(UIPageViewController *);
    void
    pageViewController_didFinishAnimating_previousViewControllers_transitionCompleted(UIPageViewController *,
                                                                                      BOOL, NSArray *, BOOL);

    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  protected:
    void pageDotsMade() override;

  private:
    void applyIndicatorImages();

    BOOL pageControlHidden_ = NO;
    // The dots' settings as last given, kept for dots made later (they are
    // made when the view loads, after the project's keys are applied).
    Ref<UIColor> dotsOn_, dotsOff_;
    bool dotsOnSet_ = false, dotsOffSet_ = false;
    double dotsDiameter_ = -1, dotsSpace_ = -1; // -1: never given
    Ref<UIColor> dotsBackground_;
    Ref<NSArray> indicatorImages_;
};
