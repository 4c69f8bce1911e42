/*
 * Gives NSObject a runtime, a project, an ID, a name, a screenshot method, property queries and a
 * way to create instances through an invocation. The struct's static functions do the work, and
 * small records added to NSObject's class and metaclass unpack the arguments and call them. The
 * helpers in pavo::bridge go the other way and send the selectors, so a class with its own version
 * of a method is asked first. The ID and the name live as associated objects, and an object
 * without a name of its own looks its ID up in the running project.
 */
#include "bridge/NSObject_PAVORuntime.h"

#include "bridge/NSNumber_PAVORuntime.h"
#include "bridge/UIDevice_PAVORuntime.h"
#include "kit/NSString_PAVOKit.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

#include <mutex>
#include <string>

using pavo::objc::Value;

namespace {
// Addresses that key the two attached values.
const char kObjectIDKey = 0;
const char kObjectNameKey = 0;

// The pointer is borrowed from the Value, so a caller must take its own reference while the Value
// still exists. A Value that holds something other than an object gives nil.
NSObject *object_of(const Value &v) {
    if (auto p = std::get_if<Ref<NSObject>>(&v)) return p->get();
    return nullptr;
}

// The static cast is valid only where self is itself a class, as it is in methods registered on
// the metaclass.
Class class_of_receiver(NSObject *self) {
    return static_cast<pavo::objc::ClassRecord *>(self)->instanceClass();
}
} // namespace

// ---- implementations ----

Ref<NSObject> NSObject_PAVORuntime::allocWithRuntime(Class cls, NSObject *runtime) {
    if (!cls) return nullptr;
    Ref<NSObject> object = cls->alloc();
    // The object is allocated but not initialised yet, so its initializer can already use the
    // runtime.
    pavo::objc::send(object, SEL("setRuntime:"), runtime);
    return object;
}

Ref<NSObject> NSObject_PAVORuntime::project(const NSObject *) {
    return pavo::bridge::currentProject();
}

uint32_t NSObject_PAVORuntime::objectID(const NSObject *self) {
    if (!self) return pavo::bridge::kNoObjectID;
    auto *n = dynamic_cast<NSNumber *>(self->associatedObject(&kObjectIDKey).get());
    // An object that never got an ID reports kNoObjectID, not 0.
    return n ? n->unsignedIntValue() : pavo::bridge::kNoObjectID;
}

void NSObject_PAVORuntime::setObjectID(NSObject *self, uint32_t objectID) {
    if (!self) return;
    self->setAssociatedObject(&kObjectIDKey, NSNumber::numberWithUnsignedInt(objectID),
                              OBJC_ASSOCIATION_RETAIN);
}

// The attached name wins, then the project's name for the ID, then an empty string, so the result
// is not nil. The ID is asked for by message, which lets a class that computes its own objectID
// take part. Both 0 and kNoObjectID count as having no ID and skip the project.
Ref<NSString> NSObject_PAVORuntime::objectName(NSObject *self) {
    if (!self) return NSString::string();
    if (auto *name = dynamic_cast<NSString *>(self->associatedObject(&kObjectNameKey).get())) return name;
    uint32_t id = pavo::bridge::objectIDOf(self);
    if (id != 0 && id != pavo::bridge::kNoObjectID)
        if (Ref<NSString> name = pavo::bridge::projectNameForObjectID(id)) return name;
    return NSString::string();
}

void NSObject_PAVORuntime::setObjectName(NSObject *self, NSString *name) {
    if (!self) return;
    self->setAssociatedObject(&kObjectNameKey, name, OBJC_ASSOCIATION_RETAIN);
}

