/*
 * Carries events from native objects to script handlers. A runtime instance ties a native object
 * to its script instance and machine through bare pointers, which are cleared when the pairing is
 * dropped. Firing an event searches the instance's class chain for a closure of that name, passes
 * the event to the usage hook and runs the closure if there is one. "Load" fires at once, or only
 * after the container handler when the class has one. Because a handler can undo the pairing, the
 * code holds a count on the runtime instance and reads its pointers again between handlers.
 */
#include "bridge/PAVORuntimeInstance.h"

#include "brindle/brindle_hash.h"
#include "brindle/brindle_vm.h"
#include "kit/PAVOAnalytics.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"

#include <cstring>

PAVO_OBJC_REGISTER(PAVORuntimeInstance)

void PAVORuntimeInstance::registerClass(pavo::objc::ClassBuilder<PAVORuntimeInstance> &b) {
    // This property has to stay writable by key, because the script method "reset" sets it to NO
    // that way.
    b.property("containerInited", &PAVORuntimeInstance::containerInited,
               &PAVORuntimeInstance::setContainerInited, "N")
        .readonlyProperty("instance", &PAVORuntimeInstance::instance, "N")
        .readonlyProperty("vm", &PAVORuntimeInstance::vm, "N")
        .method("initWithInstance:vm:", &PAVORuntimeInstance::initWithInstance_vm)
        .method("loaded", &PAVORuntimeInstance::loaded)
        .method("unloaded", &PAVORuntimeInstance::unloaded)
        .method("initContainer:", &PAVORuntimeInstance::initContainer)
        .method("freeContainer:", &PAVORuntimeInstance::freeContainer);
}

// Neither pointer is retained or rooted here, so whoever ends the script instance's life must call
// invalidate first.
Ref<PAVORuntimeInstance> PAVORuntimeInstance::initWithInstance_vm(brindle_instance_t *instance,
                                                                  brindle_vm *vm) {
    instance_ = instance;
    vm_ = vm;
    containerInited_ = NO;
    return Ref<PAVORuntimeInstance>(this);
}

Ref<PAVORuntimeInstance> PAVORuntimeInstance::runtimeInstanceWith(brindle_instance_t *instance,
                                                                  brindle_vm *vm) {
    return alloc()->initWithInstance_vm(instance, vm);
}

// With both pointers cleared, later events on this object find no instance and do nothing, even if
// someone still holds a count on it.
void PAVORuntimeInstance::invalidate() {
    instance_ = nullptr;
    vm_ = nullptr;
}

namespace {
const char *function_name(brindle_closure_t *closure) {
    return closure && closure->f ? closure->f->identifier : nullptr;
}

} // namespace

void PAVORuntimeInstance::loaded() {
    if (!instance_) return;
    // A class with a container handler must not hear "Load" yet; initContainer fires it after that
    // handler has run.
    if (runtime_lookup_event(instance_, RUNTIME_EVENT_INIT_CONTAINER)) return;
    Ref<PAVORuntimeInstance> keep(this);
    runtime_fire_event(this, this, RUNTIME_EVENT_LOAD, nullptr, 0);
}

void PAVORuntimeInstance::unloaded() {
    Ref<PAVORuntimeInstance> keep(this);
    runtime_fire_event(this, this, RUNTIME_EVENT_UNLOAD, nullptr, 0);
}

void PAVORuntimeInstance::initContainer(NSObject *object) {
    Ref<PAVORuntimeInstance> keep(this);
    // The object's own runtime instance is the one marked; an object that
    // answers none stands for this one.
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(object);
    if (!ri) ri = keep;
    // The flag is set before the checks below, so it becomes YES even without a handler or with an
    // aborted machine. It is not tested here, so a second call runs the handlers again.
    ri->setContainerInited(YES);
    brindle_instance_t *instance = ri->instance();
    brindle_vm *vm = ri->vm();
    if (!instance || !vm || brindle_vm_isaborted(vm)) return;
    brindle_closure_t *init = runtime_lookup_event(instance, RUNTIME_EVENT_INIT_CONTAINER);
    // Without a container handler there is nothing left to do, since loaded() does not hold "Load"
    // back for such a class.
    if (!init) return;
    brindle_vm_runclosure(vm, init, brindle_value_from_object(instance), nullptr, 0);
    // The event goes through ri and not through the local pointers, so "Load" is dropped if the
    // container handler undid the pairing or aborted the machine.
    runtime_fire_event(ri, this, RUNTIME_EVENT_LOAD, nullptr, 0);
}

