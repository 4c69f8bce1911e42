// The tab bar container of a running app: project windows as tabs. Windows
// arrive through `setWindows:` (the script property `windows`) or one at a
// time through openController:closure:, which adds the window as a tab when
// it is not one yet and selects it; opens wait for the container's content.
// Its navigation item follows the selected window's title and prompt while
// it inherits them, and every selection is told under "selectedIndex".
#pragma once

#include "app/PAVOContainerSupport.h"
#include "platform/uikit/UITabBarController.h"

class PAVOTabBarController : public pavo::app::WindowContainer<UITabBarController> {
    PAVO_OBJC_CLASS(PAVOTabBarController, UITabBarController)
  public:
    PAVOTabBarController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTabBarController> &b);
    Ref<NSObject> init() override;

    // ---- the open protocol ----
    void openController_closure(UIViewController *controller, brindle_closure_t *closure) override;
    Ref<UIViewController> selectedViewController() override {
        return UITabBarController::selectedViewController();
    }
    void setWindows(NSArray *windows) { setViewControllers(windows); }
    Ref<NSArray> windows() const { return viewControllers(); }
    void showViewController_sender(UIViewController *controller, NSObject *) {
        openController_closure(controller, nullptr);
    }

    // ---- selection ----
    // The window's content is built first when it is not yet.
    void setSelectedIndex(NSUInteger index) override;
    // Only a tab is selected.
    void setSelectedViewController(UIViewController *controller) override;
    // The index to select is the last tab whose object ID is selectedItemObjectID, else the current one.
    void setViewControllers_animated(NSArray *controllers, BOOL animated) override;
    void tabBarController_didSelectViewController(UITabBarController *, UIViewController *);

    BOOL tabBarTranslucent() { return tabBar()->isTranslucent(); }
    void setTabBarTranslucent(BOOL translucent) { tabBar()->setTranslucent(translucent); }
    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);
    Ref<UIImage> imageWithObjectID(NSObject *number);

    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  protected:
    // The selected window when the windows manage the status bar, else none.
    Ref<UIViewController> statusBarWindow() override {
        return state_.statusBarManagedByWindows ? UITabBarController::selectedViewController() : nullptr;
    }

  private:
    void selectionChanged();

    pavo::app::TitleInheritance titles_;
    uint32_t selectedItemObjectID_ = 0xFFFFFFFF;
    Ref<NSObject> fakeTintColor_;
};