// Accepts a view, or an object that answers `view`, such as a view controller. YES means that the
// PNG was written to the documents folder; NO covers a missing view, image, folder or a failed
// write.
BOOL NSObject_PAVORuntime::screenshot(NSObject *self) {
    if (!self) return NO;
    Ref<UIView> view(dynamic_cast<UIView *>(self));
    SEL viewSel("view");
    if (!view && self->respondsToSelector(viewSel))
        view = pavo::objc::cast<UIView>(pavo::objc::send<Ref<NSObject>>(self, viewSel));
    if (!view) return NO;

    CGRect bounds = view->bounds();
    UIGraphicsBeginImageContextWithOptions(bounds.size, NO, pavo::uikit::mainScreenScale());
    Ref<UIImage> image;
    try {
        // The image context is a global stack, so it has to be popped when drawing throws as well;
        // otherwise later drawing would land in this one. The image must be taken before the pop.
        view->drawViewHierarchyInRect_afterScreenUpdates(bounds, YES);
        image = UIGraphicsGetImageFromCurrentImageContext();
    } catch (...) {
        UIGraphicsEndImageContext();
        throw;
    }
    UIGraphicsEndImageContext();
    Ref<NSData> data = image ? UIImagePNGRepresentation(image.get()) : nullptr;
    if (!data) return NO;

    // Under a virtual clock the file name follows that clock instead of the real time. The format
    // drops the fraction by rounding: 1700000000.4 seconds gives PavoShot_1700000000.png.
    double seconds = pavo::dispatch::virtualClock() ? pavo::dispatch::toSeconds(pavo::dispatch::now())
                                                    : NSDate::date()->timeIntervalSince1970();
    Ref<NSArray> folders = NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, YES);
    auto *folder = folders ? dynamic_cast<NSString *>(folders->firstObject()) : nullptr;
    if (!folder) return NO;
    Ref<NSString> path = folder->stringByAppendingPathComponent(
        NSString::stringWithFormat("PavoShot_%.0f.png", seconds).get());
    return data->writeToFile_atomically(path.get(), YES);
}

Ref<NSObject> NSObject_PAVORuntime::createInstanceWithClass(Class cls, NSObject *runtime,
                                                            NSMethodSignature *signature, SEL selector,
                                                            NSArray *args, BOOL isClassMethod) {
    if (!cls) return nullptr;
    if (!signature || !selector)
        NSException::raise(NSInvalidArgumentException,
                           "createInstanceWithClass: needs a method signature and a selector");
    NSUInteger count = args ? args->count() : 0;
    // The signature also counts the receiver and the selector. With a count of 4 the method takes
    // two arguments, so three values give 3 + 2 > 4 and raise. Fewer values than the method takes
    // are let through.
    if (count + 2 > signature->numberOfArguments())
        NSException::raise(NSInvalidArgumentException,
                           "createInstanceWithClass: " + std::to_string(count) + " arguments for " +
                               selector.name() + ", which takes " +
                               std::to_string(signature->numberOfArguments() - 2));
    Ref<NSObject> target;
    // A class method runs on the class itself and the runtime is not used. Otherwise the target is
    // a fresh, uninitialised instance, and the selector is expected to be its initializer.
    if (isClassMethod)
        target = cls;
    else
        target = pavo::objc::send<Ref<NSObject>>(cls, SEL("allocWithRuntime:"), runtime);
    if (!target) return nullptr;
    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(signature);
    inv->setSelector(selector);
    for (NSUInteger i = 0; i < count; ++i) {
        NSObject *arg = args->objectAtIndex(i);
        // An array cannot hold nil, so NSNull stands for it in the argument list.
        if (dynamic_cast<NSNull *>(arg)) arg = nullptr;
        // Slots 0 and 1 belong to the receiver and the selector, so the first value goes to slot
        // 2.
        inv->setArgumentValue(Value(Ref<NSObject>(arg)), NSInteger(i) + 2);
    }
    inv->invokeWithTarget(target);
    // The method's result is returned rather than the target, because an initializer may hand back
    // a different object or nil. A result that is not an object also gives nil.
    return object_of(inv->returnValue());
}

BOOL NSObject_PAVORuntime::hasPropertyNamed(Class cls, NSString *name) {
    if (!cls || !name) return NO;
    return cls->instanceClass()->lookupProperty(name->utf8()) != nullptr;
}

