/*
 * Connects the script machine to native objects. The natives of two script classes create, remove,
 * reset and allocate objects or write to the console, and those that need the runtime delegate
 * find it in the native pointer of the class they are called on. Creation asks the delegate for an
 * object and hands it to the wrapping function, which finds or exposes the script class, makes or
 * reuses an instance, gives it the object and attaches a new runtime instance before "Load" can
 * run. Collector pauses and temporary roots keep fresh instances alive on the way. A native that
 * fails leaves Null in its result register.
 */
#include "bridge/PAVORuntime.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/ScriptReach.h"

#include <cstdio>
#include <cstring>
#include <string>

PAVO_OBJC_REGISTER(PAVORuntime)

void PAVORuntime::registerClass(pavo::objc::ClassBuilder<PAVORuntime> &b) {
    b.method("initWithVM:delegate:", &PAVORuntime::initWithVM_delegate)
        .method("runtimeRegister", &PAVORuntime::runtimeRegister)
        .method("consoleRegister", &PAVORuntime::consoleRegister);
}

// The user data must have been stored as an NSObject pointer, as initWithVM_delegate does. The
// protocol is then looked up from that object, because casting the untyped pointer straight to the
// protocol type could give a wrong address.
PAVORuntimeDelegate *runtime_vm_delegate(brindle_vm *vm) {
    return vm ? runtime_delegate_of(static_cast<NSObject *>(brindle_vm_getdata(vm))) : nullptr;
}

