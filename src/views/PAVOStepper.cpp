/*
 * Adapts the platform stepper to the project's runtime and design data. A user's change arrives as
 * a control event, is announced to observers of "value", and then goes to the "Changed" closure of
 * the bound runtime instance, if there is one. Design settings come in through key-value coding:
 * keys without a property of their own reach one dispatcher, which handles images, dividers and
 * colours here and hands the rest to the shared property helper.
 */
#include "views/PAVOStepper.h"

#include "bridge/PAVOPropertyHelper.h"
#include "kit/UIImage_PAVOKit.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOStepper)

void PAVOStepper::registerClass(pavo::objc::ClassBuilder<PAVOStepper> &b) {
    b.classMethod("defaultProperties", &PAVOStepper::defaultProperties)
        .property("fakeTintColor", &PAVOStepper::fakeTintColor, &PAVOStepper::setFakeTintColor, "&,N")
        .property("runtimeInstance", &PAVOStepper::runtimeInstance, &PAVOStepper::setRuntimeInstance, "&")
        .method("changedEvent:", &PAVOStepper::changedEvent)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"fakeTintColor", "runtimeInstance"});
}

// The action string has to match the "changedEvent:" registered above, or a change of value would
// reach no method. The size is repeated in defaultProperties, so change both together.
Ref<NSObject> PAVOStepper::init() {
    if (!UIStepper::initWithFrame(CGRect{{0, 0}, {94, 27}})) return nullptr;
    addTarget_action_forControlEvents(this, SEL("changedEvent:"), UIControlEventValueChanged);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOStepper::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(94, 27), pavo::views::frameKey());
    return d;
}

void PAVOStepper::setFakeTintColor(NSObject *value) {
    changeValue("fakeTintColor", fakeTintColor_, Ref<NSObject>(value));
    setTintColor(pavo::views::colorForValue(value));
}

// The stepper holds a reference to itself because an observer or the closure may drop the last
// outside one. The value has already changed by now, so the two halves of the notification follow
// each other directly. The closure gets the value as it is after the observers have run.
void PAVOStepper::changedEvent(NSObject *) {
    Ref<PAVOStepper> keep(this);
    willChangeValueForKey("value"_ns);
    didChangeValueForKey("value"_ns);
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance()) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "Changed");
    if (!closure) return;
    brindle_value_t arg = brindle_value_from_float(value());
    runtime_run_closure(ri, this, closure, nullptr, &arg, 1);
}

Ref<PAVORuntimeInstance> PAVOStepper::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOStepper::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        // The lock covers just the comparison and the swap. Binding follows outside it, since a
        // call back into runtimeInstance() under this non-recursive mutex would deadlock, and slot
        // keeps the old instance alive until binding is done.
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOStepper::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIStepper::willMoveToWindow(window);
}

namespace {
// Position in the design tables picks the state: entry 0 is normal, 1 highlighted, 2 disabled. The
// loops below stop at 3 to stay inside this array.
constexpr NSUInteger kStates[] = {UIControlStateNormal, UIControlStateHighlighted, UIControlStateDisabled};

Ref<UIImage> imageIn(NSDictionary *entry, const char *key) {
    return pavo::views::imageForID(entry->objectForKey(NSString::stringWithUTF8String(key)));
}

// Glyphs larger than the stepper's halves take are drawn at 20 × 20.
Ref<UIImage> glyph(Ref<UIImage> image) {
    if (image && (image->size().width > 20 || image->size().height > 20))
        return UIImage_PAVOKit::resizedImageWithSize(image.get(), CGSize{20, 20});
    return image;
}
} // namespace

void PAVOStepper::applyImages(NSObject *table) {
    auto *states = dynamic_cast<NSArray *>(table);
    if (!states) return;
    for (NSUInteger i = 0; i < states->count() && i < 3; ++i) {
        auto *entry = dynamic_cast<NSDictionary *>(states->objectAtIndex(i));
        if (!entry) continue;
        setBackgroundImage_forState(imageIn(entry, "backgroundImageObjectID").get(), kStates[i]);
        setIncrementImage_forState(glyph(imageIn(entry, "incrementImageObjectId")).get(), kStates[i]);
        setDecrementImage_forState(glyph(imageIn(entry, "decrementImageObjectId")).get(), kStates[i]);
    }
}

// The outer index is the state of the left half and the inner index that of the right, so
// lefts[0][1] sets the divider for normal beside highlighted. An element of the wrong type is
// skipped and the others still apply.
void PAVOStepper::applyDividers(NSObject *table) {
    auto *lefts = dynamic_cast<NSArray *>(table);
    if (!lefts) return;
    for (NSUInteger l = 0; l < lefts->count() && l < 3; ++l) {
        auto *rights = dynamic_cast<NSArray *>(lefts->objectAtIndex(l));
        if (!rights) continue;
        for (NSUInteger r = 0; r < rights->count() && r < 3; ++r) {
            auto *entry = dynamic_cast<NSDictionary *>(rights->objectAtIndex(r));
            if (!entry) continue;
            setDividerImage_forLeftSegmentState_rightSegmentState(
                imageIn(entry, "dividerImageObjectIdForStates").get(), kStates[l], kStates[r]);
        }
    }
}

void PAVOStepper::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "imagesForState") return applyImages(value);
    if (k == "fakeTintColorValue") return setFakeTintColor(value);
    if (k == "backgroundColorValue") return setBackgroundColor(pavo::views::colorForValue(value).get());
    if (k == "dividerImageObjectIdForStatesDict") return applyDividers(value);
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOStepper::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
