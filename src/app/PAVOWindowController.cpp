#include "app/PAVOWindowController.h"

#include "app/PAVOApplication.h"
#include "bridge/PAVOPropertyHelper.h"
#include "brindle/brindle_gc.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectLayout.h"

PAVO_OBJC_REGISTER(PAVOWindowController)

void PAVOWindowController::registerClass(pavo::objc::ClassBuilder<PAVOWindowController> &b) {
    b.method("init", &PAVOWindowController::init)
        .classMethod("defaultProperties", &PAVOWindowController::defaultProperties)
        .property("objectID", &PAVOWindowController::objectID, &PAVOWindowController::setObjectID)
        .property("frame", &PAVOWindowController::frame, &PAVOWindowController::setFrame)
        .property("bounds", &PAVOWindowController::bounds, &PAVOWindowController::setBounds)
        .property("runtimeInstance", &PAVOWindowController::runtimeInstance,
                  &PAVOWindowController::setRuntimeInstance, "&,N")
        .method("open:", &PAVOWindowController::open)
        .method("openIn:closure:", &PAVOWindowController::openIn_closure)
        .method("openController:closure:", &PAVOWindowController::openController_closure)
        .method("selectedViewController", &PAVOWindowController::selectedViewController)
        .method("openClosure", &PAVOWindowController::openClosure)
        .method("setOpenClosure:", &PAVOWindowController::setOpenClosure)
        .property("statusBarVisibility", &PAVOWindowController::statusBarVisibility,
                  &PAVOWindowController::setStatusBarVisibility)
        .property("statusBarStyle", &PAVOWindowController::statusBarStyle,
                  &PAVOWindowController::setStatusBarStyle)
        .property("dismissKeyboardOnTouch", &PAVOWindowController::dismissKeyboardOnTouch,
                  &PAVOWindowController::setDismissKeyboardOnTouch)
        .method("reset:", &PAVOWindowController::reset)
        .method("String", &PAVOWindowController::String)
        .method("brindleBlacken", &PAVOWindowController::brindleBlacken)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVONavigationProtocol>();
}

PAVOWindowController::~PAVOWindowController() {
    // The machine may be gone: a release then only frees the unlinked closure.
    if (openClosure_) brindle_closure_release(machine(), openClosure_);
}

Ref<NSObject> PAVOWindowController::init() {
    view();
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOWindowController::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithInt(0), "statusBarStyle"_ns);
    d->setObject_forKey(NSNumber::numberWithInt(0), "automaticallyAdjustsScrollViewInsets"_ns);
    d->setObject_forKey("FFFFFFFF"_ns, "backgroundColorValue"_ns);
    d->setObject_forKey(NSNumber::numberWithInt(0), "modalPresentationStyle"_ns);
    return d;
}

void PAVOWindowController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (!view()->backgroundColor()) view()->setBackgroundColor(UIColor::whiteColor());
}

void PAVOWindowController::setObjectID(uint32_t objectID) {
    if (objectID == objectID_) return;
    objectID_ = objectID;
    if (!setNameForFirstTime_) return;
    setNameForFirstTime_ = false;
    Ref<MKProject> project = PAVOApplication::shared() ? PAVOApplication::shared()->project() : nullptr;
    if (project && project->layout())
        if (Ref<NSString> name = project->layout()->logicalName(objectID)) setTitle(name);
}

CGRect PAVOWindowController::frame() {
    return view()->frame();
}

void PAVOWindowController::setFrame(CGRect frame) {
    view()->setFrame(frame);
}

CGRect PAVOWindowController::bounds() {
    return view()->bounds();
}

void PAVOWindowController::setBounds(CGRect bounds) {
    view()->setBounds(bounds);
}

// ---- appearance ----

