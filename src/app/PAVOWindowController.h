// The view controller of one project window.
//
// Its content (the window's controls) is built from the project the first
// time it is about to appear: its runtime instance's initContainer: runs the
// script's "_init_container" and fires "Load". Only once the content is built
// does it fire "WillShow", "DidShow", "WillHide" and "DidHide". Open requests
// made into it before that wait and run right after the build. A shake ends
// in the program-wide "NOTIFICATION_SHAKEMOTIONENDED" (the application's
// close gesture listens) and then "DidShake".
//
// It keeps its object ID in a field of its own, answers frame / setFrame:
// through its view so the controls factory can apply the geometry keys, and
// hands the shared view keys to the property helper.
#pragma once

#include "app/PAVONavigationItem.h"
#include "app/PAVONavigationProtocol.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/dispatch/block.h"
#include "platform/uikit/UIViewController.h"

class NSNotification;
class NSSet;

#include <functional>
#include <vector>

// Posted by a window controller (as the sender) when a shake motion ends.
inline constexpr const char *NOTIFICATION_SHAKEMOTIONENDED = "NOTIFICATION_SHAKEMOTIONENDED";

class PAVOWindowController : public UIViewController,
                             public PAVORuntimeInstanceProtocol,
                             public PAVONavigationProtocol {
    PAVO_OBJC_CLASS(PAVOWindowController, UIViewController)
  public:
    PAVOWindowController() = default;
    ~PAVOWindowController() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOWindowController> &b);

    // A controller without an interface file whose view is loaded at once.
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    uint32_t objectID() const { return objectID_; }
    // The first ID set also names the window: the project layout's logical name.
    void setObjectID(uint32_t objectID);
    CGRect frame();
    void setFrame(CGRect frame);
    CGRect bounds();
    void setBounds(CGRect bounds);
    CGPoint center() { return view()->center(); }
    void setCenter(CGPoint center) { view()->setCenter(center); }
    // The view's conversions; the other side is a view or a window.
    CGRect convertRect_fromView(CGRect rect, NSObject *other);
    CGRect convertRect_toView(CGRect rect, NSObject *other);
    // Stored only (nothing here has bars for scroll views to make room for);
    // a value equal to the current one is not passed on.
    BOOL automaticallyAdjustsScrollViewInsets() const { return adjustsScrollViewInsets_; }
    void setAutomaticallyAdjustsScrollViewInsets(BOOL adjusts);

    void viewDidLoad() override;
    void viewWillAppear(BOOL animated) override;
    void viewDidAppear(BOOL animated) override;
    void viewWillDisappear(BOOL animated) override;
    void viewDidDisappear(BOOL animated) override;
    // Both keep the safe views among the view's direct subviews filling its safe area.
    void viewSafeAreaInsetsDidChange() override;
    void viewDidLayoutSubviews() override;
    void motionEnded_withEvent(UIEventSubtype motion, UIEvent *event) override;
    // With dismissKeyboardOnTouch, a touch on the window ends editing in it first.
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;

    // The keyboard notification's event ("KeyboardWillShow", ...) with a Map of
    // "animationDuration", "beginRect" and "endRect", once the content is built.
    void dispatchKeyboardNotifications_obj(NSString *name, NSNotification *notification);
    // The first view, depth first from the window's view, that is the first responder.
    Ref<UIView> firstResponder();
    // The next text field after the focused one among the view's direct
    // subviews, else the first text field, becomes the first responder.
    void moveToNextField();

    // The content has been built (the runtime instance's container flag).
    BOOL contentBuilt() const { return runtimeInstance_ && runtimeInstance_->containerInited(); }

    // ---- the open protocol ----
    void open(brindle_closure_t *closure) override;
    void openIn_closure(NSObject *container, brindle_closure_t *closure) override;
    void openController_closure(UIViewController *controller, brindle_closure_t *closure) override;
    Ref<UIViewController> selectedViewController() override { return Ref<UIViewController>(this); }
    brindle_closure_t *openClosure() const override { return openClosure_; }
    void setOpenClosure(brindle_closure_t *closure) override;
    // Open requests waiting for the content (for tests and containers).
    size_t deferredOpenCount() const { return deferred_.size(); }

    // ---- status bar and orientation ----
    BOOL prefersStatusBarHidden() override;
    NSInteger preferredStatusBarStyle() override;
    NSInteger statusBarVisibility() const { return statusBarVisibility_; }
    void setStatusBarVisibility(NSInteger visibility);
    NSInteger statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(NSInteger style);
    NSUInteger supportedInterfaceOrientations() override { return supportedOrientations_; }
    // The device profile runs a current system, so the automatic style stays.
    void setModalPresentationStyle(UIModalPresentationStyle style) override;

    // ---- title, navigation and tab-bar items ----
    // A back-button or tab-bar title customised apart from the title survives.
    void setTitle(NSString *title) override;
    Ref<UINavigationItem> navigationItem() override;
    // A platform navigation item is taken as given; anything else resets the window's own.
    void setNavigationItem(NSObject *item);
    BOOL hasCustomNavigationItem() const { return customNavigationItem_; }
    void setNavigationLeftItems(NSArray *items);
    void setNavigationRightItems(NSArray *items);
    void setNavigationBackItem(NSObject *item);
    // The shown orientation variant's item while one is shown.
    Ref<UITabBarItem> tabBarItem() override;
    uint32_t titleViewTemplateID() const { return titleViewTemplateID_; }
    void setTitleViewTemplateID(uint32_t templateID) { titleViewTemplateID_ = templateID; }
    // The navigation item's title view, made again from the custom-view template.
    void resetNavigationItemTitleView();

    // ---- orientation variants ----
    Ref<PAVOWindowController> portrait() const { return portrait_.lock(); }
    Ref<PAVOWindowController> landscape() const { return landscape_.lock(); }
    // Each switches at once for the current status-bar orientation.
    void setPortrait(PAVOWindowController *variant);
    void setLandscape(PAVOWindowController *variant);
    Ref<PAVOWindowController> orientationSpecialization() const { return shownVariant_; }
    // Shows the variant for the orientation inside this window; YES when it swapped one in.
    BOOL switchToOrientation_duration(NSInteger orientation, double duration);
    // "WillRotate" (Int orientation, Float seconds) then the variant switch; "DidRotate" (Int previous).
    void willRotateToInterfaceOrientation_duration(NSInteger orientation, double duration);
    void didRotateFromInterfaceOrientation(NSInteger previous);

    BOOL dismissKeyboardOnTouch() const { return dismissKeyboardOnTouch_; }
    void setDismissKeyboardOnTouch(BOOL dismiss) { dismissKeyboardOnTouch_ = dismiss; }

    // Fires "_free_container"; with collect, then a full collection of the machine.
    void reset(BOOL collect);
    // The title, or "".
    Ref<NSString> String();
    // Keeps the view's script side alive while the machine collects.
    void brindleBlacken();

    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    // A nil instance releases the open closure first.
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    void fillSafeViews();
    void runDeferredOpens();
    brindle_vm *machine() const { return runtimeInstance_ ? runtimeInstance_->vm() : nullptr; }

    uint32_t objectID_ = 0xFFFFFFFF;
    BOOL adjustsScrollViewInsets_ = YES;
    bool setNameForFirstTime_ = true;
    NSUInteger supportedOrientations_ = 26;
    bool dismissKeyboardOnTouch_ = true;
    NSInteger statusBarVisibility_ = 0; // 0 inherit, 1 shown, 2 hidden
    NSInteger statusBarStyle_ = 0;      // 0 inherit, 10 the platform's default, else that style
    Ref<PAVORuntimeInstance> runtimeInstance_;
    brindle_closure_t *openClosure_ = nullptr; // retained in its machine while stored
    std::vector<std::function<void()>> deferred_;
    std::vector<Ref<NSObject>> keyboardObservers_; // once per window, removed when it goes
    Ref<UINavigationItem> navigationItem_;         // made on first use
    bool customNavigationItem_ = false;            // given from outside
    uint32_t titleViewTemplateID_ = 0;
    Ref<NSDictionary> navItemBackButton_;
    Weak<PAVOWindowController> portrait_, landscape_;
    Ref<PAVOWindowController> shownVariant_;
};
