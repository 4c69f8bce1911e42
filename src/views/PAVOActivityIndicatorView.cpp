/*
 * An activity indicator whose animation and colour follow script properties. init starts the
 * animation, and attaching a runtime instance stops it again unless initiallyStarted_ is set. The
 * colour is kept as the raw value it was given, so that it can be resolved again later, and other
 * undefined keys go to the shared property helper.
 */
#include "views/PAVOActivityIndicatorView.h"

#include "bridge/PAVOPropertyHelper.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOActivityIndicatorView)

void PAVOActivityIndicatorView::registerClass(pavo::objc::ClassBuilder<PAVOActivityIndicatorView> &b) {
    b.classMethod("defaultProperties", &PAVOActivityIndicatorView::defaultProperties)
        .property("initiallyStarted", &PAVOActivityIndicatorView::initiallyStarted,
                  &PAVOActivityIndicatorView::setInitiallyStarted)
        .readonlyProperty("savedColorValue", &PAVOActivityIndicatorView::savedColorValue, "&,N")
        .method("resetColorWithSavedValue", &PAVOActivityIndicatorView::resetColorWithSavedValue)
        .property("runtimeInstance", &PAVOActivityIndicatorView::runtimeInstance,
                  &PAVOActivityIndicatorView::setRuntimeInstance, "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"initiallyStarted", "runtimeInstance"});
}

Ref<NSObject> PAVOActivityIndicatorView::init() {
    if (!initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleWhite)) return nullptr;
    startAnimating();
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOActivityIndicatorView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithInteger(UIActivityIndicatorViewStyleGray),
                        "activityIndicatorViewStyle"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "initiallyStarted"_ns);
    return d;
}

void PAVOActivityIndicatorView::setInitiallyStarted(BOOL started) {
    changeValue("initiallyStarted", initiallyStarted_, started);
    // NO does not stop a running animation here; that happens in setRuntimeInstance, so NO has to
    // be set before the instance is attached.
    if (started) startAnimating();
}

void PAVOActivityIndicatorView::resetColorWithSavedValue() {
    setColor(pavo::views::colorForValue(savedColorValue_.get()).get());
}

Ref<PAVORuntimeInstance> PAVOActivityIndicatorView::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOActivityIndicatorView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Holds the previous instance beyond the swap: bindRuntimeInstance needs it, and its last
    // release cannot then happen under the lock.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    if (runtimeInstance && !initiallyStarted_) stopAnimating();
    // Called after the lock is released, so code reached from here can call runtimeInstance(),
    // which takes the same lock.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOActivityIndicatorView::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIActivityIndicatorView::willMoveToWindow(window);
}

void PAVOActivityIndicatorView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    if (key && key->utf8() == "colorValue") {
        // Saved before it is applied, because resetColorWithSavedValue reads the field and not an
        // argument.
        savedColorValue_ = value;
        resetColorWithSavedValue();
        return;
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOActivityIndicatorView::valueForUndefinedKey(NSString *key) {
    // Answers the colour now in use as hex text, not the saved value, so the text may differ from
    // what was set.
    if (key && key->utf8() == "colorValue") return UIColor_PAVOKit::hexString(color().get(), YES);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
