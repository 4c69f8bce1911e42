/*
 * Lets scripts steer gesture recognizers. The free functions put the recognizer's questions to
 * script events and fire "Action"; they keep no state and work on the runtime instance and sender
 * passed in. The classes below add default property values and, for rotation and pan, members that
 * suit scripts: angles in degrees, and positions relative to a script object that is or has a
 * view.
 */
#include "views/PAVOGestureRecognizer.h"

#include "bridge/bridge.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "views/PAVOControlSupport.h"

#include <numbers>

PAVO_OBJC_REGISTER(PAVOTapGestureRecognizer)
PAVO_OBJC_REGISTER(PAVOPinchGestureRecognizer)
PAVO_OBJC_REGISTER(PAVORotationGestureRecognizer)
PAVO_OBJC_REGISTER(PAVOSwipeGestureRecognizer)
PAVO_OBJC_REGISTER(PAVOPanGestureRecognizer)
PAVO_OBJC_REGISTER(PAVOLongPressGestureRecognizer)

namespace pavo::views {

BOOL gestureShouldBegin(PAVORuntimeInstance *runtimeInstance, NSObject *sender) {
    return askScript(runtimeInstance, sender, "ShouldBegin");
}

// Without a handler the touch is accepted, and the check comes first so that this case neither
// pauses the collector nor converts the touch.
BOOL gestureShouldReceiveTouch(PAVORuntimeInstance *runtimeInstance, NSObject *sender, UITouch *touch) {
    if (!runtimeInstance || !runtimeInstance->instance() ||
        !runtime_lookup_event(runtimeInstance->instance(), "ShouldReceiveTouch"))
        return YES;
    brindle_vm *vm = runtimeInstance->vm();
    if (!vm) return YES;
    // From the conversion to the call, the touch's script value is held only by a local variable,
    // so collection stays off until the answer is back.
    brindle_gc_setenabled(vm, false);
    // A missing touch is passed as script null, so the handler gets one argument either way.
    brindle_value_t arg = touch ? bridge_objc2brindle_gcsafe(vm, touch, 17) : brindle_value_from_null();
    const BOOL answer = askScript(runtimeInstance, sender, "ShouldReceiveTouch", &arg, 1);
    brindle_gc_setenabled(vm, true);
    return answer;
}

// Without a handler the answer is NO, which is also the platform's default. The script receives
// the other recognizer's paired script instance, or null when it has none.
BOOL gestureShouldRecognizeSimultaneously(PAVORuntimeInstance *runtimeInstance, NSObject *sender,
                                          UIGestureRecognizer *other) {
    if (!runtimeInstance || !runtimeInstance->instance()) return NO;
    brindle_closure_t *closure =
        runtime_lookup_event(runtimeInstance->instance(), "ShouldRecognizeSimultaneously");
    brindle_vm *vm = runtimeInstance->vm();
    if (!closure || !vm) return NO;
    // The handler may drop the last other reference to the runtime instance, which is still needed
    // below to read the result.
    Ref<PAVORuntimeInstance> keep(runtimeInstance);
    brindle_gc_setenabled(vm, false);
    brindle_instance_t *paired = other ? bridge_paired_instance(other) : nullptr;
    brindle_value_t arg = paired ? brindle_value_from_object(paired) : brindle_value_from_null();
    runtime_run_closure(runtimeInstance, sender, closure, nullptr, &arg, 1);
    // The answer is taken before the collector may run again.
    bool yes = false;
    // The machine is looked up again because running the handler may have detached it; the answer
    // is then NO. A result that does not convert to a bool counts as NO too.
    if (runtimeInstance->vm()) {
        const brindle_value_t answer = brindle_convert_to_bool(vm, brindle_vm_result(vm));
        yes = brindle_value_isbool(answer) && answer.n;
    }
    brindle_gc_setenabled(vm, true);
    return yes ? YES : NO;
}

// The extra reference keeps the recognizer alive if the handler removes it from its view.
void gestureAction(PAVORuntimeInstance *runtimeInstance, NSObject *sender) {
    Ref<NSObject> keep(sender);
    runtime_fire_event(runtimeInstance, sender, "Action", nullptr, 0);
}

namespace {

// Keys are property names. If a name appears twice, the later value wins.
Ref<NSMutableDictionary> defaults(std::initializer_list<std::pair<const char *, Ref<NSNumber>>> entries) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (const auto &[key, value] : entries)
        d->setObject_forKey(value.get(), NSString::stringWithUTF8String(key));
    return d;
}

Ref<NSNumber> integer(NSInteger n) {
    return NSNumber::numberWithInteger(n);
}
Ref<NSNumber> real(double n) {
    return NSNumber::numberWithDouble(n);
}

// The view of a script's object: the object when it is a view, else its `view`.
Ref<UIView> viewOf(NSObject *object) {
    if (!object) return nullptr;
    if (auto *v = dynamic_cast<UIView *>(object)) return Ref<UIView>(v);
    // Asked first because sending an unknown selector would raise. A view controller, for example,
    // answers with its view; an answer that is not a view gives null.
    if (!object->respondsToSelector(SEL("view"))) return nullptr;
    Ref<NSObject> view = pavo::objc::send<Ref<NSObject>>(object, SEL("view"));
    auto *v = dynamic_cast<UIView *>(view.get());
    return v ? Ref<UIView>(v) : nullptr;
}

} // namespace

} // namespace pavo::views