BOOL NSObject_PAVORuntime::hasPropertyForKVCKey(Class cls, NSString *key) {
    if (!key) return NO;
    if (hasPropertyNamed(cls, key)) return YES;
    // The key as written is tried first; only when no such property exists is its respelled form
    // looked up.
    return hasPropertyNamed(cls, NSString_PAVOKit::propertyStyleString(key));
}

// ---- helpers by selector ----

uint32_t pavo::bridge::objectIDOf(NSObject *object) {
    if (!object) return kNoObjectID;
    return pavo::objc::send<unsigned int>(object, SEL("objectID"));
}

void pavo::bridge::setObjectIDOf(NSObject *object, uint32_t objectID) {
    pavo::objc::send(object, SEL("setObjectID:"), static_cast<unsigned int>(objectID));
}

Ref<NSString> pavo::bridge::objectNameOf(NSObject *object) {
    // A nil object gives a nil name here, while the method itself answers nil with an empty
    // string.
    if (!object) return nullptr;
    return pavo::objc::send<Ref<NSString>>(object, SEL("objectName"));
}

void pavo::bridge::setObjectNameOf(NSObject *object, NSString *name) {
    pavo::objc::send(object, SEL("setObjectName:"), name);
}

Ref<NSObject> pavo::bridge::currentProject() {
    UIApplication *app = UIApplication::sharedApplication();
    SEL project("project");
    if (!app || !app->respondsToSelector(project)) return nullptr;
    return pavo::objc::send<Ref<NSObject>>(app, project);
}

Ref<NSString> pavo::bridge::projectNameForObjectID(uint32_t objectID) {
    Ref<NSObject> project = currentProject();
    if (!project) return nullptr;
    SEL byNumber("nameForNSObjectID:"), byID("nameForObjectID:");
    Ref<NSObject> name;
    // The selector that takes a boxed number is preferred; the other gets the plain integer. A
    // project with neither leaves the name nil.
    if (project->respondsToSelector(byNumber))
        name = pavo::objc::send<Ref<NSObject>>(project, byNumber, NSNumber::numberWithUnsignedInt(objectID));
    else if (project->respondsToSelector(byID))
        name = pavo::objc::send<Ref<NSObject>>(project, byID, static_cast<unsigned int>(objectID));
    // An answer that is not a string counts as no name.
    return Ref<NSString>(dynamic_cast<NSString *>(name.get()));
}

// ---- installation ----

