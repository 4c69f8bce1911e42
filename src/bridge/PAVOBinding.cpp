/*
 * Carries changes from observed source objects to destination objects, through a script closure
 * when the binding's script instance has one. start() registers for each source entry; a change
 * then passes from the observer callback over the main queue to deliver(), which either runs
 * convertAndAssign() or pairs the source with one destination by position. Both routes end in
 * assignBrindleValue_toObject and setSafeValue_toObject_forKey, which drop nil and equal values.
 * Initialisation must come before start(), and a runtime instance must be set before a change
 * arrives, or deliver() discards it. observerAdded_ is the only record of whether observers are
 * registered.
 */
#include "bridge/PAVOBinding.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "kit/main_queue.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"

#include <string>
#include <vector>

PAVO_OBJC_REGISTER(PAVOBinding)

void PAVOBinding::registerClass(pavo::objc::ClassBuilder<PAVOBinding> &b) {
    // The data set calls its target by selector, so "dataSetTarget:" must stay registered under
    // exactly the name that addObserverTo and removeObserverFrom pass.
    b.method("initWithActivation:src:dest:", &PAVOBinding::initWithActivation_src_dest)
        .method("start", &PAVOBinding::start)
        .method("stop", &PAVOBinding::stop)
        .readonlyProperty("activation", &PAVOBinding::activation)
        .readonlyProperty("srcObjects", &PAVOBinding::srcObjects)
        .readonlyProperty("destObjects", &PAVOBinding::destObjects)
        .readonlyProperty("observerAdded", &PAVOBinding::observerAdded)
        .property("runtimeInstance", &PAVOBinding::runtimeInstance, &PAVOBinding::setRuntimeInstance, "&,N")
        .method("dataSetTarget:", &PAVOBinding::dataSetTarget)
        .method("addObserverTo:keyPath:context:", &PAVOBinding::addObserverTo_keyPath_context)
        .method("removeObserverFrom:keyPath:context:", &PAVOBinding::removeObserverFrom_keyPath_context)
        .classMethod("lookupObject:inArray:", &PAVOBinding::lookupObject_inArray)
        .method("setSafeValue:toObject:forKey:", &PAVOBinding::setSafeValue_toObject_forKey)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>();
}

namespace {
const char kConvertValue[] = "ConvertValue";

// Borrowed pointers into a description array: an Endpoint retains nothing, so the description must
// outlive it.
struct Endpoint {
    NSObject *object = nullptr;
    NSString *keyPath = nullptr;
    bridge_type_tag tag = 0;
};

// Anything that is not an array of at least four entries gives an empty Endpoint, whose null
// object makes the later steps do nothing. Entry 2 is not read; the tag stays 0 unless entry 3
// answers unsignedIntValue.
Endpoint endpointOf(NSObject *description) {
    Endpoint e;
    auto *a = dynamic_cast<NSArray *>(description);
    if (!a || a->count() < 4) return e;
    e.object = a->objectAtIndex(0);
    e.keyPath = dynamic_cast<NSString *>(a->objectAtIndex(1));
    if (NSObject *tag = a->objectAtIndex(3); tag && tag->respondsToSelector(SEL("unsignedIntValue")))
        e.tag = pavo::objc::send<unsigned int>(tag, SEL("unsignedIntValue"));
    return e;
}

// "user.name" gives "user". Without a dot, find returns npos and substr keeps the whole path; a
// null path gives an empty string.
std::string firstComponent(NSString *keyPath) {
    std::string path = keyPath ? keyPath->utf8() : std::string();
    return path.substr(0, path.find('.'));
}

// Counts dots plus one, so "user.name" gives 2, while an empty or null path gives 0 rather than 1.
size_t componentCount(NSString *keyPath) {
    std::string path = keyPath ? keyPath->utf8() : std::string();
    if (path.empty()) return 0;
    size_t n = 1;
    for (char c : path)
        n += c == '.';
    return n;
}

// Looks the class up by name, so this file needs no data set header; when no such class is
// registered the answer is false.
bool isDataSet(NSObject *object) {
    Class cls = pavo::objc::classNamed("PAVODataSet");
    return object && cls && object->isKindOfClass(cls);
}

// The current value for the full key path; nil when it cannot be read.
Ref<NSObject> currentValue(const Endpoint &e) {
    if (!e.object || !e.keyPath || e.keyPath->utf8().empty()) return nullptr;
    try {
        Ref<NSObject> v = e.object->valueForKeyPath(e.keyPath);
        // NSNull is folded into nil so that callers have a single "no value" case to handle.
        return v.get() == NSNull::null() ? nullptr : v;
    } catch (const NSException &) {
        return nullptr;
    }
}

// Tries the open project's log first. With no project, no log object, or an exception on the way,
// control falls through to bridge_log, so the message is still reported and nothing is raised to
// the caller.
void logToProject(const std::string &title, const std::string &message, uint32_t type) {
    Ref<NSObject> project = pavo::bridge::currentProject();
    Ref<NSObject> log;
    try {
        if (project && project->respondsToSelector(SEL("log")))
            log = pavo::objc::send<Ref<NSObject>>(project, SEL("log"));
        if (log) {
            pavo::objc::send(log.get(), SEL("addEntry:message:type:dict:"),
                             static_cast<NSObject *>(NSString::fromUTF8(title).get()),
                             static_cast<NSObject *>(NSString::fromUTF8(message).get()), type,
                             static_cast<NSObject *>(nullptr));
            return;
        }
    } catch (const NSException &) {
    }
    bridge_log("%s: %s", title.c_str(), message.c_str());
}
} // namespace