namespace {
// Pauses the collector for a stretch of native work; pauses nest.
struct gc_pause {
    brindle_vm *vm;
    explicit gc_pause(brindle_vm *v) : vm(v) { brindle_gc_setenabled(vm, false); }
    ~gc_pause() { brindle_gc_setenabled(vm, true); }
};

// Keeps a fresh object rooted while script code (a "Load") may run.
struct temp_root {
    brindle_vm *vm;
    brindle_object_t *obj;
    // Push and pop are tied to the scope, so an early return or an exception cannot leave the
    // object rooted for good.
    temp_root(brindle_vm *v, brindle_object_t *o) : vm(v), obj(o) { brindle_gc_temp_push(vm, obj); }
    ~temp_root() { brindle_gc_temp_pop(vm, obj); }
};

// The expected kinds in the type-mismatch message: positions in the machine's
// list of core classes (Object 0, Class 1, ... Int 7).
constexpr int kExpectClass = 1;
constexpr int kExpectInt = 7;

// Nil stands both for a value that is no instance and for an instance without a native object. The
// cast relies on the pointer having been stored as an NSObject, as take_object does.
NSObject *native_of(brindle_value_t v) {
    return brindle_value_isinstance(v) ? static_cast<NSObject *>(BRINDLE_AS_INSTANCE(v)->xdata) : nullptr;
}

// The runtime delegate kept in a class's native pointer (args[0] is the class).
NSObject *class_delegate(brindle_value_t receiver) {
    return brindle_value_isclass(receiver) ? static_cast<NSObject *>(BRINDLE_AS_CLASS(receiver)->xdata)
                                           : nullptr;
}

// The format must take exactly one string. Fixed messages are passed as the text of a plain "%s".
bool fail(brindle_vm *vm, uint32_t rindex, const char *format, const char *text) {
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    brindle_vm_seterror(vm, format, text);
    return false;
}

// False without a message: the call's result is Null and the script goes on.
bool quiet_false(brindle_vm *vm, uint32_t rindex) {
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    return false;
}

// The value must already be known to be a string. The copy goes by length and no longer depends on
// the script string, which the collector may free.
std::string string_of(brindle_value_t v) {
    return std::string(BRINDLE_AS_STRING(v)->s, BRINDLE_AS_STRING(v)->len);
}

// The class is looked up by name, so this code needs no header of the view or data classes. A name
// that gives no class counts as no match.
bool is_kind_of(NSObject *object, const char *className) {
    Class cls = pavo::objc::classNamed(className);
    return object && cls && object->isKindOfClass(cls);
}

// An NSException raised by the method is logged and ends here, so it does not unwind through the
// machine that called the native.
void send_if_answers(NSObject *object, const char *selector) {
    SEL sel(selector);
    if (!object || !object->respondsToSelector(sel)) return;
    try {
        pavo::objc::send(object, sel);
    } catch (const NSException &e) {
        bridge_log("Runtime: %s raised (%s)", selector, e.reason().c_str());
    }
}

// Key-value coding writes that a plain object may not support; such an
// object is still wrapped, it only cannot keep the value.
void set_value_guarded(NSObject *object, NSObject *value, const char *key) {
    try {
        object->setValue_forKey(value, NSString::fromUTF8(key));
    } catch (const NSException &e) {
        bridge_log("Runtime: cannot set %s on %s (%s)", key, object->getClass()->name().c_str(),
                   e.reason().c_str());
    }
}

// Gives the instance the object as its native pointer (retained), dropping
// the one it held and that one's pairing with this instance.
void take_object(brindle_instance_t *instance, NSObject *object) {
    // Retaining first matters when the instance already holds this very object: its count goes up
    // and then down by one without passing through zero. The pointer is cleared before the old
    // object is released, so code run by that release does not find the object through the
    // instance.
    object->retain();
    if (auto *old = static_cast<NSObject *>(instance->xdata)) {
        instance->xdata = nullptr;
        if (old != object) runtime_forget_pairing(old, instance);
        old->release();
    }
    brindle_instance_setxdata(instance, object);
}

// Pairs object and instance with a new runtime instance and runs loaded.
void attach_and_load(brindle_vm *vm, NSObject *object, brindle_instance_t *instance, uint32_t objectID) {
    // The runtime instance is set on the object before "Load" runs, so a handler that leads back
    // to the object finds its pairing, provided the object supports the key. An ID of 0 means none
    // and is not written, while 7 is stored as a number under "objectID".
    Ref<PAVORuntimeInstance> ri = PAVORuntimeInstance::runtimeInstanceWith(instance, vm);
    if (objectID != 0) set_value_guarded(object, NSNumber::numberWithUnsignedInt(objectID), "objectID");
    set_value_guarded(object, ri, "runtimeInstance");
    temp_root root(vm, instance);
    ri->loaded();
}

// ---- "Runtime" ----

bool runtime_create(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    // The class itself counts as args[0], so a script passes three values: the object ID, an
    // instance to reuse and a container.
    if (nargs != 4) {
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        brindle_vm_seterror(vm, "Method called with an invalid number of parameters (expected %d found %d).",
                            4, int(nargs));
        return false;
    }
    // The class is tested first. If it is wrong the message names parameter 0 and kind 1, whatever
    // the ID is; if only the ID is wrong it names parameter 1 and kind 7.
    if (!brindle_value_isclass(args[0]) || !brindle_value_isint(args[1])) {
        int index = brindle_value_isclass(args[0]) ? 1 : 0;
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        brindle_vm_seterror(vm, "Expected parameter %d to be of different type (expected %d).", index,
                            index == 0 ? kExpectClass : kExpectInt);
        return false;
    }
    NSObject *delegateObject = class_delegate(args[0]);
    PAVORuntimeDelegate *delegate = runtime_delegate_of(delegateObject);
    if (!delegate) return fail(vm, rindex, "%s", "Delegate not set.");
    // Any value that is not an instance, Null included, means there is no container.
    NSObject *container = nullptr;
    if (brindle_value_isinstance(args[3])) {
        container = native_of(args[3]);
        // A script instance standing for no native object cannot contain anything.
        if (!container) return fail(vm, rindex, "%s", "Unable to use a container without a native object.");
    }
    // The script integer is cut to 32 bits, so -1 becomes 4294967295. ID 1 stands for the delegate
    // object itself, and nothing is asked of the delegate for it.
    uint32_t objectID = uint32_t(args[1].n);
    Ref<NSObject> object;
    if (objectID == 1) {
        object = Ref<NSObject>(delegateObject);
    } else {
        Ref<NSString> message;
        // An exception leaves object nil, so it takes the same way out as a plain failure, with
        // the exception's reason as the message.
        try {
            object = delegate->createObjectWithID_container_error(objectID, container, &message);
        } catch (const NSException &e) {
            message = NSString::fromUTF8(e.reason());
        }
        if (!object) {
            brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
            std::string text =
                message ? message->utf8() : "Unable to load object with ID " + std::to_string(objectID) + ".";
            brindle_vm_seterror_string(vm, text.c_str());
            return false;
        }
    }
    // NSNull from the delegate is an answer and not a failure: the script gets Null, no error is
    // set and nothing is wrapped.
    if (dynamic_cast<NSNull *>(object.get()))
        return brindle_native_return(vm, brindle_value_from_null(), rindex);
    brindle_instance_t *existing = brindle_value_isinstance(args[2]) ? BRINDLE_AS_INSTANCE(args[2]) : nullptr;
    brindle_instance_t *instance = runtime_wrap_native_object_instance(vm, object, objectID, existing);
    if (!instance) {
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        return false;
    }
    // The wrap's own collector pause ended when it returned, so the instance needs a root while
    // the handler below runs. Unless "Load" waits for a container, it has already run inside the
    // wrap and so comes before this event.
    temp_root root(vm, instance);
    if (Ref<PAVORuntimeInstance> ri = runtime_instance_of(object))
        runtime_fire_event(ri, nullptr, RUNTIME_EVENT_INIT_OBJECT, nullptr, 0);
    return brindle_native_return(vm, brindle_value_from_object(instance), rindex);
}

bool runtime_remove(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    if (!runtime_delegate_of(class_delegate(args[0]))) return fail(vm, rindex, "%s", "Delegate not set.");
    if (nargs >= 3) {
        NSObject *object = native_of(args[1]);
        // Both args[1] and args[2] must stand for native objects. If either does not, nothing is
        // removed and the script still gets Null without an error.
        if (object && native_of(args[2])) {
            // Leaving the superview or stopping may drop the last other count on the object, so
            // one is held until the message has returned.
            Ref<NSObject> keep(object);
            if (is_kind_of(object, "UIView"))
                send_if_answers(object, "removeFromSuperview");
            else if (is_kind_of(object, "PAVOBinding") || is_kind_of(object, "PAVODataSet"))
                send_if_answers(object, "stop");
        }
    }
    return brindle_native_return(vm, brindle_value_from_null(), rindex);
}

// Only the flag on the paired runtime instance is turned off; no handler runs. An argument without
// a native object or pairing is passed over without an error.
bool runtime_reset(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    if (!runtime_delegate_of(class_delegate(args[0]))) return fail(vm, rindex, "%s", "Delegate not set.");
    if (nargs >= 2)
        if (Ref<PAVORuntimeInstance> ri = runtime_instance_of(native_of(args[1])))
            set_value_guarded(ri, NSNumber::numberWithBool(NO), "containerInited");
    return brindle_native_return(vm, brindle_value_from_null(), rindex);
}

// The object behind "allocate": the device, the screen, or a new object of a
// native class initialised for the project; nil when none can be made.
Ref<NSObject> allocate_object(const std::string &scriptName, const std::string &nativeName,
                              NSObject *project) {
    try {
        // For these two names nativeName and project play no part: the shared device or screen is
        // fetched through a class method instead of being allocated.
        if (scriptName == "_Device" || scriptName == "_Screen") {
            bool device = scriptName == "_Device";
            Class cls = pavo::objc::classNamed(device ? "UIDevice" : "UIScreen");
            SEL getter(device ? "currentDevice" : "mainScreen");
            if (!cls || !cls->respondsToSelector(getter)) return nullptr;
            return pavo::objc::send<Ref<NSObject>>(cls, getter);
        }
        Class cls = pavo::objc::classNamed(nativeName);
        SEL init("initWithProject:objectID:");
        if (!cls || cls->isMetaClass() || !cls->canAlloc() || !cls->instancesRespondToSelector(init))
            return nullptr;
        Ref<NSObject> fresh = cls->alloc();
        // The count of four includes the hidden target and selector at positions 0 and 1, so the
        // project goes in at 2 and the object ID, 0, at 3.
        Ref<NSMethodSignature> sig = fresh->methodSignatureForSelector(init);
        if (!sig || sig->numberOfArguments() != 4) return nullptr;
        Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(sig);
        inv->setSelector(init);
        inv->setArgumentValue(pavo::objc::Value(Ref<NSObject>(project)), 2);
        inv->setArgumentUnsignedInteger(0, 3);
        inv->invokeWithTarget(fresh);
        // The initialiser's own answer is returned and not fresh, since an initialiser may answer
        // another object or nil.
        return inv->getReturnValue<Ref<NSObject>>();
    } catch (const NSException &e) {
        bridge_log("Runtime.allocate: %s", e.reason().c_str());
        return nullptr;
    }
}

bool runtime_allocate(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    // The class is args[0], followed by the script class name and the native class name. Mistakes
    // in the call itself stay quiet; a class that cannot be found or an object that cannot be made
    // sets a message.
    if (nargs != 3) return quiet_false(vm, rindex);
    NSObject *delegateObject = class_delegate(args[0]);
    if (!runtime_delegate_of(delegateObject) || !brindle_value_isstring(args[1]) ||
        !brindle_value_isstring(args[2]))
        return quiet_false(vm, rindex);
    Ref<NSObject> project;
    if (delegateObject->respondsToSelector(SEL("project"))) {
        try {
            project = delegateObject->valueForKey(NSString::fromUTF8("project"));
        } catch (const NSException &) {
        }
    }
    // A delegate without the property, a nil project and an exception from the getter all end up
    // here.
    if (!project) return quiet_false(vm, rindex);
    std::string scriptName = string_of(args[1]), nativeName = string_of(args[2]);
    Ref<NSObject> object = allocate_object(scriptName, nativeName, project);
    brindle_value_t g = brindle_vm_getvalue(vm, scriptName.c_str(), uint32_t(scriptName.size()));
    // When neither the class nor the object could be had, the script hears about the class,
    // because it is tested first.
    if (!brindle_value_isclass(g)) return fail(vm, rindex, "Unable to find class %s", scriptName.c_str());
    if (!object) return fail(vm, rindex, "Unable to allocate object of class %s.", nativeName.c_str());
    // Nothing refers to the new instance until attach_and_load roots it, so no collection may
    // start in between. The pause then lasts through "Load" and ends when this function returns.
    gc_pause pause(vm);
    brindle_instance_t *instance = brindle_instance_new(vm, BRINDLE_AS_CLASS(g));
    if (!instance) return quiet_false(vm, rindex);
    take_object(instance, object);
    // Passing 0 leaves the object's own objectID untouched.
    attach_and_load(vm, object, instance, 0);
    return brindle_native_return(vm, brindle_value_from_object(instance), rindex);
}

bool runtime_start_gc(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    brindle_gc_collect(vm);
    return brindle_native_return(vm, brindle_value_from_null(), rindex);
}

// ---- "Console" ----

bool console_write(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    // The class is args[0], so 2 means one value to write. Further arguments are ignored.
    if (nargs < 2) {
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        brindle_vm_seterror(vm, "Method called with an invalid number of parameters (expected %d found %d).",
                            2, int(nargs));
        return false;
    }
    brindle_value_t s = brindle_convert_to_string(vm, args[1]);
    if (!brindle_value_isstring(s)) return fail(vm, rindex, "%s", "Cannot convert object to String.");
    brindle_delegate_t *d = brindle_vm_delegate(vm);
    const brindle_string_t *text = BRINDLE_AS_STRING(s);
    // The callback gets the bare text. Standard output gets a line end added and is flushed, so
    // the line shows at once.
    if (d && d->log_callback) {
        d->log_callback(vm, text->s, d->xdata);
    } else {
        printf("%.*s\n", int(text->len), text->s);
        fflush(stdout);
    }
    return brindle_native_return(vm, brindle_value_from_null(), rindex);
}

bool console_clear(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    brindle_delegate_t *d = brindle_vm_delegate(vm);
    if (d && d->log_clear) d->log_clear(vm, d->xdata);
    return brindle_native_return(vm, brindle_value_from_null(), rindex);
}

struct method_entry {
    const char *name;
    brindle_c_internal fn;
};

// A class pair whose methods are natives bound on the metaclass; the class
// keeps the delegate (retained) and becomes the global of its name.
void register_class(brindle_vm *vm, NSObject *delegate, const char *name,
                    std::initializer_list<method_entry> methods) {
    // The class pair, its functions and its closures hang on no global until the last line, so a
    // collection before that could free them.
    gc_pause pause(vm);
    brindle_class_t *c = brindle_class_new_pair(vm, name, nullptr, 0, 0);
    if (!c) return;
    brindle_class_t *meta = brindle_class_get_meta(c);
    for (const method_entry &m : methods) {
        brindle_function_t *f = brindle_function_new_internal(vm, m.name, m.fn, 0);
        brindle_class_bind(meta, m.name, brindle_value_from_object(brindle_closure_new(vm, f)));
    }
    // The class's count is given back by the bridge's freeing callback; a
    // machine without one borrows the delegate, which the runtime keeps.
    if (delegate && brindle_vm_delegate(vm)->bridge_free) delegate->retain();
    brindle_class_setxdata(c, delegate);
    brindle_vm_setvalue(vm, name, brindle_value_from_object(c));
}
} // namespace

