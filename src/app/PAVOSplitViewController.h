// The split container of a running app: the first window in the primary
// column and one detail window at a time in the secondary one, each column a
// navigation controller of the container's own; the shown detail window
// carries the display-mode button. Its data set lists its detail windows.
// Opens wait for its content, as every container's do.
#pragma once

#include "app/PAVOContainerSupport.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UISplitViewController.h"

class PAVOSplitViewController : public pavo::app::WindowContainer<UISplitViewController> {
    PAVO_OBJC_CLASS(PAVOSplitViewController, UISplitViewController)
  public:
    PAVOSplitViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSplitViewController> &b);
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    void openController_closure(UIViewController *controller, brindle_closure_t *closure) override;
    // The top of the detail column, else the last column.
    Ref<UIViewController> selectedViewController() override;
    // First the primary window, then the detail windows.
    void setWindows(NSArray *windows);
    Ref<NSArray> windows() const;
    void setSelectedViewController(UIViewController *controller);
    // With two windows the detail window shows that row; with more, the window after it.
    void openDetailWindowAtIndex(NSUInteger index);
    Ref<UINavigationController> defaultMasterNavigationController();
    Ref<UINavigationController> defaultDetailNavigationController();
    // The first toolbar among the selected window's view's direct subviews.
    Ref<UIView> toolbar();
    // Bar 0 the left item, 1 the right item, 2 the toolbar's items.
    void addBarButtonItem_inBar(NSObject *item, NSInteger bar);
    void removeBarButtonItem_fromBar(NSObject *item, NSInteger bar);
    Ref<NSObject> dataSet();
    void setDataSet(NSObject *dataSet) { dataSet_ = dataSet; }
    NSUInteger currentDetailRow() const { return detailRow_; }

    // Windows never decide the status bar: the flag is kept and reads back as NO.
    BOOL statusBarManagedByWindows() const { return NO; }
    void setStatusBarManagedByWindows(BOOL managed) { state_.statusBarManagedByWindows = managed; }

    void navigationController_willShowViewController_animated(UINavigationController *nav,
                                                              UIViewController *controller, BOOL animated);
    // The split view's delegate: the mode button goes on the detail column's
    // top window, and the platform arranges the columns itself.
    NSInteger targetDisplayModeForActionInSplitViewController(UISplitViewController *) { return 0; }
    Ref<UIViewController>
    splitViewController_separateSecondaryViewControllerFromPrimaryViewController(UISplitViewController *,
                                                                                 UIViewController *);
    void splitViewController_willChangeToDisplayMode(UISplitViewController *, NSInteger mode);
    BOOL splitViewController_showDetailViewController_sender(UISplitViewController *,
                                                             UIViewController *controller, NSObject *);

    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    void placeModeButton(UIViewController *window);
    void applyRow(UIViewController *window);
    static bool holds(UIViewController *in, UIViewController *window);
    // The collapsed layout: the detail column pushed onto the primary one.
    UINavigationController *collapsedPrimary();

    std::vector<Ref<UIViewController>> configured_;
    Ref<UINavigationController> master_, detail_;
    BOOL showsModeButton_ = YES;
    NSUInteger detailRow_ = NSUInteger(-1);
    Ref<NSObject> dataSet_, tint_, barTint_;
};