using pavo::views::integer;
using pavo::views::real;

void PAVOTapGestureRecognizer::registerClass(pavo::objc::ClassBuilder<PAVOTapGestureRecognizer> &b) {
    b.classMethod("defaultProperties", &PAVOTapGestureRecognizer::defaultProperties);
    registerShared(b, {});
}

// Built on the first call and then shared: each caller gets the same mutable dictionary, so one
// that wants to change values must copy it first. The other classes' defaults work the same way.
Ref<NSMutableDictionary> PAVOTapGestureRecognizer::defaultProperties() {
    static const Ref<NSMutableDictionary> d = pavo::views::defaults(
        {{"numberOfTapsRequired", integer(1)}, {"numberOfTouchesRequired", integer(1)}});
    return d;
}

void PAVOPinchGestureRecognizer::registerClass(pavo::objc::ClassBuilder<PAVOPinchGestureRecognizer> &b) {
    b.classMethod("defaultProperties", &PAVOPinchGestureRecognizer::defaultProperties);
    registerShared(b, {});
}

Ref<NSMutableDictionary> PAVOPinchGestureRecognizer::defaultProperties() {
    static const Ref<NSMutableDictionary> d = pavo::views::defaults({{"scale", real(1.0)}});
    return d;
}

void PAVORotationGestureRecognizer::registerClass(
    pavo::objc::ClassBuilder<PAVORotationGestureRecognizer> &b) {
    b.classMethod("defaultProperties", &PAVORotationGestureRecognizer::defaultProperties)
        .property("rotationDegrees", &PAVORotationGestureRecognizer::rotationDegrees,
                  &PAVORotationGestureRecognizer::setRotationDegrees)
        .readonlyProperty("velocityDegrees", &PAVORotationGestureRecognizer::velocityDegrees);
    // The list repeats the names registered just above. Classes that register nothing beyond their
    // defaults pass an empty one.
    registerShared(b, {"rotationDegrees", "velocityDegrees"});
}

// The key is the degree property, so the starting value passes through the conversion in
// `setRotationDegrees`.
Ref<NSMutableDictionary> PAVORotationGestureRecognizer::defaultProperties() {
    static const Ref<NSMutableDictionary> d = pavo::views::defaults({{"rotationDegrees", real(0.0)}});
    return d;
}