Ref<PAVORuntime> PAVORuntime::initWithVM_delegate(brindle_vm *vm, NSObject *delegate) {
    vm_ = vm;
    delegate_ = delegate;
    if (!vm) return Ref<PAVORuntime>(this);
    // The machine gets a bare pointer, and delegate_ holds the count behind it. This object must
    // therefore live as long as the machine may ask for its delegate. With no machine, the code
    // above keeps the delegate and registers nothing.
    brindle_vm_setdata(vm, delegate);
    gc_pause pause(vm);
    runtimeRegister();
    consoleRegister();
    return Ref<PAVORuntime>(this);
}

void PAVORuntime::runtimeRegister() {
    register_class(vm_, delegate_, "Runtime",
                   {{"create", runtime_create},
                    {"remove", runtime_remove},
                    {"reset", runtime_reset},
                    {"allocate", runtime_allocate},
                    {"startGarbageCollector", runtime_start_gc}});
}

void PAVORuntime::consoleRegister() {
    register_class(vm_, delegate_, "Console", {{"write", console_write}, {"clear", console_clear}});
}

// ---- wrapping ----

brindle_instance_t *runtime_wrap_native_object_instance(brindle_vm *vm, NSObject *object, uint32_t objectID,
                                                        brindle_instance_t *existing) {
    if (!vm || !object) return nullptr;
    gc_pause pause(vm);
    std::string name = object->getClass()->name();
    if (pavo::objc::isHiddenFromScripts(object)) {
        brindle_vm_seterror(vm, "Unable to find class %s", name.c_str());
        return nullptr;
    }
    // The real class name is the fallback: an exposed name from the delegate replaces it for the
    // lookup and in later messages, while nil or an exception leaves it as it is.
    if (PAVORuntimeDelegate *delegate = runtime_vm_delegate(vm)) {
        try {
            if (Ref<NSString> exposed = delegate->classExposedNameByRealName(NSString::fromUTF8(name)))
                name = exposed->utf8();
        } catch (const NSException &) {
        }
    }
    brindle_value_t g = brindle_vm_getvalue(vm, name.c_str(), uint32_t(name.size()));
    brindle_class_t *c =
        brindle_value_isclass(g) ? BRINDLE_AS_CLASS(g) : bridge_expose_class(vm, name.c_str());
    if (!c) {
        brindle_vm_seterror(vm, "Unable to find class %s", name.c_str());
        return nullptr;
    }
    brindle_instance_t *instance = existing;
    if (instance) {
        brindle_class_t *own = instance->instance_class;
        // Nothing is relinked when the instance is of class c or of a direct subclass. Otherwise
        // its whole class moves under c, which affects every instance of it. With own A under
        // Object and c UIView, A goes under UIView, and the next wrap of an A for UIView skips
        // this. If c itself descends from A, the walk up from c meets A and the link is refused.
        if (own != c && own->superclass != c) {
            // Linking a class under one of its own subclasses would close a cycle.
            for (brindle_class_t *s = c; s; s = s->superclass)
                if (s == own) {
                    brindle_vm_seterror(vm, "Unable to link class %s under class %s.",
                                        own && own->identifier ? own->identifier : "", name.c_str());
                    return nullptr;
                }
            if (!brindle_class_setsuper(own, c)) {
                brindle_vm_seterror(vm, "Unable to link class %s under class %s.",
                                    own && own->identifier ? own->identifier : "", name.c_str());
                return nullptr;
            }
        }
    } else {
        instance = brindle_instance_new(vm, c);
        if (!instance) {
            brindle_vm_seterror(vm, "Unable to find class %s", name.c_str());
            return nullptr;
        }
    }
    // The object made for the instance's native superclass as it was constructed
    // gives way to this one, which is the one it hears "Load" for.
    if (existing) bridge_cancel_pending_load(instance);
    // The error returns all lie above, so a refused wrap leaves an existing instance with its old
    // object and pairing. The object must be in place before the next call, which may run "Load".
    take_object(instance, object);
    attach_and_load(vm, object, instance, objectID);
    return instance;
}

bool runtime_wrap_native_object(brindle_vm *vm, NSObject *object, uint32_t objectID,
                                brindle_instance_t *existing, uint32_t rindex) {
    brindle_instance_t *instance = runtime_wrap_native_object_instance(vm, object, objectID, existing);
    // A failed wrap writes Null to the register, so it does not keep a stale value.
    if (rindex != 0xFFFFFFFF)
        brindle_vm_setslot(vm, instance ? brindle_value_from_object(instance) : brindle_value_from_null(),
                           rindex);
    return instance != nullptr;
}