namespace {
using K = NSObject_PAVORuntime;
using pavo::objc::addMethodRecord;

// Each type string lists the result, the receiver, the selector and then the arguments, and it
// must agree with the types the lambda reads and returns. In "v@:I" the unsigned int is the third
// argument, hence index 2.
void addExtensions() {
    Class cls = NSObject::class_();
    Class meta = cls->metaclass();
    addMethodRecord(meta, {SEL("allocWithRuntime:"), "@@:@", [](NSObject *self, NSInvocation &inv) {
                               inv.setReturnValue(K::allocWithRuntime(class_of_receiver(self),
                                                                      inv.getArgument<NSObject *>(2)));
                           }});
    addMethodRecord(cls, {SEL("runtime"), "@@:", [](NSObject *self, NSInvocation &inv) {
                              inv.setReturnValue(K::runtime(self));
                          }});
    addMethodRecord(cls, {SEL("setRuntime:"), "v@:@", [](NSObject *self, NSInvocation &inv) {
                              K::setRuntime(self, inv.getArgument<NSObject *>(2));
                          }});
    addMethodRecord(cls, {SEL("project"), "@@:", [](NSObject *self, NSInvocation &inv) {
                              inv.setReturnValue(K::project(self));
                          }});
    addMethodRecord(cls, {SEL("objectID"), "I@:", [](NSObject *self, NSInvocation &inv) {
                              inv.setReturnValue(static_cast<unsigned int>(K::objectID(self)));
                          }});
    addMethodRecord(cls, {SEL("setObjectID:"), "v@:I", [](NSObject *self, NSInvocation &inv) {
                              K::setObjectID(self, inv.getArgument<unsigned int>(2));
                          }});
    addMethodRecord(cls, {SEL("objectName"), "@@:", [](NSObject *self, NSInvocation &inv) {
                              inv.setReturnValue(K::objectName(self));
                          }});
    addMethodRecord(cls, {SEL("setObjectName:"), "v@:@", [](NSObject *self, NSInvocation &inv) {
                              K::setObjectName(self, inv.getArgument<NSString *>(2));
                          }});
    addMethodRecord(cls, {SEL("screenshot"), "B@:", [](NSObject *self, NSInvocation &inv) {
                              inv.setReturnValue(bool(K::screenshot(self)));
                          }});
    // The receiver is ignored: the class to instantiate is the first real argument, at index 2.
    addMethodRecord(meta, {SEL("createInstanceWithClass:runtime:initSignature:sel:argValues:isClassMethod:"),
                           "@@:#@@:@B", [](NSObject *, NSInvocation &inv) {
                               inv.setReturnValue(K::createInstanceWithClass(
                                   inv.getArgument<Class>(2), inv.getArgument<NSObject *>(3),
                                   inv.getArgument<NSMethodSignature *>(4), inv.getArgument<SEL>(5),
                                   inv.getArgument<NSArray *>(6), inv.getArgument<bool>(7)));
                           }});
    // Both queries are registered twice, so a class answers for itself and an instance for its
    // class. The flag is captured by value because the lambdas outlive the loop pass.
    for (Class target : {meta, cls}) {
        bool onClass = target == meta;
        addMethodRecord(target,
                        {SEL("hasPropertyNamed:"), "B@:@", [onClass](NSObject *self, NSInvocation &inv) {
                             Class c = onClass ? class_of_receiver(self) : self->getClass();
                             inv.setReturnValue(K::hasPropertyNamed(c, inv.getArgument<NSString *>(2)));
                         }});
        addMethodRecord(target,
                        {SEL("hasPropertyForKVCKey:"), "B@:@", [onClass](NSObject *self, NSInvocation &inv) {
                             Class c = onClass ? class_of_receiver(self) : self->getClass();
                             inv.setReturnValue(K::hasPropertyForKVCKey(c, inv.getArgument<NSString *>(2)));
                         }});
    }
}

// Initialising this constant installs the extensions during static initialisation, without a call
// from elsewhere. An explicit call later does nothing more, thanks to the once flag.
[[maybe_unused]] const bool g_installed = [] {
    pavo::bridge::installRuntimeExtensions();
    return true;
}();
} // namespace

void pavo::bridge::installRuntimeExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        addExtensions();
        installDeviceRuntimeExtensions();
        installNumberRuntimeExtensions();
    });
}

// Splits the path at its last dot: for "a.b.c" the target is the value at "a.b" and the key is
// "c". Without a dot the object itself is the target. When the path leads to nil, nothing is set.
void pavo::bridge::setDeclaredValueForKeyPath(NSObject *object, NSString *keyPath, NSObject *value) {
    if (!object || !keyPath) return;
    std::string path = keyPath->utf8();
    size_t dot = path.rfind('.');
    Ref<NSObject> target(object);
    if (dot != std::string::npos) {
        target = object->valueForKeyPath(NSString::fromUTF8(path.substr(0, dot)));
        if (!target) return;
        path = path.substr(dot + 1);
    }
    Ref<NSString> key = NSString::fromUTF8(path);
    // Plain key-value coding can also reach setters and instance variables that no property
    // declares. Checking first sends such keys to the undefined-key handler instead. The key is
    // passed on as written, even when only its respelled form matched.
    if (NSObject_PAVORuntime::hasPropertyForKVCKey(target->getClass(), key))
        target->setValue_forKey(value, key);
    else
        target->setValue_forUndefinedKey(value, key);
}
