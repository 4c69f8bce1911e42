/*
 * Builds alerts and action sheets from plain texts and reports button presses and visibility
 * changes to the script side. The initialisers set up the platform controller and add the buttons;
 * a press goes from the button's handler to raiseActionWithIndex_title, which runs the closure and
 * then fires "Action". Presses and events need a paired runtime instance, so before pairing they
 * go nowhere. closure_ and closureVM_ are shared by the initialiser, the pairing and the
 * destructor, and have to change together, because a closure must be released in the machine that
 * retained it.
 */
#include "views/PAVOAlertController.h"

#include "bridge/bridge.h"
#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/foundation/NSArray.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIWindow.h"

PAVO_OBJC_REGISTER(PAVOAlertController)
PAVO_OBJC_REGISTER(PAVOActionSheetController)

namespace {
// An empty text counts as no text, so a script passing "" for the message gets an alert without a
// message instead of one with a blank line.
Ref<NSString> none_if_empty(NSString *text) {
    return text && text->length() > 0 ? Ref<NSString>(text) : nullptr;
}
} // namespace

void PAVOAlertController::registerClass(pavo::objc::ClassBuilder<PAVOAlertController> &b) {
    b.method("initWithTitle:", &PAVOAlertController::initWithTitle)
        .method("initWithTitle:message:", &PAVOAlertController::initWithTitle_message)
        .method("initWithTitle:message:buttons:", &PAVOAlertController::initWithTitle_message_buttons)
        .method("initWithTitle:message:buttons:closure:",
                &PAVOAlertController::initWithTitle_message_buttons_closure)
        .classMethod("alertControllerWithTitle:message:",
                     &PAVOAlertController::alertControllerWithTitle_message)
        .method("addActionWithTitle:", &PAVOAlertController::addActionWithTitle)
        .method("addActionWithTitle:style:", &PAVOAlertController::addActionWithTitle_style)
        .method("raiseActionWithIndex:title:", &PAVOAlertController::raiseActionWithIndex_title)
        .method("show", &PAVOAlertController::show)
        .property("runtimeInstance", &PAVOAlertController::runtimeInstance,
                  &PAVOAlertController::setRuntimeInstance, "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"initWithTitle:",
                      "initWithTitle:message:",
                      "initWithTitle:message:buttons:",
                      "initWithTitle:message:buttons:closure:",
                      "+alertControllerWithTitle:message:",
                      {"addActionWithTitle:style:", "", {"", "0"}},
                      "raiseActionWithIndex:title:",
                      "show",
                      "title",
                      "message",
                      "runtimeInstance",
                      {"addActionWithTitle:", "addDefaultActionWithTitle"}});
}

void PAVOActionSheetController::registerClass(pavo::objc::ClassBuilder<PAVOActionSheetController> &b) {
    b.method("show", &PAVOActionSheetController::show)
        .method("showFromView:rect:", &PAVOActionSheetController::showFromView_rect)
        .exposed("", {"show", "showFromView:rect:"});
}

PAVOAlertController::~PAVOAlertController() {
    releaseClosure();
}

// classStyle() is virtual and is asked here, after construction, so the initialisers written for
// the alert produce an action sheet when called on the subclass.
void PAVOAlertController::configure(NSString *title, NSString *message) {
    initWithTitle_message_preferredStyle(none_if_empty(title), none_if_empty(message), classStyle());
}

Ref<PAVOAlertController> PAVOAlertController::initWithTitle(NSString *title) {
    return initWithTitle_message(title, nullptr);
}

Ref<PAVOAlertController> PAVOAlertController::initWithTitle_message(NSString *title, NSString *message) {
    configure(title, message);
    return Ref<PAVOAlertController>(this);
}

Ref<PAVOAlertController>
PAVOAlertController::initWithTitle_message_buttons(NSString *title, NSString *message, NSArray *buttons) {
    configure(title, message);
    // A null or empty array adds nothing and leaves bcount_ at 0, which later makes
    // presentFromDefault supply the "OK" button.
    if (buttons)
        for (NSUInteger i = 0; i < buttons->count(); ++i)
            // Whatever is not a text titles its button with its description.
            if (NSObject *item = buttons->objectAtIndex(i)) {
                auto *text = dynamic_cast<NSString *>(item);
                addActionWithTitle(text ? Ref<NSString>(text) : item->description());
            }
    return Ref<PAVOAlertController>(this);
}

