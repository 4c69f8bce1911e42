/*
 * Adapts the platform switch to the project's runtime and design data. A completed touch runs
 * valueChanged, which notifies observers of "on" and then calls actionEvent; that looks up the
 * "Changed" closure in the bound runtime instance and runs it with the current state. Without an
 * instance or a closure the touch ends after the notification. Image and colour keys are converted
 * here, and keys not handled go to the shared property helper.
 */
#include "views/PAVOSwitch.h"

#include "bridge/PAVOPropertyHelper.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOSwitch)

void PAVOSwitch::registerClass(pavo::objc::ClassBuilder<PAVOSwitch> &b) {
    b.classMethod("defaultProperties", &PAVOSwitch::defaultProperties)
        .property("fakeTintColor", &PAVOSwitch::fakeTintColor, &PAVOSwitch::setFakeTintColor, "&,N")
        .property("runtimeInstance", &PAVOSwitch::runtimeInstance, &PAVOSwitch::setRuntimeInstance, "&")
        .method("valueChanged", &PAVOSwitch::valueChanged)
        .method("actionEvent:", &PAVOSwitch::actionEvent)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"fakeTintColor", "runtimeInstance"});
}

// The selector string must equal the one registered above for valueChanged, which takes no sender.
// The size comes from kSize, as in defaultProperties, so both ways of making a switch agree.
Ref<NSObject> PAVOSwitch::init() {
    if (!UISwitch::initWithFrame(CGRect{{0, 0}, kSize})) return nullptr;
    addTarget_action_forControlEvents(this, SEL("valueChanged"), UIControlEventTouchUpInside);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOSwitch::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(kSize.width, kSize.height), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithBool(YES), "on"_ns);
    return d;
}

void PAVOSwitch::setFakeTintColor(NSObject *value) {
    changeValue("fakeTintColor", fakeTintColor_, Ref<NSObject>(value));
    setTintColor(pavo::views::colorForValue(value));
}

void PAVOSwitch::valueChanged() {
    // Keeps the switch alive through actionEvent, since an observer may release it.
    Ref<PAVOSwitch> keep(this);
    // The flip already happened; observers of "on" hear of it once more, as bindings expect.
    willChangeValueForKey("on"_ns);
    didChangeValueForKey("on"_ns);
    actionEvent(this);
}

// Also registered as a method of its own, so it can run without the notification. The state is
// read at this moment: if an observer has just flipped the switch back, the closure gets the
// flipped state.
void PAVOSwitch::actionEvent(NSObject *) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance()) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "Changed");
    if (!closure) return;
    brindle_value_t arg = brindle_value_from_bool(isOn());
    runtime_run_closure(ri, this, closure, nullptr, &arg, 1);
}

Ref<PAVORuntimeInstance> PAVOSwitch::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOSwitch::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        // Setting the instance already held returns here and binds nothing again. The guard ends
        // before binding, because the getter takes the same non-recursive mutex and binding code
        // that called it would otherwise block forever.
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOSwitch::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UISwitch::willMoveToWindow(window);
}

void PAVOSwitch::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "onValueImageObjectID") return setOnImage(pavo::views::imageForID(value).get());
    if (k == "offValueImageObjectID") return setOffImage(pavo::views::imageForID(value).get());
    if (k == "onTintColorValue") return setOnTintColor(pavo::views::colorForValue(value).get());
    if (k == "thumbTintColorValue") return setThumbTintColor(pavo::views::colorForValue(value).get());
    if (k == "fakeTintColorValue") return setFakeTintColor(value);
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOSwitch::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
