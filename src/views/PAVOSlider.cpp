/*
 * Connects the platform slider to project properties and to scripts. Keys the slider has no
 * property for arrive at setValue_forUndefinedKey, which turns image and colour values into
 * platform objects and passes the rest to the shared property helper. The tint and the minimum
 * track tint are also kept as given, so either setter can decide which of them the minimum track
 * shows. In the other direction, a change by the user reaches changedEvent, which tells key-value
 * observers first and then runs the script closure found through the current runtime instance.
 */
#include "views/PAVOSlider.h"

#include "bridge/PAVOPropertyHelper.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOSlider)

void PAVOSlider::registerClass(pavo::objc::ClassBuilder<PAVOSlider> &b) {
    b.classMethod("defaultProperties", &PAVOSlider::defaultProperties)
        .property("fakeTintColor", &PAVOSlider::fakeTintColor, &PAVOSlider::setFakeTintColor, "&,N")
        .property("fakeMinimumTrackTintColor", &PAVOSlider::fakeMinimumTrackTintColor,
                  &PAVOSlider::setFakeMinimumTrackTintColor, "&,N")
        .property("tintColor", &PAVOSlider::tintColor, &PAVOSlider::setTintColor, "&,N")
        .property("runtimeInstance", &PAVOSlider::runtimeInstance, &PAVOSlider::setRuntimeInstance, "&")
        .method("changedEvent:", &PAVOSlider::changedEvent)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"fakeTintColor", "fakeMinimumTrackTintColor", "runtimeInstance"});
}

Ref<NSObject> PAVOSlider::init() {
    if (!UISlider::initWithFrame(CGRect{{0, 0}, {118, 31}})) return nullptr;
    // The slider is its own target. The selector has to match the name given in registerClass, or
    // the event finds no method to call.
    addTarget_action_forControlEvents(this, SEL("changedEvent:"), UIControlEventValueChanged);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOSlider::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(118, 31), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithFloat(0.5f), "value"_ns);
    return d;
}

void PAVOSlider::setTintColor(UIColor *color) {
    UIView::setTintColor(color);
    if (!minimumTrackTintColor()) setMinimumTrackTintColor(color);
}

void PAVOSlider::setFakeTintColor(NSObject *value) {
    changeValue("fakeTintColor", fakeTintColor_, Ref<NSObject>(value));
    Ref<UIColor> color = pavo::views::colorForValue(value);
    // Goes straight to the UIView setter because the next line decides about the minimum track,
    // using the kept minimum track value.
    UIView::setTintColor(color.get());
    if (!fakeMinimumTrackTintColor_) setMinimumTrackTintColor(color.get());
}

void PAVOSlider::setFakeMinimumTrackTintColor(NSObject *value) {
    changeValue("fakeMinimumTrackTintColor", fakeMinimumTrackTintColor_, Ref<NSObject>(value));
    // With tint A and track tint B the track shows B; setting null here brings back A, read from
    // the kept tint value.
    setMinimumTrackTintColor(pavo::views::colorForValue(value ? value : fakeTintColor_.get()).get());
}

void PAVOSlider::changedEvent(NSObject *) {
    // An observer or the script closure may release the last other reference to the slider, so
    // this one keeps the object alive until the method returns.
    Ref<PAVOSlider> keep(this);
    // The value has already changed when the event arrives, so the two calls run back to back and
    // reading the value between them gives the new one.
    willChangeValueForKey("value"_ns);
    didChangeValueForKey("value"_ns);
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Without a runtime instance no script runs, but observers have been told by then.
    if (!ri || !ri->instance()) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "Changed");
    if (!closure) return;
    brindle_value_t arg = brindle_value_from_float(value());
    runtime_run_closure(ri, this, closure, nullptr, &arg, 1);
}

Ref<PAVORuntimeInstance> PAVOSlider::runtimeInstance() const {
    // The lock covers just the copy of the reference. The caller gets its own strong reference,
    // which stays valid if another thread replaces the instance.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOSlider::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Read before the lock below is taken: the getter locks the same non-recursive mutex and would
    // deadlock inside it. This reference also keeps the old instance alive, so the assignment
    // can't destroy it while the lock is held.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Runs after the lock is released, so the binding code can read runtimeInstance() on this
    // slider.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOSlider::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UISlider::willMoveToWindow(window);
}

void PAVOSlider::applyTrackImages(NSObject *table) {
    auto *states = dynamic_cast<NSArray *>(table);
    if (!states) return;
    static const NSUInteger kStates[] = {UIControlStateNormal, UIControlStateHighlighted,
                                         UIControlStateDisabled, UIControlStateSelected};
    // The position in the array picks the control state, so entry 2 holds the images for the
    // disabled state. Entries past the fourth are ignored, and one that isn't a dictionary leaves
    // its state's images as they were.
    for (NSUInteger i = 0; i < states->count() && i < 4; ++i) {
        auto *entry = dynamic_cast<NSDictionary *>(states->objectAtIndex(i));
        if (!entry) continue;
        auto image = [&](const char *key) {
            return pavo::views::imageForID(entry->objectForKey(NSString::stringWithUTF8String(key)));
        };
        setMinimumTrackImage_forState(image("minimumTrackImageObjectID").get(), kStates[i]);
        setMaximumTrackImage_forState(image("maximumTrackImageObjectID").get(), kStates[i]);
        setThumbImage_forState(image("thumbImageObjectID").get(), kStates[i]);
    }
}

void PAVOSlider::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // A null key becomes an empty string, matches none of the names below and goes on to the
    // helper.
    const std::string k = key ? key->utf8() : std::string();
    using pavo::views::colorForValue;
    using pavo::views::imageForID;
    if (k == "minimumValueImageObjectID") return setMinimumValueImage(imageForID(value).get());
    if (k == "maximumValueImageObjectID") return setMaximumValueImage(imageForID(value).get());
    if (k == "trackImagesStates") return applyTrackImages(value);
    // Uses the setter so that the raw value is kept and null falls back to the tint. The maximum
    // track and thumb colours below have no such fallback and go directly to the platform.
    if (k == "fakeMinimumTrackTintColorValue") return setFakeMinimumTrackTintColor(value);
    if (k == "maximumTrackTintColorValue") return setMaximumTrackTintColor(colorForValue(value).get());
    if (k == "thumbTintColorValue") return setThumbTintColor(colorForValue(value).get());
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOSlider::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