Ref<PAVOAlertController>
PAVOAlertController::initWithTitle_message_buttons_closure(NSString *title, NSString *message,
                                                           NSArray *buttons, brindle_closure_t *closure) {
    initWithTitle_message_buttons(title, message, buttons);
    // The earlier closure goes back to its own machine before closure_ is overwritten; afterwards
    // nothing would remember what to release. On a first call closure_ is null and this does
    // nothing.
    releaseClosure();
    closure_ = bridge_closure_or_null(closure);
    // Already paired (a script calling the initialiser again): retain it there now.
    if (Ref<PAVORuntimeInstance> ri = runtimeInstance(); closure_ && ri && ri->vm()) {
        closureVM_ = ri->vm();
        brindle_closure_retain(closureVM_, closure_);
    }
    return Ref<PAVOAlertController>(this);
}

Ref<PAVOAlertController> PAVOAlertController::alertControllerWithTitle_message(NSString *title,
                                                                               NSString *message) {
    Ref<PAVOAlertController> c = PAVOAlertController::alloc();
    c->initWithTitle_message_preferredStyle(title, message, UIAlertControllerStyleAlert);
    return c;
}

// A closure that was never paired has no closureVM_ and was never retained, so there is nothing to
// give back. Clearing both fields makes a second call harmless.
void PAVOAlertController::releaseClosure() {
    if (closure_ && closureVM_) brindle_closure_release(closureVM_, closure_);
    closure_ = nullptr;
    closureVM_ = nullptr;
}

void PAVOAlertController::addActionWithTitle(NSString *title) {
    addActionWithTitle_style(title, UIAlertActionStyleDefault);
}

void PAVOAlertController::addActionWithTitle_style(NSString *title, NSInteger style) {
    // The count covers buttons added through this method and is what presentFromDefault tests for
    // zero.
    ++bcount_;
    // Any number other than the cancel and destructive styles falls back to the default style, so
    // a script can't push an undefined value into the enum.
    UIAlertActionStyle s = style == UIAlertActionStyleCancel || style == UIAlertActionStyleDestructive
                               ? UIAlertActionStyle(style)
                               : UIAlertActionStyleDefault;
    Ref<NSString> given = title ? Ref<NSString>(title) : NSString::string();
    Weak<PAVOAlertController> weak(this);
    // The controller owns the action and the action owns this handler, so a strong reference here
    // would be a cycle that keeps the controller alive. The index is looked up at press time by
    // identity, not by title, so two buttons with the same text stay distinct: with "Yes", "No",
    // "No" the last one reports 2 and "No".
    addAction(UIAlertAction::actionWithTitle_style_handler(given, s, [weak, given](UIAlertAction *pressed) {
        Ref<PAVOAlertController> self = weak.lock();
        if (!self) return;
        const auto &list = self->actionList();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == pressed) {
                self->raiseActionWithIndex_title(NSUInteger(i), given);
                return;
            }
    }));
}

void PAVOAlertController::raiseActionWithIndex_title(NSUInteger index, NSString *title) {
    // The closure or an event handler may drop the last outside reference to the controller, so it
    // is held until this method returns.
    Ref<PAVOAlertController> keep(this);
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!vm || brindle_vm_isaborted(vm) || !ri->instance()) return;
    // The two arguments live in a C++ array that the collector doesn't know as a root. Collection
    // is therefore off from before they are made until both the closure and the event have used
    // them.
    brindle_gc_setenabled(vm, false);
    brindle_value_t args[2] = {brindle_value_from_int(int64_t(index)),
                               bridge_objc2brindle_gcsafe(vm, title ? title : NSString::string().get(), 23)};
    // The closure hears the press before the "Action" event does, with the same two arguments. It
    // runs only in the machine that retained it; after a pairing with a different machine the
    // pointers would not match.
    if (closure_ && closureVM_ == vm) runtime_run_closure(ri, this, closure_, nullptr, args, 2);
    // The closure may have ended the pairing or the machine.
    if (ri->vm() && ri->instance() && !brindle_vm_isaborted(vm))
        runtime_fire_event(ri, this, "Action", args, 2);
    brindle_gc_setenabled(vm, true);
}

