// The player's navigation controller: a stack of view controllers whose top
// one is shown as its child, filling its view. It is the window's root while
// no app runs; a running app's first window is presented over it.
#pragma once

#include "platform/uikit/UIViewController.h"

#include <vector>

class PVNavController : public UIViewController {
    PAVO_OBJC_CLASS(PVNavController, UIViewController)
  public:
    PVNavController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVNavController> &b);

    Ref<NSArray> viewControllers() const;
    // Replaces the stack; the new top is shown.
    void setViewControllers(NSArray *controllers);
    void pushViewController_animated(UIViewController *controller, BOOL animated);
    // The top one, unless it is the only one (nil then).
    Ref<UIViewController> popViewControllerAnimated(BOOL animated);
    Ref<UIViewController> topViewController() const;

  private:
    void show(UIViewController *next);

    std::vector<Ref<UIViewController>> stack_;
};
