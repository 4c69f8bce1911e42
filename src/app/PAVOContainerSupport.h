// What every window container shares (navigation, tab bar, split, page
// scroll and page curl): its runtime instance, its open closure (retained in
// the machine while held), the opens that wait for its content, the status
// bar it asks for, its orientation mask, and the steps of appearing.
//
// Each container holds one ContainerState and calls it from its own
// overrides, so the containers keep their platform base classes.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge_closure_value.h"
#include "platform/uikit/UIViewController.h"

#include <functional>
#include <vector>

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