// stop() does nothing unless observers were added, so a binding that was never started or
// initialised can be destroyed without touching its null arrays.
PAVOBinding::~PAVOBinding() {
    stop();
}

Ref<PAVOBinding> PAVOBinding::initWithActivation_src_dest(uint64_t activation, NSArray *src, NSArray *dest) {
    if (!init()) return nullptr;
    activation_ = activation;
    // Copies, so that later changes to the caller's arrays cannot shift the positions that pair
    // sources with destinations. A null argument becomes an empty array because start() and
    // deliver() call count() without a null check.
    src_ = src ? NSArray::arrayWithArray(src) : NSArray::array();
    dest_ = dest ? NSArray::arrayWithArray(dest) : NSArray::array();
    return Ref<PAVOBinding>(this);
}

Ref<PAVORuntimeInstance> PAVOBinding::runtimeInstance() const {
    return runtimeInstance_;
}

// Replacing one instance with another leaves the observers in place; deliver() reads
// runtimeInstance_ at each change, so the next one uses the new machine.
void PAVOBinding::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    if (runtimeInstance == runtimeInstance_.get()) return;
    if (!runtimeInstance) stop();
    runtimeInstance_ = runtimeInstance;
}

void PAVOBinding::start() {
    // A second start() would register every observer twice, hence the flag test. With no sources
    // or no destinations there is nothing to carry, and the binding stays unstarted.
    if (observerAdded_ || !src_->count() || !dest_->count()) return;
    // A copy: observing delivers the initial value at once.
    Ref<NSArray> sources = src_;
    for (const Ref<NSObject> &d : *sources) {
        Endpoint e = endpointOf(d);
        addObserverTo_keyPath_context(e.object, e.keyPath, nullptr);
    }
}

void PAVOBinding::stop() {
    if (!observerAdded_) return;
    Ref<NSArray> sources = src_;
    for (const Ref<NSObject> &d : *sources) {
        Endpoint e = endpointOf(d);
        removeObserverFrom_keyPath_context(e.object, e.keyPath, nullptr);
    }
}

void PAVOBinding::addObserverTo_keyPath_context(NSObject *object, NSString *keyPath, void *context) {
    // Set before observing, because the initial notification can arrive during the registration
    // below. It is set even for a null object, so the binding then counts as started.
    observerAdded_ = YES;
    if (!object) return;
    if (isDataSet(object)) {
        pavo::objc::send(object, SEL("addTarget:action:forEvent:"), static_cast<NSObject *>(this),
                         SEL("dataSetTarget:"), NSInteger(0));
        pavo::objc::send(object, SEL("run"));
    }
    // Only the first component is observed: for "user.name" that is "user", and deliver() reads
    // the rest of the path again when a change arrives. An empty path registers nothing.
    std::string first = firstComponent(keyPath);
    if (!first.empty())
        object->addObserver_forKeyPath_options_context(
            this, NSString::fromUTF8(first),
            NSKeyValueObservingOptions(NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial),
            context);
}

