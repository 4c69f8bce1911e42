// View controllers: each manages one view, loaded on first use, and may
// contain child controllers. Appearance calls come from the window (for its
// root) and are forwarded to the children whose views are shown; the full
// life cycle, presentation and the containers build on this.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIView.h"

#include <vector>

class UIViewController : public UIResponder {
    PAVO_OBJC_CLASS(UIViewController, UIResponder)
  public:
    UIViewController() = default;
    ~UIViewController() override;
    static void registerClass(pavo::objc::ClassBuilder<UIViewController> &b);

    // --- The view
    // Loads the view on first access (loadView, then viewDidLoad).
    UIView *view();
    void setView(UIView *view);
    BOOL isViewLoaded() const { return view_ != nullptr; }
    UIView *viewIfLoaded() const { return view_; }
    void loadViewIfNeeded() { view(); }
    // The default makes a plain view the size of the main screen, resizing
    // with its superview.
    virtual void loadView();
    virtual void viewDidLoad() {}

    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *title) { changeValue("title", title_, Ref<NSString>(title)); }

    // --- Appearance
    virtual void viewWillAppear(BOOL) {}
    virtual void viewDidAppear(BOOL) {}
    virtual void viewWillDisappear(BOOL) {}
    virtual void viewDidDisappear(BOOL) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    // Sends viewWillAppear:/viewWillDisappear: (once per change) and, when
    // forwarding automatically, the same to the children whose views are loaded.
    void beginAppearanceTransition_animated(BOOL appearing, BOOL animated);
    void endAppearanceTransition();
    virtual BOOL shouldAutomaticallyForwardAppearanceMethods() { return YES; }
    // YES between viewDidAppear: and viewWillDisappear:.
    BOOL isAppeared() const { return appearance_ == Appearance::appeared; }

    // --- Containment
    // Takes the child from its old parent and calls willMoveToParentViewController:;
    // the caller adds the child's view and calls didMoveToParentViewController:.
    // A controller cannot become its own or an ancestor's child (raises).
    void addChildViewController(UIViewController *child);
    // Calls didMoveToParentViewController: nil; the caller calls
    // willMoveToParentViewController: nil before.
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(UIViewController *) {}
    virtual void didMoveToParentViewController(UIViewController *) {}
    Ref<NSArray> childViewControllers() const;
    const std::vector<Ref<UIViewController>> &childList() const { return children_; }
    Ref<UIViewController> parentViewController() const { return parent_.lock(); }

    // The view's superview, else the parent controller.
    Ref<UIResponder> nextResponder() const override;

  private:
    enum class Appearance { disappeared, appearing, appeared, disappearing };

    Ref<UIView> view_;
    Ref<NSString> title_;
    std::vector<Ref<UIViewController>> children_;
    Weak<UIViewController> parent_;
    Appearance appearance_ = Appearance::disappeared;
    bool loadingView_ = false;
};