// Finds its target as initContainer does, but leaves containerInited as it is and fires no further
// event.
void PAVORuntimeInstance::freeContainer(NSObject *object) {
    Ref<PAVORuntimeInstance> keep(this);
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(object);
    if (!ri) ri = keep;
    brindle_instance_t *instance = ri->instance();
    brindle_vm *vm = ri->vm();
    if (!instance || !vm || brindle_vm_isaborted(vm)) return;
    if (brindle_closure_t *c = runtime_lookup_event(instance, RUNTIME_EVENT_FREE_CONTAINER))
        brindle_vm_runclosure(vm, c, brindle_value_from_object(instance), nullptr, 0);
}

// ---- the event glue ----

brindle_closure_t *runtime_lookup_event(brindle_instance_t *instance, const char *name) {
    if (!instance || !name) return nullptr;
    uint32_t len = uint32_t(strlen(name));
    // The name is hashed once, as the same hash serves each class's table.
    uint32_t h = brindle_hash_compute_buffer(name, len);
    // Bounded like the machine's own walks: a cyclic chain must not hang.
    uint32_t depth = 0;
    // The search starts at the instance's own class, so a subclass's handler hides an inherited
    // one. An entry of that name that is no handler does not stop the search, which goes on to the
    // superclass.
    for (brindle_class_t *c = instance->instance_class; c && depth < 4096; c = c->superclass, ++depth) {
        if (!c->htable) continue;
        brindle_value_t *v = brindle_hash_lookup_cstring_hashed(c->htable, name, len, h);
        if (!v || !brindle_value_isclosure(*v)) continue;
        brindle_closure_t *closure = BRINDLE_AS_CLOSURE(*v);
        // A variable is a closure over a property function; it is no handler.
        if (!closure->f || closure->f->tag == EXEC_TYPE_SPECIAL) continue;
        return closure;
    }
    return nullptr;
}

void runtime_fire_event(PAVORuntimeInstance *runtimeInstance, NSObject *sender, const char *name,
                        brindle_value_t *args, uint16_t nargs) {
    if (!runtimeInstance || !runtimeInstance->instance()) return;
    Ref<PAVORuntimeInstance> keep(runtimeInstance);
    brindle_closure_t *closure = runtime_lookup_event(runtimeInstance->instance(), name);
    // The usage hook is reached once on either path: runtime_run_closure calls it itself, and an
    // event without a handler is reported here with no closure.
    if (closure)
        runtime_run_closure(runtimeInstance, sender, closure, name, args, nargs);
    else
        runtime_analytics_hook(sender, name, nullptr);
}

void runtime_run_closure(PAVORuntimeInstance *runtimeInstance, NSObject *sender, brindle_closure_t *closure,
                         const char *name, brindle_value_t *args, uint16_t nargs) {
    if (!runtimeInstance || !closure) return;
    brindle_vm *vm = runtimeInstance->vm();
    if (!vm || brindle_vm_isaborted(vm)) return;
    Ref<PAVORuntimeInstance> keep(runtimeInstance);
    // The hook comes before the handler, so usage is reported even if the script then fails. An
    // aborted machine has already returned above and reports nothing.
    runtime_analytics_hook(sender, name, closure);
    brindle_instance_t *instance = runtimeInstance->instance();
    brindle_value_t self = instance ? brindle_value_from_object(instance) : brindle_value_from_null();
    brindle_vm_runclosure(vm, closure, self, nargs ? args : nullptr, nargs);
}

// ---- the usage hook ----

namespace {
// 0xFFFFFFFF stands for an object without a readable ID. It must differ from 0, which makes the
// usage hook skip the sender.
uint32_t object_id_of(NSObject *object) {
    if (!object || !object->respondsToSelector(SEL("objectID"))) return 0xFFFFFFFF;
    try {
        Ref<NSObject> value = object->valueForKey(NSString::fromUTF8("objectID"));
        auto *n = dynamic_cast<NSNumber *>(value.get());
        return n ? n->unsignedIntValue() : 0xFFFFFFFF;
    } catch (const NSException &) {
        return 0xFFFFFFFF;
    }
}

// Answers a string even when no name can be had, so the navigation path can add the result without
// a check.
Ref<NSString> object_name_of(NSObject *object) {
    if (object && object->respondsToSelector(SEL("objectName"))) {
        try {
            Ref<NSObject> v = object->valueForKey(NSString::fromUTF8("objectName"));
            if (auto *s = dynamic_cast<NSString *>(v.get())) return Ref<NSString>(s);
        } catch (const NSException &) {
        }
    }
    return NSString::fromUTF8("");
}

Ref<NSObject> value_of(NSObject *object, const char *key) {
    if (!object || !object->respondsToSelector(SEL(key))) return nullptr;
    try {
        return object->valueForKey(NSString::fromUTF8(key));
    } catch (const NSException &) {
        return nullptr;
    }
}

bool is_kind_of(NSObject *object, const char *className) {
    Class cls = pavo::objc::classNamed(className);
    return object && cls && object->isKindOfClass(cls);
}
} // namespace

