// View controllers: each manages one view, loaded on first use, and may
// contain child controllers. Appearance calls come from the window (for its
// root) and are forwarded to the children whose views are shown.
//
// Presentation: a presented controller's view goes on top of the presenter's
// window, filling it, before its appearance calls; the presenter keeps its view (covered) and, for the
// full-screen styles, gets its disappearance calls. An animated transition
// ends after transitionDuration on the process clock (a main-queue block, so
// the virtual clock moves it in tests); one without animation ends at once.
// When the presented controller's transitioning delegate answers an
// animation controller (UIViewControllerTransitioning.h), that one animates
// the views and the transition ends when it says, or after its duration;
// otherwise the presented controller's modal transition style animates them
// (UIModalTransitions.h).
// Completions run when the transition has ended.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIView.h"

#include <functional>
#include <vector>

enum UIModalTransitionStyle : NSInteger {
    UIModalTransitionStyleCoverVertical = 0,
    UIModalTransitionStyleFlipHorizontal = 1,
    UIModalTransitionStyleCrossDissolve = 2,
    UIModalTransitionStylePartialCurl = 3,
};

enum UIModalPresentationStyle : NSInteger {
    UIModalPresentationAutomatic = -2,
    UIModalPresentationNone = -1,
    UIModalPresentationFullScreen = 0,
    UIModalPresentationPageSheet = 1,
    UIModalPresentationFormSheet = 2,
    UIModalPresentationCurrentContext = 3,
    UIModalPresentationCustom = 4,
    UIModalPresentationOverFullScreen = 5,
    UIModalPresentationOverCurrentContext = 6,
};

enum UIStatusBarStyle : NSInteger {
    UIStatusBarStyleDefault = 0,
    UIStatusBarStyleLightContent = 1,
    UIStatusBarStyleDarkContent = 3,
};

// Portrait and both landscapes: a phone's default.
inline constexpr NSUInteger UIInterfaceOrientationMaskAllButUpsideDown = 26;

class UIViewController;

// What a higher layer adds to every controller (status-bar policy, presenting
// an ancestor), installed once; each member gets the platform's own answer or
// step to fall back on. Without one the platform's own behaviour holds.
class UIViewControllerExtension {
  public:
    virtual ~UIViewControllerExtension() = default;
    virtual BOOL prefersStatusBarHidden(UIViewController *controller, BOOL platformAnswer) = 0;
    virtual NSInteger preferredStatusBarStyle(UIViewController *controller, NSInteger platformAnswer) = 0;
    // Answers true when it handled the request; false lets the platform present.
    virtual bool presentViewController(UIViewController *presenter, UIViewController *presented,
                                       BOOL animated, std::function<void()> &completion) = 0;
};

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
    // Also the title of the navigation item and the tab-bar item made so far.
    virtual void setTitle(NSString *title);
    // Made on first use, with the controller's title.
    virtual Ref<UINavigationItem> navigationItem();
    virtual Ref<UITabBarItem> tabBarItem();
    virtual void setTabBarItem(UITabBarItem *item) { tabBarItem_ = item; }

    // --- Appearance
    virtual void viewWillAppear(BOOL) {}
    virtual void viewDidAppear(BOOL) {}
    virtual void viewWillDisappear(BOOL) {}
    virtual void viewDidDisappear(BOOL) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    // The view's safe area changed; sent in the layout pass, before viewWillLayoutSubviews.
    virtual void viewSafeAreaInsetsDidChange() {}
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

    // --- Presentation
    using Completion = std::function<void()>;
    // Through the installed extension, else presentPlatform.
    void presentViewController_animated_completion(UIViewController *controller, BOOL animated,
                                                   Completion completion);
    // The platform's presentation: nothing (and no completion) for nil, for a
    // controller already presented or with a parent, or while this one
    // already presents another.
    void presentPlatform(UIViewController *controller, BOOL animated, Completion completion);
    // Dismisses what this controller presents (with everything above it), or
    // this controller when it presents nothing and is presented. The
    // completion runs once the dismissal has ended; with nothing to dismiss, at once.
    void dismissViewControllerAnimated_completion(BOOL animated, Completion completion);
    Ref<UIViewController> presentedViewController() const { return presented_; }
    Ref<UIViewController> presentingViewController() const { return presenting_.lock(); }
    BOOL isBeingPresented() const { return beingPresented_; }
    BOOL isBeingDismissed() const { return beingDismissed_; }
    // Seconds an animated presentation or dismissal takes.
    static double transitionDuration() { return 0.3; }

    UIModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(UIModalTransitionStyle style) { transitionStyle_ = style; }
    UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    virtual void setModalPresentationStyle(UIModalPresentationStyle style) { presentationStyle_ = style; }
    // Not retained, as on the platform.
    Ref<NSObject> transitioningDelegate() const { return transitioningDelegate_.lock(); }
    void setTransitioningDelegate(NSObject *delegate) { transitioningDelegate_ = delegate; }

    // --- Status bar and orientation
    // Through the installed extension, else the platform's own (shown, default style).
    virtual BOOL prefersStatusBarHidden();
    virtual NSInteger preferredStatusBarStyle();
    // Counts the requests; the headless screen has no status bar to redraw.
    void setNeedsStatusBarAppearanceUpdate() { ++statusBarUpdates_; }
    unsigned statusBarUpdateCount() const { return statusBarUpdates_; }
    virtual NSUInteger supportedInterfaceOrientations() { return UIInterfaceOrientationMaskAllButUpsideDown; }
    // The device profile's orientation is fixed, so there is nothing to re-evaluate.
    static void attemptRotationToDeviceOrientation() {}

    // --- Memory
    virtual void didReceiveMemoryWarning() {}

    static void setExtension(UIViewControllerExtension *extension);
    static UIViewControllerExtension *extension();

  private:
    enum class Appearance { disappeared, appearing, appeared, disappearing };
    bool coversPresenter() const;
    void finishTransition();
    void dismissChain(BOOL animated, Completion completion);

    Ref<UIView> view_;
    Ref<NSString> title_;
    Ref<UINavigationItem> navigationItem_;
    Ref<UITabBarItem> tabBarItem_;
    std::vector<Ref<UIViewController>> children_;
    Weak<UIViewController> parent_;
    Appearance appearance_ = Appearance::disappeared;
    bool loadingView_ = false;

    Ref<UIViewController> presented_;
    Weak<UIViewController> presenting_;
    Weak<NSObject> transitioningDelegate_;
    UIModalTransitionStyle transitionStyle_ = UIModalTransitionStyleCoverVertical;
    UIModalPresentationStyle presentationStyle_ = UIModalPresentationFullScreen;
    BOOL beingPresented_ = NO;
    BOOL beingDismissed_ = NO;
    // The end of a transition in flight (on the presented controller); a
    // later request runs it first, so transitions never overlap.
    std::function<void()> pendingEnd_;
    unsigned statusBarUpdates_ = 0;
};
