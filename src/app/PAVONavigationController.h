// The navigation container of a running app: a navigation controller whose
// stack holds project windows. Opening a window into it pushes the window,
// or pops back to it when it is already on the stack; pushes asked for
// before its content is built wait for it. It exposes the bar's look (style,
// translucency, colours, images, title attributes, large titles) to the
// project and to scripts, and fires the container events.
#pragma once

#include "app/PAVOContainerSupport.h"
#include "platform/uikit/UINavigationController.h"

class PAVONavigationController : public pavo::app::WindowContainer<UINavigationController> {
    PAVO_OBJC_CLASS(PAVONavigationController, UINavigationController)
  public:
    PAVONavigationController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVONavigationController> &b);
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    uint32_t objectID() const { return objectID_; }
    // Every ID set also names the container: the project layout's logical name.
    void setObjectID(uint32_t objectID);
    // A tab-bar title customised apart from the title survives.
    void setTitle(NSString *title) override;

    // ---- the open protocol ----
    void openController_closure(UIViewController *controller, brindle_closure_t *closure) override;
    Ref<UIViewController> selectedViewController() override { return topViewController(); }

    // Pushes, or pops back to a controller already on the stack; waits for the content.
    void pushViewController_animated_closure(UIViewController *controller, BOOL animated,
                                             brindle_closure_t *closure);
    void pop() { popViewControllerAnimated(YES); }

    // A script bar button item used as the popped item's back item fires its action; the pop goes ahead.
    BOOL navigationBar_shouldPopItem(UINavigationBar *bar, UINavigationItem *item) override;

    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);
    BOOL navigationBarHiddenDefault() const { return isNavigationBarHidden(); }
    void setNavigationBarHiddenDefault(BOOL hidden) { setNavigationBarHidden_animated(hidden, NO); }
    BOOL navigationBarTranslucent() { return navigationBar()->isTranslucent(); }
    void setNavigationBarTranslucent(BOOL translucent) { navigationBar()->setTranslucent(translucent); }
    Ref<UIColor> navigationBarTintColor() { return navigationBar()->barTintColor(); }
    // The bar's colour, then a standard look in that colour; the compact and
    // scroll-edge (large title) looks take it too when the bar's colour is
    // used for large titles, and are cleared otherwise.
    void setNavigationBarTintColor(UIColor *color);
    BOOL preloadAllWindows() const { return preloadAllWindows_; }
    void setPreloadAllWindows(BOOL preload) { preloadAllWindows_ = preload; }
    Ref<UIImage> imageWithObjectNumberID(NSObject *number);

    // ---- status bar ----
    // The top window when the windows manage the status bar, else none.
    Ref<UIViewController> childViewControllerForStatusBarHidden();

    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  protected:
    Ref<UIViewController> statusBarWindow() override { return childViewControllerForStatusBarHidden(); }

  private:
    void setTitleAttributes(NSObject *value, bool large);

    uint32_t objectID_ = 0xFFFFFFFF;
    Ref<NSObject> fakeTintColor_;
    BOOL preloadAllWindows_ = NO;
    BOOL useBarColorForLargeTitle_ = NO;
};