// Lists names from the controller outwards. For C in a navigation controller N whose stack is A,
// B, C, the path starts with C; C is found at index 2, so B and A follow, then N, giving C/B/A/N
// once joined.
Ref<NSArray> runtime_navigation_path(NSObject *controller) {
    Ref<NSMutableArray> path = NSMutableArray::alloc();
    path->addObject(object_name_of(controller));
    Ref<NSObject> child(controller);
    Ref<NSObject> ancestor = value_of(controller, "parentViewController");
    // Bounded: a cycle of parents made by bad input must not hang.
    for (int depth = 0; ancestor && depth < 4096; ++depth) {
        if (is_kind_of(ancestor, "UINavigationController")) {
            Ref<NSObject> controllers = value_of(ancestor, "viewControllers");
            auto *stack = dynamic_cast<NSArray *>(controllers.get());
            NSUInteger at = stack ? stack->indexOfObjectIdenticalTo(child) : NSUInteger(NSNotFound);
            if (stack && at != NSUInteger(NSNotFound))
                for (NSUInteger i = at; i-- > 0;)
                    path->addObject(object_name_of(stack->objectAtIndex(i)));
            path->addObject(object_name_of(ancestor));
        }
        // The child moves up with the ancestor because a stack holds its direct children. If C
        // sits in a plain container P inside N, it is P that is looked up in N's stack, and P's
        // own name is not added.
        child = ancestor;
        ancestor = value_of(child, "parentViewController");
    }
    return path;
}

void runtime_analytics_hook(NSObject *sender, const char *name, brindle_closure_t *closure) {
    // A sender with object ID 0 is not counted. A nil sender or one without an ID reads as
    // 0xFFFFFFFF and goes on.
    if (object_id_of(sender) == 0) return;
    if (!name) name = function_name(closure);
    if (!name) return;
    PAVOAnalytics *facility = PAVOAnalytics::mobileInstance();
    // By address: the firing code passes the same constants.
    if (name == RUNTIME_EVENT_DID_BECOME_ACTIVE) {
        if (facility) facility->sessionStarted();
    } else if (name == RUNTIME_EVENT_DID_ENTER_BACKGROUND) {
        if (facility) facility->sessionEnded();
    } else if (name == RUNTIME_EVENT_DID_SHOW && is_kind_of(sender, "PAVOWindowController")) {
        Ref<NSArray> path = runtime_navigation_path(sender);
        if (facility) facility->sendPath(path->componentsJoinedByString(NSString::fromUTF8("/")));
    }
}

// ---- pairing ----

Ref<PAVORuntimeInstance> runtime_instance_of(NSObject *object) {
    // The selector is tested first because asking a plain object for an unknown key raises. A
    // value of another type gives nil through the cast.
    if (!object || !object->respondsToSelector(SEL("runtimeInstance"))) return nullptr;
    try {
        Ref<NSObject> value = object->valueForKey(NSString::fromUTF8("runtimeInstance"));
        return Ref<PAVORuntimeInstance>(dynamic_cast<PAVORuntimeInstance *>(value.get()));
    } catch (const NSException &) {
        return nullptr;
    }
}

// Nil also comes back when the object still has a runtime instance that has been invalidated.
brindle_instance_t *bridge_paired_instance(NSObject *object) {
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(object);
    return ri ? ri->instance() : nullptr;
}

void runtime_forget_pairing(NSObject *object, brindle_instance_t *instance) {
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(object);
    // A runtime instance of another script instance is not this pairing.
    if (!ri || ri->instance() != instance) return;
    // Invalidating comes before the key is cleared, so the pairing is dead even if the object
    // refuses the write, and for anyone else who still holds the runtime instance.
    ri->invalidate();
    try {
        object->setValue_forKey(nullptr, NSString::fromUTF8("runtimeInstance"));
    } catch (const NSException &) {
    }
}