void PAVOBinding::removeObserverFrom_keyPath_context(NSObject *object, NSString *keyPath, void *context) {
    observerAdded_ = NO;
    if (!object) return;
    if (isDataSet(object))
        pavo::objc::send(object, SEL("removeTarget:action:forEvent:"), static_cast<NSObject *>(this),
                         SEL("dataSetTarget:"), NSInteger(0));
    std::string first = firstComponent(keyPath);
    if (!first.empty()) {
        // Key-value observing raises when the observer is not registered for the key. Swallowing
        // that lets stop() carry on with the remaining sources, also when called from the
        // destructor.
        try {
            object->removeObserver_forKeyPath_context(this, NSString::fromUTF8(first), context);
        } catch (const NSException &) {
        }
    }
}

// Compares pointers, not isEqual:, since two sources may be equal in content and still be bound to
// different destinations.
NSInteger PAVOBinding::lookupObject_inArray(NSObject *object, NSArray *descriptions) {
    if (!descriptions) return -1;
    for (NSUInteger i = 0; i < descriptions->count(); i++)
        if (endpointOf(descriptions->objectAtIndex(i)).object == object) return NSInteger(i);
    return -1;
}

void PAVOBinding::observeValueForKeyPath_ofObject_change_context(NSString *, NSObject *object,
                                                                 NSDictionary *change, void *) {
    Ref<NSObject> newValue(change ? change->objectForKey(NSKeyValueChangeNewKey) : nullptr);
    // The block holds the binding weakly, so a queued change does not prolong its life, but holds
    // source and value strongly, so both still exist when the block runs.
    Weak<PAVOBinding> weak(this);
    Ref<NSObject> source(object);
    // Everything that touches the machine runs on the main queue.
    dispatch_main_async_safe([weak, source, newValue]() {
        if (Ref<PAVOBinding> self = weak.lock()) self->deliver(source, newValue);
    });
}

void PAVOBinding::deliver(NSObject *object, Ref<NSObject> newValue) {
    brindle_vm *vm = runtimeInstance_ ? runtimeInstance_->vm() : nullptr;
    if (!vm || brindle_vm_isaborted(vm)) return;
    // A converter takes over the whole change: it receives the current values of all sources, not
    // just the one that changed.
    if (runtimeInstance_->instance() && runtime_lookup_event(runtimeInstance_->instance(), kConvertValue)) {
        convertAndAssign();
        return;
    }
    NSInteger index = lookupObject_inArray(object, src_);
    if (index < 0) {
        bridge_log("Unable to find object in array");
        return;
    }
    Endpoint source = endpointOf(src_->objectAtIndex(NSUInteger(index)));
    // For a path such as "user.name" the notification carries the new "user", not the name, so the
    // full path is read again. With one component the delivered value is already the right one.
    Ref<NSObject> value = componentCount(source.keyPath) >= 2 ? currentValue(source) : newValue;
    if (value.get() == NSNull::null()) value = nullptr;
    // A single destination receives the changes of every source; otherwise source 2 goes to
    // destination 2, and a source with no partner is logged and dropped.
    NSUInteger target = dest_->count() == 1 ? 0 : NSUInteger(index);
    if (target >= dest_->count()) {
        bridge_log("Obj1 not bound to any object");
        return;
    }
    // The converted value is held only in a C++ local until it is assigned, so the collector must
    // stay paused across both calls.
    brindle_gc_setenabled(vm, false);
    brindle_value_t v = bridge_objc2brindle_gcsafe(vm, value, source.tag);
    assignBrindleValue_toObject(v, dynamic_cast<NSArray *>(dest_->objectAtIndex(target)));
    brindle_gc_setenabled(vm, true);
}