void PAVOAlertController::show() {
    presentFromDefault(nullptr, CGRect{});
}

void PAVOAlertController::presentFromDefault(UIView *anchor, CGRect rect) {
    Ref<PAVOAlertController> keep(this);
    Ref<UIViewController> from;
    UIApplication *app = UIApplication::sharedApplication();
    // The application is asked through its selector, so this also works with an application object
    // that doesn't implement it.
    if (app && app->respondsToSelector(SEL("defaultViewControllerToOpenViewController:")))
        from = pavo::objc::send<Ref<UIViewController>>(app, SEL("defaultViewControllerToOpenViewController:"),
                                                       static_cast<UIViewController *>(this));
    // Without the player's application: the top of the key window.
    if (!from)
        if (Ref<UIWindow> key = UIWindow::keyWindow()) {
            from = key->rootViewController();
            // UIKit presents from the topmost controller, so the chain is followed to its end: if
            // the root presents A and A presents B, the alert is presented from B.
            while (from && from->presentedViewController())
                from = from->presentedViewController();
        }
    // Adding "OK" raises bcount_ to 1, so showing the same controller again doesn't add a second
    // one.
    if (bcount_ == 0) addActionWithTitle_style("OK"_ns, UIAlertActionStyleDefault);
    if (classStyle() == UIAlertControllerStyleActionSheet &&
        UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad) {
        // The style has to be set before the popover controller is fetched, because UIKit provides
        // that controller for the popover style.
        setModalPresentationStyle(UIModalPresentationPopover);
        Ref<UIPopoverPresentationController> popover = popoverPresentationController();
        popover->setSourceView(anchor);
        // Without a view the popover points at the middle of the screen.
        popover->setSourceRect(anchor && CGRectEqualToRect(rect, CGRect{}) ? anchor->bounds() : rect);
    }
    if (from) from->presentViewController_animated_completion(this, YES, nullptr);
}

Ref<PAVORuntimeInstance> PAVOAlertController::runtimeInstance() const {
    // The reference is copied under the lock, so the caller's instance stays alive even if another
    // thread changes the pairing right afterwards.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOAlertController::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    {
        // The lock covers just the assignment; calls into the machine are made after it is
        // released.
        std::lock_guard guard(runtimeLock_);
        runtimeInstance_ = runtimeInstance;
    }
    // The closure is a root of the paired machine from here on.
    brindle_vm *vm = runtimeInstance ? runtimeInstance->vm() : nullptr;
    // Pairing again with the same machine adds no second retain. On a change of machine the new
    // retain comes before the old release, so the closure is held throughout. A null instance
    // leaves the closure retained where it was, until the next pairing or the destructor.
    if (closure_ && vm && closureVM_ != vm) {
        brindle_closure_retain(vm, closure_);
        if (closureVM_) brindle_closure_release(closureVM_, closure_);
        closureVM_ = vm;
    }
}

void PAVOAlertController::fire(const char *name) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Events are dropped until the container is initialised, which viewWillAppear sees to. Button
    // presses don't pass through here and have no such condition.
    if (ri && ri->containerInited()) runtime_fire_event(ri, this, name, nullptr, 0);
}

void PAVOAlertController::viewWillAppear(BOOL animated) {
    UIAlertController::viewWillAppear(animated);
    // This must come before "WillShow", which fire would otherwise drop on the first appearance.
    // Later appearances find the container ready and skip it.
    if (Ref<PAVORuntimeInstance> ri = runtimeInstance(); ri && !ri->containerInited())
        ri->initContainer(this);
    fire("WillShow");
}
void PAVOAlertController::viewDidAppear(BOOL animated) {
    UIAlertController::viewDidAppear(animated);
    fire(RUNTIME_EVENT_DID_SHOW);
}
void PAVOAlertController::viewWillDisappear(BOOL animated) {
    UIAlertController::viewWillDisappear(animated);
    fire("WillHide");
}
void PAVOAlertController::viewDidDisappear(BOOL animated) {
    UIAlertController::viewDidDisappear(animated);
    fire("DidHide");
}
