// Two columns: the primary controller beside the secondary (detail) one on a
// wide screen, the primary column's width from the preferred fraction within
// its minimum and maximum; on a narrow screen the split view is collapsed
// and shows one controller, the secondary when there is one. The display
// mode can hide the primary column; its button (`displayModeButtonItem`)
// toggles it. The delegate (not retained) hears
// `splitViewController:willChangeToDisplayMode:`, is asked
// `targetDisplayModeForActionInSplitViewController:` and may take over
// `splitViewController:showDetailViewController:sender:`.
#pragma once

#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIViewController.h"

enum UISplitViewControllerDisplayMode : NSInteger {
    UISplitViewControllerDisplayModeAutomatic = 0,
    UISplitViewControllerDisplayModePrimaryHidden = 1,
    UISplitViewControllerDisplayModeAllVisible = 2,
    UISplitViewControllerDisplayModePrimaryOverlay = 3,
};

inline constexpr CGFloat UISplitViewControllerAutomaticDimension = -1;

class UISplitViewController : public UIViewController {
    PAVO_OBJC_CLASS(UISplitViewController, UIViewController)
  public:
    UISplitViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISplitViewController> &b);

    // Below this width the split view is collapsed.
    static constexpr CGFloat kRegularWidth = 768;

    Ref<NSArray> viewControllers() const;
    virtual void setViewControllers(NSArray *controllers);
    // Makes the controller the secondary one, unless the delegate takes it.
    virtual void showDetailViewController_sender(UIViewController *controller, NSObject *sender);

    NSInteger preferredDisplayMode() const { return preferredDisplayMode_; }
    void setPreferredDisplayMode(NSInteger mode);
    // What shows now (never automatic).
    NSInteger displayMode() const;
    BOOL isCollapsed() const;
    CGFloat preferredPrimaryColumnWidthFraction() const { return fraction_; }
    void setPreferredPrimaryColumnWidthFraction(CGFloat fraction);
    CGFloat minimumPrimaryColumnWidth() const { return minimum_; }
    void setMinimumPrimaryColumnWidth(CGFloat width);
    CGFloat maximumPrimaryColumnWidth() const { return maximum_; }
    void setMaximumPrimaryColumnWidth(CGFloat width);
    CGFloat primaryColumnWidth() const;
    // Made on first use; its action toggles the primary column.
    Ref<UIBarButtonItem> displayModeButtonItem();
    void displayModeButtonTapped(NSObject *sender);

    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    void loadView() override;
    void viewWillAppear(BOOL animated) override;
    void viewWillLayoutSubviews() override;

  private:
    void arrange();
    std::vector<Ref<UIViewController>> shownControllers() const;

    std::vector<Ref<UIViewController>> columns_;
    NSInteger preferredDisplayMode_ = UISplitViewControllerDisplayModeAutomatic;
    NSInteger shownMode_ = UISplitViewControllerDisplayModeAllVisible;
    CGFloat fraction_ = UISplitViewControllerAutomaticDimension;
    CGFloat minimum_ = UISplitViewControllerAutomaticDimension;
    CGFloat maximum_ = UISplitViewControllerAutomaticDimension;
    Ref<UIBarButtonItem> modeButton_;
    Ref<UIView> separator_;
    Weak<NSObject> delegate_;
};