void PAVOBinding::convertAndAssign() {
    // The script closure can run arbitrary code, including code that releases this binding or
    // changes its runtime instance. The two references keep both alive until the collector is
    // switched on again.
    Ref<PAVOBinding> keep(this);
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    brindle_vm *vm = ri->vm();
    brindle_closure_t *converter = runtime_lookup_event(ri->instance(), kConvertValue);
    if (!converter) return;
    brindle_gc_setenabled(vm, false);
    brindle_value_t argument = brindle_value_from_null();
    brindle_list_t *list = nullptr;
    // One source is passed as a plain value, several as one list in source order; in both cases
    // the closure gets exactly one argument.
    if (src_->count() == 1) {
        Endpoint e = endpointOf(src_->objectAtIndex(0));
        argument = bridge_objc2brindle_gcsafe(vm, currentValue(e), e.tag);
    } else {
        // Outside the collector; its elements stay alive while the collector is paused.
        list = brindle_list_new(nullptr, uint32_t(src_->count()));
        for (const Ref<NSObject> &d : *src_) {
            Endpoint e = endpointOf(d);
            brindle_array_push(list->array, bridge_objc2brindle_gcsafe(vm, currentValue(e), e.tag));
        }
        argument = brindle_value_from_object(list);
    }
    runtime_run_closure(ri, this, converter, nullptr, &argument, 1);
    brindle_value_t result = brindle_vm_result(vm);
    // A list result is spread over the destinations by position. With three values and two
    // destinations the third is logged and the loop ends; with fewer values the remaining
    // destinations keep what they have. Any other result goes to the first destination only.
    if (brindle_value_islist(result)) {
        brindle_list_t *values = BRINDLE_AS_LIST(result);
        for (uint32_t i = 0; i < values->array.count; i++) {
            if (i >= dest_->count()) {
                bridge_log("Obj1 not bound to any object");
                break;
            }
            assignBrindleValue_toObject(values->array.items[i],
                                        dynamic_cast<NSArray *>(dest_->objectAtIndex(i)));
        }
    } else if (dest_->count()) {
        assignBrindleValue_toObject(result, dynamic_cast<NSArray *>(dest_->objectAtIndex(0)));
    }
    // Freed only after the assignments, because the closure may return the argument list itself as
    // its result.
    if (list) brindle_object_free(nullptr, list);
    brindle_gc_setenabled(vm, true);
}

void PAVOBinding::assignBrindleValue_toObject(brindle_value_t value, NSArray *destination) {
    brindle_vm *vm = runtimeInstance_ ? runtimeInstance_->vm() : nullptr;
    // The destination is null when the entry in dest_ is not an array, since callers pass the
    // result of a dynamic_cast.
    if (!vm || !destination) return;
    Endpoint e = endpointOf(destination);
    Ref<NSObject> native = brindle2obj_gcsafe(vm, value, e.tag);
    if (!native) return;
    setSafeValue_toObject_forKey(native, e.object, e.keyPath);
}

void PAVOBinding::setSafeValue_toObject_forKey(NSObject *value, NSObject *object, NSString *key) {
    if (!key || !object) return;
    Ref<NSObject> current;
    try {
        current = object->valueForKeyPath(key);
    } catch (const NSException &) {
    }
    // Skipping equal values also stops two opposite bindings from setting each other without end.
    // A getter that raises leaves current nil, so a non-nil value is still attempted.
    if ((!current && !value) || (current && value && current->isEqual(value))) return;
    Weak<NSObject> target(object);
    Ref<NSObject> newValue(value);
    Ref<NSString> path(key);
    dispatch_main_async_safe([target, newValue, path]() {
        Ref<NSObject> destination = target.lock();
        if (!destination) return;
        // The setter runs inside a queued block, where no caller could catch an exception, so a
        // refusal ends in the log.
        try {
            pavo::bridge::setDeclaredValueForKeyPath(destination, path, newValue);
        } catch (const NSException &e) {
            logToProject("Unable to complete binding", e.reason(), 3);
        }
    });
}