void PAVOWindowController::viewWillAppear(BOOL animated) {
    Ref<PAVOWindowController> keep(this);
    CGRect shown = view()->frame();
    // The content is built against the designed size.
    Ref<MKProject> project = PAVOApplication::shared() ? PAVOApplication::shared()->project() : nullptr;
    if (project) {
        Ref<NSObject> stored = project->property_of(MKGeometryFrameKey(), objectID_);
        view()->setFrame(controls_frame_for_geometry_key(MKGeometryFrameKey(), stored, CGRect{}));
    }
    if (runtimeInstance_ && !runtimeInstance_->containerInited()) runtimeInstance_->initContainer(this);
    if (contentBuilt()) runtime_fire_event(runtimeInstance_, this, "WillShow", nullptr, 0);
    view()->setFrame(shown);
    UIViewController::viewWillAppear(animated);
    runDeferredOpens();
    if (brindle_closure_t *closure = openClosure_) {
        brindle_vm *vm = machine();
        brindle_instance_t *self = runtimeInstance_ ? runtimeInstance_->instance() : nullptr;
        // Cleared before it runs, so an open from inside it stores its own closure.
        openClosure_ = nullptr;
        if (vm && self && !brindle_vm_isaborted(vm)) {
            brindle_value_t arg = brindle_value_from_object(self);
            brindle_vm_runclosure(vm, closure, arg, &arg, 1);
        }
        brindle_closure_release(machine() ? machine() : vm, closure);
    }
}

void PAVOWindowController::viewDidAppear(BOOL animated) {
    if (contentBuilt()) runtime_fire_event(runtimeInstance_, this, RUNTIME_EVENT_DID_SHOW, nullptr, 0);
    UIViewController::viewDidAppear(animated);
}

void PAVOWindowController::viewWillDisappear(BOOL animated) {
    UIViewController::viewWillDisappear(animated);
    if (contentBuilt()) runtime_fire_event(runtimeInstance_, this, "WillHide", nullptr, 0);
}

void PAVOWindowController::viewDidDisappear(BOOL animated) {
    UIViewController::viewDidDisappear(animated);
    if (contentBuilt()) runtime_fire_event(runtimeInstance_, this, "DidHide", nullptr, 0);
}

void PAVOWindowController::motionEnded_withEvent(UIEventSubtype motion, UIEvent *) {
    if (motion != UIEventSubtypeMotionShake) return;
    Ref<PAVOWindowController> keep(this);
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        NSString::fromUTF8(NOTIFICATION_SHAKEMOTIONENDED), this);
    if (runtimeInstance_) runtime_fire_event(runtimeInstance_, this, "DidShake", nullptr, 0);
}

// ---- the open protocol ----

void PAVOWindowController::setOpenClosure(brindle_closure_t *closure) {
    if (closure == openClosure_) return;
    brindle_vm *vm = machine();
    if (closure) brindle_closure_retain(vm, closure);
    if (openClosure_) brindle_closure_release(vm, openClosure_);
    openClosure_ = closure;
}

void PAVOWindowController::open(brindle_closure_t *closure) {
    openIn_closure(nullptr, closure);
}

void PAVOWindowController::openIn_closure(NSObject *container, brindle_closure_t *closure) {
    Ref<PAVOWindowController> keep(this);
    setOpenClosure(closure);
    Ref<UIViewController> target(dynamic_cast<UIViewController *>(container));
    if (!target)
        if (PAVOApplication *app = PAVOApplication::shared())
            target = app->defaultViewControllerToOpenViewController(this);
    if (!target) return;
    if (target->respondsToSelector(SEL("openController:closure:"))) {
        pavo::objc::send(target.get(), SEL("openController:closure:"), static_cast<NSObject *>(this),
                         closure);
        return;
    }
    target->presentViewController_animated_completion(this, YES, nullptr);
}

