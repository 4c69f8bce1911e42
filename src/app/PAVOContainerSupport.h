// What every window container shares (navigation, tab bar, split, page
// scroll and page curl): its runtime instance, its open closure (retained in
// the machine while held), the opens that wait for its content, the status
// bar it asks for, its orientation mask, and the steps of appearing.
//
// Each container derives from WindowContainer over its platform base class:
// it holds the ContainerState and answers the members that every container
// answers alike, so the containers keep their platform base classes.
#pragma once

#include "app/PAVONavigationProtocol.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge_closure_value.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

#include <functional>
#include <vector>

namespace pavo::objc {
template <class T> class ClassBuilder;
}

namespace pavo::app {

class ContainerState {
  public:
    ~ContainerState();

    Ref<PAVORuntimeInstance> runtimeInstance() const { return runtimeInstance_; }
    // A nil instance releases the open closure first.
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance);
    brindle_closure_t *openClosure() const { return openClosure_; }
    void setOpenClosure(brindle_closure_t *closure);
    // A container without a runtime instance counts as built.
    bool built() const { return !runtimeInstance_ || runtimeInstance_->containerInited(); }
    // The content is not built yet: opens wait for it.
    bool waiting() const { return runtimeInstance_ && !runtimeInstance_->containerInited(); }
    brindle_vm *machine() const { return runtimeInstance_ ? runtimeInstance_->vm() : nullptr; }

    // Holds `again` (which repeats the open with the closure it is given)
    // until the content is built; the closure stays retained meanwhile.
    void defer(brindle_closure_t *closure, std::function<void(brindle_closure_t *)> again);
    size_t deferredCount() const { return deferred_.size(); }

    // Before the platform's appearance work: builds the content once, then "WillShow".
    void willAppear(UIViewController *self);
    // After it: the waiting opens in order (and those they queued), then the
    // open closure, run once with the container's script instance as self and argument.
    void afterAppear(UIViewController *self);
    // Fires a show or hide event while the content is built.
    void fire(NSObject *self, const char *event);

    // openIn:closure: of every container: the closure becomes its own; the
    // target is the container when it is a view controller, else where the
    // application says; a target that opens controllers opens it, any other presents it.
    void openIn(UIViewController *self, NSObject *container, brindle_closure_t *closure);

    NSInteger statusBarVisibility = 0; // 0 inherit, 1 shown, 2 hidden
    NSInteger statusBarStyle = 0;      // 0 inherit, 10 the platform's default, else that style
    BOOL statusBarManagedByWindows = NO;
    NSUInteger orientations = 26;
    BOOL prefersStatusBarHidden(BOOL inherited) const;
    NSInteger preferredStatusBarStyle(NSInteger inherited) const;
    // Store and, when changed, ask the platform to read the status bar again.
    void setStatusBarVisibility(UIViewController *self, NSInteger value);
    void setStatusBarStyle(UIViewController *self, NSInteger value);

  private:
    Ref<PAVORuntimeInstance> runtimeInstance_;
    brindle_closure_t *openClosure_ = nullptr;
    std::vector<std::function<void()>> deferred_;
};

// Between a container and its platform base: the script instance, the open
// closure and the opens that wait, the status bar, the orientation mask and
// the appearance steps, all over the container's ContainerState. The
// container registers these members under their selectors itself.
template <class Base>
class WindowContainer : public Base, public PAVORuntimeInstanceProtocol, public PAVONavigationProtocol {
  public:
    // ---- script side and the open protocol ----
    Ref<PAVORuntimeInstance> runtimeInstance() const override { return state_.runtimeInstance(); }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override {
        state_.setRuntimeInstance(runtimeInstance);
    }
    void open(brindle_closure_t *closure) override { openIn_closure(nullptr, closure); }
    void openIn_closure(NSObject *container, brindle_closure_t *closure) override {
        state_.openIn(this, container, closure);
    }
    brindle_closure_t *openClosure() const override { return state_.openClosure(); }
    void setOpenClosure(brindle_closure_t *closure) override { state_.setOpenClosure(closure); }
    size_t deferredOpenCount() const { return state_.deferredCount(); }

