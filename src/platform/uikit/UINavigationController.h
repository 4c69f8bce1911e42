// A stack of view controllers: the top one's view fills the controller's
// view, under a navigation bar that shows the stack's navigation items.
// Pushing slides the new view in from the right over the old one, popping
// slides it back out; animated transitions run on the clock (a frame taken
// half-way shows both views), each controller's appearance calls bracket its
// transition, and a new request first ends the transition in flight.
//
// The bar overlays the content while it is translucent (the platform's
// default); an opaque bar puts the content below it. The toolbar, hidden at
// first, sits along the bottom.
#pragma once

#include "platform/uikit/UIClockAnimation.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIViewController.h"

#include <memory>

class UINavigationController : public UIViewController {
    PAVO_OBJC_CLASS(UINavigationController, UIViewController)
  public:
    UINavigationController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UINavigationController> &b);
    Ref<UINavigationController> initWithRootViewController(UIViewController *root);

    static double transitionDuration() { return 0.35; }

    // --- The stack
    Ref<NSArray> viewControllers() const;
    void setViewControllers(NSArray *controllers) { setViewControllers_animated(controllers, NO); }
    // The new stack's top slides in (a push when it is new, a pop when it was below).
    virtual void setViewControllers_animated(NSArray *controllers, BOOL animated);
    // Raises NSInvalidArgumentException for a navigation controller and for
    // a controller already on a stack or in another container.
    virtual void pushViewController_animated(UIViewController *controller, BOOL animated);
    // Nil when only the root is left.
    virtual Ref<UIViewController> popViewControllerAnimated(BOOL animated);
    // The popped controllers, bottom first; nil when `controller` is not on the stack.
    Ref<NSArray> popToViewController_animated(UIViewController *controller, BOOL animated);
    Ref<NSArray> popToRootViewControllerAnimated(BOOL animated);
    Ref<UIViewController> topViewController() const;
    // What the top controller presents, else the top.
    Ref<UIViewController> visibleViewController() const;
    const std::vector<Ref<UIViewController>> &stack() const { return stack_; }

    // The navigation controller that holds a controller (it or a parent), or nil.
    static Ref<UINavigationController> of(UIViewController *controller);

    // --- Bars
    UINavigationBar *navigationBar();
    BOOL isNavigationBarHidden() const { return navigationBarHidden_; }
    void setNavigationBarHidden(BOOL hidden) { setNavigationBarHidden_animated(hidden, NO); }
    void setNavigationBarHidden_animated(BOOL hidden, BOOL animated);
    UIToolbar *toolbar();
    BOOL isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(BOOL hidden) { setToolbarHidden_animated(hidden, NO); }
    void setToolbarHidden_animated(BOOL hidden, BOOL animated);

    // Not retained; told `navigationController:willShowViewController:animated:`
    // and `navigationController:didShowViewController:animated:` by selector.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    // The bar asks before the back button pops; YES lets it pop.
    virtual BOOL navigationBar_shouldPopItem(UINavigationBar *bar, UINavigationItem *item);
    // The back button: asks navigationBar:shouldPopItem:, then pops animated.
    void backButtonTapped();

    // A transition is running (pushes and pops in flight end it first).
    bool isTransitioning() const { return transition_ && transition_->running(); }
    void finishTransition();

    void loadView() override;
    // Puts the top view in before the appearance calls reach it.
    void viewWillAppear(BOOL animated) override;
    void viewWillLayoutSubviews() override;

  private:
    enum class Kind { push, pop };
    void transition(UIViewController *from, UIViewController *to, Kind kind, BOOL animated,
                    std::vector<Ref<UIViewController>> leaving);
    void syncBarItems();
    CGRect contentFrame();
    void tellDelegate(const char *selector, UIViewController *controller, BOOL animated);

    std::vector<Ref<UIViewController>> stack_;
    Ref<UINavigationBar> bar_;
    Ref<UIToolbar> toolbar_;
    BOOL navigationBarHidden_ = NO;
    BOOL toolbarHidden_ = YES;
    Weak<NSObject> delegate_;
    std::shared_ptr<pavo::uikit::ClockAnimation> transition_;
};