void PAVOWindowController::openController_closure(UIViewController *controller, brindle_closure_t *closure) {
    if (!controller) return;
    if (runtimeInstance_ && !runtimeInstance_->containerInited()) {
        Weak<PAVOWindowController> self(this);
        Weak<UIViewController> other(controller);
        // The closure is held in the machine until the request runs.
        brindle_vm *vm = machine();
        if (closure) brindle_closure_retain(vm, closure);
        deferred_.push_back([self, other, closure, vm] {
            Ref<PAVOWindowController> s = self.lock();
            Ref<UIViewController> c = other.lock();
            if (s && c) s->openController_closure(c, closure);
            if (closure) brindle_closure_release(s ? s->machine() : nullptr, closure);
            (void)vm;
        });
        return;
    }
    if (controller->respondsToSelector(SEL("setOpenClosure:")))
        pavo::objc::send(controller, SEL("setOpenClosure:"), closure);
    presentViewController_animated_completion(controller, YES, nullptr);
}

void PAVOWindowController::runDeferredOpens() {
    std::vector<std::function<void()>> blocks = std::move(deferred_);
    deferred_.clear();
    for (auto &block : blocks)
        block();
}

// ---- status bar ----

BOOL PAVOWindowController::prefersStatusBarHidden() {
    if (statusBarVisibility_ == 1) return NO;
    if (statusBarVisibility_ == 2) return YES;
    return UIViewController::prefersStatusBarHidden();
}

NSInteger PAVOWindowController::preferredStatusBarStyle() {
    if (statusBarStyle_ == 10) return UIStatusBarStyleDefault;
    if (statusBarStyle_ != 0) return statusBarStyle_;
    return UIViewController::preferredStatusBarStyle();
}

void PAVOWindowController::setStatusBarVisibility(NSInteger visibility) {
    if (visibility == statusBarVisibility_) return;
    statusBarVisibility_ = visibility;
    setNeedsStatusBarAppearanceUpdate();
}

void PAVOWindowController::setStatusBarStyle(NSInteger style) {
    if (style == statusBarStyle_) return;
    statusBarStyle_ = style;
    setNeedsStatusBarAppearanceUpdate();
}

void PAVOWindowController::setModalPresentationStyle(UIModalPresentationStyle style) {
    UIViewController::setModalPresentationStyle(style);
}

// ---- script side ----

void PAVOWindowController::reset(BOOL collect) {
    runtime_fire_event(runtimeInstance_, this, RUNTIME_EVENT_FREE_CONTAINER, nullptr, 0);
    if (collect)
        if (brindle_vm *vm = machine()) brindle_gc_collect(vm);
}

Ref<NSString> PAVOWindowController::String() {
    Ref<NSString> t = title();
    return t ? t : NSString::string();
}

void PAVOWindowController::brindleBlacken() {
    UIView *v = viewIfLoaded();
    if (!v || !v->respondsToSelector(SEL("runtimeInstance"))) return;
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(v);
    if (ri && ri->instance() && ri->vm()) brindle_gray_object(ri->vm(), ri->instance());
}

void PAVOWindowController::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    if (runtimeInstance == runtimeInstance_.get()) return;
    if (!runtimeInstance && openClosure_) {
        brindle_closure_release(machine(), openClosure_);
        openClosure_ = nullptr;
    }
    runtimeInstance_ = runtimeInstance;
}

Ref<NSObject> PAVOWindowController::valueForUndefinedKey(NSString *key) {
    std::string k = key ? key->utf8() : "";
    if (k == "backgroundColorValue") {
        Ref<UIColor> c = view()->backgroundColor();
        return c ? Ref<NSObject>(UIColor_PAVOKit::hexString(c, YES)) : nullptr;
    }
    if (k == "supportedInterfaceOrientations")
        return NSNumber::numberWithUnsignedLongLong(supportedOrientations_);
    if (k == "titleViewTemplateId") return NSNumber::numberWithInt(0);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOWindowController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    std::string k = key ? key->utf8() : "";
    if (k == "backgroundColorValue") {
        view()->setBackgroundColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
        return;
    }
    if (k == "supportedInterfaceOrientations") {
        auto *n = dynamic_cast<NSNumber *>(value);
        NSUInteger mask = n ? NSUInteger(n->unsignedLongLongValue()) : 0;
        supportedOrientations_ = mask ? mask : 2;
        return;
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}
