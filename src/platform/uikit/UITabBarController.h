// Tabs: one child controller per tab, the selected one's view filling the
// controller's view under the tab bar along the bottom. Selecting a tab (by
// index, by controller, or by a tap on the bar) swaps the shown view with the
// children's appearance calls; a tap asks the delegate first
// (`tabBarController:shouldSelectViewController:`) and tells it after
// (`tabBarController:didSelectViewController:`).
#pragma once

#include "platform/uikit/UITabBar.h"
#include "platform/uikit/UIViewController.h"

class UITabBarController : public UIViewController {
    PAVO_OBJC_CLASS(UITabBarController, UIViewController)
  public:
    UITabBarController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITabBarController> &b);

    Ref<NSArray> viewControllers() const;
    virtual void setViewControllers(NSArray *controllers) { setViewControllers_animated(controllers, NO); }
    // Keeps the selected controller when it stays, else selects the first tab.
    // A controller that is already in another container raises NSInvalidArgumentException.
    virtual void setViewControllers_animated(NSArray *controllers, BOOL animated);
    // NSNotFound without tabs.
    NSUInteger selectedIndex() const { return selectedIndex_; }
    // An index out of range is ignored.
    virtual void setSelectedIndex(NSUInteger index);
    virtual Ref<UIViewController> selectedViewController();
    // Only a controller that is one of the tabs is selected.
    virtual void setSelectedViewController(UIViewController *controller);
    UITabBar *tabBar();
    // The platform's "More" list is not modelled: always nil.
    Ref<UIViewController> moreNavigationController() const { return nullptr; }

    // Not retained.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    // The tab bar's tap: asks the delegate, selects, tells the delegate.
    void userSelectedItem(UITabBarItem *item);
    // The tab bar controller that holds a controller (it or a parent), or nil.
    static Ref<UITabBarController> of(UIViewController *controller);

    void loadView() override;
    // Puts the selected tab's view in before the appearance calls reach it.
    void viewWillAppear(BOOL animated) override;
    void viewWillLayoutSubviews() override;

  private:
    void show(NSUInteger index);
    void ensureShown();
    void syncItems();

    std::vector<Ref<UIViewController>> tabs_;
    NSUInteger selectedIndex_ = NSNotFound;
    Ref<UITabBar> tabBar_;
    Weak<NSObject> delegate_;
    Weak<UIViewController> shown_;
};