// The platform keeps radians: a rotation of pi / 2 reads as 90.
double PAVORotationGestureRecognizer::rotationDegrees() const {
    return rotation() * 180 / std::numbers::pi;
}
// The inverse of the getter: 45 degrees are stored as about 0.785 radians.
void PAVORotationGestureRecognizer::setRotationDegrees(double degrees) {
    setRotation(degrees * std::numbers::pi / 180);
}
// Radians per second become degrees per second, so pi reads as 180.
double PAVORotationGestureRecognizer::velocityDegrees() const {
    return velocity() * 180 / std::numbers::pi;
}

void PAVOSwipeGestureRecognizer::registerClass(pavo::objc::ClassBuilder<PAVOSwipeGestureRecognizer> &b) {
    b.classMethod("defaultProperties", &PAVOSwipeGestureRecognizer::defaultProperties);
    registerShared(b, {});
}

// By default a swipe is one finger moving right.
Ref<NSMutableDictionary> PAVOSwipeGestureRecognizer::defaultProperties() {
    static const Ref<NSMutableDictionary> d =
        pavo::views::defaults({{"numberOfTouchesRequired", integer(1)},
                               {"direction", integer(UISwipeGestureRecognizerDirectionRight)}});
    return d;
}

void PAVOPanGestureRecognizer::registerClass(pavo::objc::ClassBuilder<PAVOPanGestureRecognizer> &b) {
    b.classMethod("defaultProperties", &PAVOPanGestureRecognizer::defaultProperties)
        .method("pavoTranslationInView:", &PAVOPanGestureRecognizer::pavoTranslationInView)
        .method("setPavoTranslation:inView:", &PAVOPanGestureRecognizer::setPavoTranslation_inView)
        .method("pavoVelocityInView:", &PAVOPanGestureRecognizer::pavoVelocityInView);
    registerShared(b, {"pavoTranslationInView:", "setPavoTranslation:inView:", "pavoVelocityInView:"});
}

// One to ten fingers may pan by default.
Ref<NSMutableDictionary> PAVOPanGestureRecognizer::defaultProperties() {
    static const Ref<NSMutableDictionary> d = pavo::views::defaults(
        {{"minimumNumberOfTouches", integer(1)}, {"maximumNumberOfTouches", integer(10)}});
    return d;
}

// An object without a view gives the zero point, which a script cannot tell from a pan that has
// not moved.
CGPoint PAVOPanGestureRecognizer::pavoTranslationInView(NSObject *object) const {
    Ref<UIView> view = pavo::views::viewOf(object);
    return view ? translationInView(view.get()) : CGPoint{};
}

// Without a view the translation stays as it was. Setting it to zero makes later reads relative:
// after a move of 30 points and a reset, 5 more points read as 5, not 35.
void PAVOPanGestureRecognizer::setPavoTranslation_inView(CGPoint translation, NSObject *object) {
    if (Ref<UIView> view = pavo::views::viewOf(object)) setTranslation_inView(translation, view.get());
}

// In points per second along each axis, and zero when no view is found.
CGPoint PAVOPanGestureRecognizer::pavoVelocityInView(NSObject *object) const {
    Ref<UIView> view = pavo::views::viewOf(object);
    return view ? velocityInView(view.get()) : CGPoint{};
}

void PAVOLongPressGestureRecognizer::registerClass(
    pavo::objc::ClassBuilder<PAVOLongPressGestureRecognizer> &b) {
    b.classMethod("defaultProperties", &PAVOLongPressGestureRecognizer::defaultProperties);
    registerShared(b, {});
}

// A press must last half a second with one finger; zero taps means that no tap has to come before
// it.
Ref<NSMutableDictionary> PAVOLongPressGestureRecognizer::defaultProperties() {
    static const Ref<NSMutableDictionary> d = pavo::views::defaults({{"minimumPressDuration", real(0.5)},
                                                                     {"numberOfTapsRequired", integer(0)},
                                                                     {"numberOfTouchesRequired", integer(1)},
                                                                     {"AllowableMovement", integer(10)}});
    return d;
}