    // ---- status bar and orientation ----
    // The window that decides the status bar answers; else the container's own setting.
    BOOL prefersStatusBarHidden() override {
        if (Ref<UIViewController> window = statusBarWindow()) return window->prefersStatusBarHidden();
        return state_.prefersStatusBarHidden(UIViewController::prefersStatusBarHidden());
    }
    NSInteger preferredStatusBarStyle() override {
        if (Ref<UIViewController> window = statusBarWindow()) return window->preferredStatusBarStyle();
        return state_.preferredStatusBarStyle(UIViewController::preferredStatusBarStyle());
    }
    NSInteger statusBarVisibility() const { return state_.statusBarVisibility; }
    void setStatusBarVisibility(NSInteger v) { state_.setStatusBarVisibility(this, v); }
    NSInteger statusBarStyle() const { return state_.statusBarStyle; }
    void setStatusBarStyle(NSInteger v) { state_.setStatusBarStyle(this, v); }
    BOOL statusBarManagedByWindows() const { return state_.statusBarManagedByWindows; }
    void setStatusBarManagedByWindows(BOOL managed) {
        if (managed == state_.statusBarManagedByWindows) return;
        state_.statusBarManagedByWindows = managed;
        this->setNeedsStatusBarAppearanceUpdate();
    }
    NSUInteger supportedInterfaceOrientations() override { return state_.orientations; }

    // ---- geometry: the root view's ----
    CGRect frame() { return this->view()->frame(); }
    void setFrame(CGRect frame) { this->view()->setFrame(frame); }
    CGRect bounds() { return this->view()->bounds(); }
    void setBounds(CGRect bounds) { this->view()->setBounds(bounds); }
    CGPoint center() { return this->view()->center(); }
    void setCenter(CGPoint center) { this->view()->setCenter(center); }

    // Registration, in the order the containers show them: the runtime
    // instance and the open protocol; the status bar keys.
    template <class C> static void registerOpenMembers(pavo::objc::ClassBuilder<C> &b) {
        b.property("runtimeInstance", &C::runtimeInstance, &C::setRuntimeInstance, "&,N")
            .method("open:", &C::open)
            .method("openIn:closure:", &C::openIn_closure)
            .method("openController:closure:", &C::openController_closure)
            .method("selectedViewController", &C::selectedViewController)
            .method("openClosure", &C::openClosure)
            .method("setOpenClosure:", &C::setOpenClosure);
    }
    template <class C> static void registerGeometry(pavo::objc::ClassBuilder<C> &b) {
        b.property("frame", &C::frame, &C::setFrame)
            .property("bounds", &C::bounds, &C::setBounds)
            .property("center", &C::center, &C::setCenter);
    }
    template <class C> static void registerStatusBar(pavo::objc::ClassBuilder<C> &b) {
        b.property("statusBarVisibility", &C::statusBarVisibility, &C::setStatusBarVisibility)
            .property("statusBarStyle", &C::statusBarStyle, &C::setStatusBarStyle)
            .property("statusBarManagedByWindows", &C::statusBarManagedByWindows,
                      &C::setStatusBarManagedByWindows);
    }

    // ---- appearance: the content is built before the first "WillShow" ----
    void viewWillAppear(BOOL animated) override {
        Ref<UIViewController> keep(this);
        state_.willAppear(this);
        Base::viewWillAppear(animated);
        state_.afterAppear(this);
    }
    void viewDidAppear(BOOL animated) override {
        state_.fire(this, "DidShow");
        Base::viewDidAppear(animated);
    }
    void viewWillDisappear(BOOL animated) override {
        state_.fire(this, "WillHide");
        Base::viewWillDisappear(animated);
    }
    void viewDidDisappear(BOOL animated) override {
        state_.fire(this, "DidHide");
        Base::viewDidDisappear(animated);
    }

  protected:
    // The window whose status bar the container shows, or none (the default).
    virtual Ref<UIViewController> statusBarWindow() { return nullptr; }

    ContainerState state_;
};

// The container's navigation item follows the selected window's title and
// prompt while it inherits them (tab bar, page containers): one window is
// watched at a time.
class TitleInheritance {
  public:
    ~TitleInheritance() { follow(nullptr, nullptr); }
    BOOL inheritsTitle = YES, inheritsPrompt = YES;
    Ref<NSString> customTitle, customPrompt;
    // Stops watching the last window and, for what is inherited, copies the
    // window's navigation-item title and prompt to `own` and watches them.
    void follow(UIViewController *window, UINavigationItem *own);
    // Applies the custom values for what is not inherited.
    void applyCustom(UINavigationItem *own) const;
    UIViewController *watched() const { return watched_.lock().get(); }

  private:
    Weak<UIViewController> watched_;
    Ref<NSObject> observer_;
};

// "selectedItemObjectID"/"selectedItemIndex" of the page containers: at most one is set.
struct PageChoice {
    Ref<NSNumber> objectID, index;
    // The position of the page to show first among `pages`.
    size_t pick(const std::vector<Ref<UIViewController>> &pages) const;
};

// The object ID of a controller (0xFFFFFFFF for none).
uint32_t objectIDOf(NSObject *object);

} // namespace pavo::app
