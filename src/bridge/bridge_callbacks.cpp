#include "bridge/bridge.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge_accessor_cache.h"
#include "bridge/bridge_objc.h"

#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_hash.h"
#include "kit/PAVOGeometry.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
NSObject *native_of(brindle_value_t v) {
    return static_cast<NSObject *>(brindle_value_xdata(v));
}

Ref<NSString> key_string(const char *key) {
    return NSString::fromUTF8(key ? key : "");
}

// The script instance already paired with a native object, if any.
brindle_instance_t *paired_instance(NSObject *object) {
    return bridge_paired_instance(object);
}

brindle_value_t read_result(brindle_vm *vm, NSObject *value, bridge_type_tag tag) {
    if (brindle_instance_t *i = paired_instance(value)) return brindle_value_from_object(i);
    return bridge_objc2brindle_gcsafe(vm, value, tag);
}

} // namespace

void bridge_register_objc_class(brindle_vm *vm) {
    brindle_delegate_t *d = brindle_vm_delegate(vm);
    d->bridge_initinstance = bridge_initinstance;
    d->bridge_setvalue = bridge_setvalue;
    d->bridge_getvalue = bridge_getvalue;
    d->bridge_setundef = bridge_setundef;
    d->bridge_getundef = bridge_getundef;
    d->bridge_execute = bridge_execute;
    d->bridge_blacken = bridge_blacken;
    d->bridge_string = bridge_string;
    d->bridge_equals = bridge_equals;
    d->bridge_clone = bridge_clone;
    d->bridge_free = bridge_free;
    bridge_objc_class_register(vm);
}

// ---- instances ----

namespace {
// A class's documented defaults on an object a script makes with plain init,
// in the object factory's order: the initially loadable keys, the frame,
// then the rest. A key the object refuses is left at its initial value.
void apply_class_defaults(NSObject *object, Class cls) {
    if (!object || !cls->respondsToSelector(SEL("defaultProperties"))) return;
    Ref<NSDictionary> defaults;
    Ref<NSArray> first;
    try {
        defaults =
            pavo::objc::cast<NSDictionary>(pavo::objc::send<Ref<NSObject>>(cls, SEL("defaultProperties")));
        if (cls->respondsToSelector(SEL("initialLoadableProperties")))
            first = pavo::objc::cast<NSArray>(
                pavo::objc::send<Ref<NSObject>>(cls, SEL("initialLoadableProperties")));
    } catch (const NSException &) {
        return;
    }
    if (!defaults) return;
    std::vector<Ref<NSString>> keys;
    if (first)
        for (const Ref<NSObject> &k : *first)
            if (auto *key = dynamic_cast<NSString *>(k.get()); key && defaults->objectForKey(key))
                keys.emplace_back(key);
    auto listed = [&](NSString *key) {
        for (const Ref<NSString> &k : keys)
            if (k->isEqual(key)) return true;
        return false;
    };
    std::vector<Ref<NSString>> frames, rest;
    for (const auto &[k, value] : defaults->entries())
        if (auto *key = dynamic_cast<NSString *>(k.get()); key && !listed(key))
            (key->utf8().rfind("GMT", 0) == 0 ? frames : rest).emplace_back(key);
    keys.insert(keys.end(), frames.begin(), frames.end());
    keys.insert(keys.end(), rest.begin(), rest.end());
    for (const Ref<NSString> &key : keys) {
        NSObject *value = defaults->objectForKey(key);
        try {
            if (key->utf8().rfind("GMT", 0) == 0) {
                auto *rect = dynamic_cast<NSValue *>(value);
                if (rect && object->respondsToSelector(SEL("setFrame:")))
                    pavo::objc::send(object, SEL("setFrame:"), rect->CGRectValue());
            } else {
                pavo::bridge::setDeclaredValueForKeyPath(object, key, value);
            }
        } catch (const NSException &) {
        }
    }
}
} // namespace

bool bridge_initinstance(brindle_vm *vm, void *xdata, brindle_value_t caller, brindle_instance_t *instance,
                         brindle_value_t *args, int16_t nargs) {
    if (!instance) {
        brindle_vm_seterror(vm, "Unable to initialize object.");
        return false;
    }
    // The machine may already have given the instance an object of its
    // bridged superclass; a constructor's object replaces it, and is the one
    // whose "Load" the instance hears.
    if (auto *prior = static_cast<NSObject *>(instance->xdata)) {
        bridge_cancel_pending_load(instance);
        instance->xdata = nullptr;
        prior->release();
    }
    // A class's native pointer is a class record, or for the runtime's own
    // script classes the runtime delegate, which allocates nothing.
    auto class_record = [](void *p) { return dynamic_cast<Class>(static_cast<NSObject *>(p)); };
    Class cls = nullptr;
    // The native part of a script subclass of a native class, made as the script constructs it.
    const bool superclassPart =
        brindle_value_isnull(caller) && nargs == 1 && !args && !instance->instance_class->xdata;
    if (superclassPart)
        cls = class_record(xdata);
    else
        cls = class_record(instance->instance_class->xdata);
    if (!cls) {
        // A script class below a bridged one carries no native class of its own.
        for (brindle_class_t *c = instance->instance_class; c && !cls; c = c->superclass)
            cls = class_record(c->xdata);
    }
    if (!cls || !cls->canAlloc()) {
        brindle_vm_seterror(vm, "Unable to initialize object.");
        return false;
    }
    // The runtime delegate allocates for the bridge when there is one.
    PAVORuntimeDelegate *delegate = runtime_delegate_of(static_cast<NSObject *>(brindle_vm_getdata(vm)));
    Ref<NSObject> allocated;
    try {
        allocated = delegate ? delegate->allocByClass(cls) : cls->alloc();
    } catch (const NSException &) {
    }
    if (!allocated) {
        brindle_vm_seterror(vm, "Unable to initialize object.");
        return false;
    }
    if (nargs <= 1) {
        Ref<NSObject> result;
        try {
            result = allocated->init();
        } catch (const NSException &) {
        }
        if (!result) {
            brindle_vm_seterror(vm, "Unable to initialize object.");
            return false;
        }
        apply_class_defaults(result, cls);
        result->retain();
        brindle_instance_setxdata(instance, result.get());
        bridge_attach_runtime_instance(vm, result, instance, superclassPart);
        return true;
    }
    auto *record = static_cast<objc_bridge_func *>(xdata);
    if (!record || record->kind != 0) {
        brindle_vm_seterror(vm, "Unable to initialize object.");
        return false;
    }
    // The allocated object is the receiver for the length of the call only.
    void *saved = brindle_vm_getdata(vm);
    brindle_instance_setxdata(instance, allocated.get());
    args[0] = brindle_value_from_object(instance);
    brindle_vm_setdata(vm, nullptr);
    bool ok = bridge_execute(vm, record, args[0], args, nargs, BRINDLE_DATA_REGISTER);
    auto *result = static_cast<NSObject *>(brindle_vm_getdata(vm));
    brindle_vm_setdata(vm, saved);
    brindle_instance_setxdata(instance, nullptr);
    if (!ok) {
        if (result) result->release();
        return false;
    }
    if (!result) {
        std::string name =
            instance->instance_class->identifier ? instance->instance_class->identifier : "N/A";
        if (delegate)
            if (Ref<NSString> exposed = delegate->classExposedNameByRealName(NSString::fromUTF8(name)))
                name = exposed->utf8();
        brindle_vm_seterror(vm, "Unable to initialize object of type %s.", name.c_str());
        return false;
    }
    brindle_instance_setxdata(instance, result); // the reference taken in bridge_execute
    bridge_attach_runtime_instance(vm, result, instance);
    return true;
}

namespace {
struct PendingLoad {
    Weak<NSObject> object;
    Ref<PAVORuntimeInstance> runtime;
};
// Main thread only (see bridge.h).
std::vector<PendingLoad> &pendingLoads() {
    static std::vector<PendingLoad> pending;
    return pending;
}
bool pendingFlushQueued = false;

// NO when the runtime instance's "Load" was still waiting: it is dropped, and it has nothing to unload.
bool dropPendingLoad(const PAVORuntimeInstance *runtime) {
    auto &pending = pendingLoads();
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const PendingLoad &p) { return p.runtime.get() == runtime; });
    if (it == pending.end()) return true;
    pending.erase(it);
    return false;
}
} // namespace

void bridge_flush_pending_loads() {
    if (pendingLoads().empty()) return;
    std::vector<PendingLoad> due;
    due.swap(pendingLoads());
    for (const PendingLoad &p : due) {
        Ref<NSObject> object = p.object.lock();
        brindle_instance_t *instance = p.runtime->instance();
        // Only while the instance is still paired with that object.
        if (object && instance && instance->xdata == static_cast<void *>(object.get())) p.runtime->loaded();
    }
}

void bridge_cancel_pending_load(brindle_instance_t *instance) {
    if (!instance) return;
    std::erase_if(pendingLoads(), [&](const PendingLoad &p) { return p.runtime->instance() == instance; });
}

void bridge_attach_runtime_instance(brindle_vm *vm, NSObject *object, brindle_instance_t *instance,
                                    bool deferLoad) {
    if (!object || !object->respondsToSelector(SEL("runtimeInstance"))) return;
    Ref<NSString> key = key_string("runtimeInstance");
    try {
        Ref<NSObject> current = object->valueForKey(key);
        if (auto *old = dynamic_cast<PAVORuntimeInstance *>(current.get()))
            if (dropPendingLoad(old)) old->unloaded();
        Ref<PAVORuntimeInstance> fresh =
            instance ? PAVORuntimeInstance::runtimeInstanceWith(instance, vm) : nullptr;
        object->setValue_forKey(fresh, key);
        if (!fresh) return;
        if (!deferLoad) {
            fresh->loaded();
            return;
        }
        pendingLoads().push_back({Weak<NSObject>(object), fresh});
        if (!pendingFlushQueued) {
            pendingFlushQueued = true;
            dispatch_async(dispatch_get_main_queue(), [] {
                pendingFlushQueued = false;
                bridge_flush_pending_loads();
            });
        }
    } catch (const NSException &e) {
        bridge_log("bridge_attach_runtime_instance: %s", e.reason().c_str());
    }
}

// ---- properties ----

bool bridge_getvalue(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key, uint32_t rindex) {
    bridge_flush_pending_loads();
    auto *record = static_cast<objc_bridge_property *>(xdata);
    const char *nkey = record && record->key ? record->key : key;
    NSObject *object = native_of(target);
    if (!object) return false;
    Ref<NSObject> value;
    try {
        brindle_value_t scalar;
        switch (bridge_accessor_read(object, nkey, record ? record->tag : 0, scalar, value)) {
        case bridge_accessor_answer::scalar: brindle_vm_setslot(vm, scalar, rindex); return true;
        case bridge_accessor_answer::object: break;
        case bridge_accessor_answer::none: value = object->valueForKey(key_string(nkey)); break;
        }
    } catch (const NSException &e) {
        brindle_vm_seterror(vm, "An error occurred while reading key %s (%s).", nkey, e.reason().c_str());
        return false;
    }
    brindle_value_t result = read_result(vm, value, record ? record->tag : 0);
    if (brindle_value_isinstance(result))
        if (auto *s = dynamic_cast<PAVOStruct *>(native_of(result)))
            s->setTargetObject_withKey(object, key_string(nkey));
    brindle_vm_setslot(vm, result, rindex);
    return true;
}

namespace {
// Scripts write URLs as text: a URL property takes a string as a URL, or as a
// file URL when it names a path. False for text that is not a URL.
bool url_for_text(NSObject *object, const char *key, Ref<NSObject> &value) {
    auto *text = dynamic_cast<NSString *>(value.get());
    if (!text || !object) return true;
    const pavo::objc::PropertyRecord *p = object->getClass()->lookupProperty(key);
    if (!p || p->encoding != "@\"NSURL\"") return true;
    std::string s = text->utf8();
    Ref<NSURL> url = s.starts_with("/") ? NSURL::fileURLWithPath(text) : NSURL::URLWithString(text);
    if (!url || (!s.starts_with("/") && (!url->scheme() || url->scheme()->utf8().empty()))) return false;
    value = url;
    return true;
}
} // namespace

bool bridge_setvalue(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key,
                     brindle_value_t value) {
    bridge_flush_pending_loads();
    if (xdata && static_cast<uint8_t *>(xdata)[0] == 2)
        xdata = static_cast<objc_bridge_setter *>(xdata)->property;
    auto *record = static_cast<objc_bridge_property *>(xdata);
    const char *nkey = record && record->key ? record->key : key;
    NSObject *object = native_of(target);
    try {
        // A scalar for a scalar setter goes straight into its invocation.
        if (bridge_accessor_write(object, nkey, record ? record->tag : 0, value)) return true;
    } catch (const NSException &e) {
        brindle_vm_seterror(vm, "An error occurred while writing key %s (%s).", nkey, e.reason().c_str());
        return false;
    }
    Ref<NSObject> converted = brindle2obj_gcsafe(vm, value, record ? record->tag : 0);
    if (!object) return false;
    if (!url_for_text(object, nkey, converted)) {
        brindle_vm_seterror(vm, "An error occurred while writing key %s (not a URL).", nkey);
        return false;
    }
    try {
        object->setValue_forKey(converted, key_string(nkey));
    } catch (const NSException &e) {
        brindle_vm_seterror(vm, "An error occurred while writing key %s (%s).", nkey, e.reason().c_str());
        return false;
    }
    return true;
}

namespace {
// The "TYPE" and "NAME" of a key the object describes itself, or false.
bool dynamic_property(NSObject *object, const char *key, bridge_type_tag &tag, Ref<NSString> &name) {
    SEL sel("dynamicPropertyForKey:");
    if (!object || !object->respondsToSelector(sel)) return false;
    Ref<NSObject> answer;
    try {
        answer = pavo::objc::send<Ref<NSObject>>(object, sel, key_string(key).get());
    } catch (const NSException &) {
        return false;
    }
    auto *d = dynamic_cast<NSDictionary *>(answer.get());
    if (!d) return false;
    auto *t = dynamic_cast<NSNumber *>(d->objectForKey(key_string("TYPE")));
    auto *n = dynamic_cast<NSString *>(d->objectForKey(key_string("NAME")));
    tag = t ? t->unsignedIntValue() : 0;
    name = n ? Ref<NSString>(n) : key_string(key);
    return true;
}
} // namespace

bool bridge_getundef(brindle_vm *vm, void *xdata, brindle_value_t, const char *key, uint32_t rindex) {
    auto *object = static_cast<NSObject *>(xdata);
    bridge_type_tag tag;
    Ref<NSString> name;
    if (!dynamic_property(object, key, tag, name)) return false;
    Ref<NSObject> value;
    try {
        value = object->valueForKey(name);
    } catch (const NSException &e) {
        brindle_vm_seterror(vm, "An error occurred while reading key %s (%s).", key, e.reason().c_str());
        return false;
    }
    brindle_vm_setslot(vm, read_result(vm, value, tag), rindex);
    return true;
}

bool bridge_setundef(brindle_vm *vm, void *xdata, brindle_value_t, const char *key, brindle_value_t value) {
    auto *object = static_cast<NSObject *>(xdata);
    bridge_type_tag tag;
    Ref<NSString> name;
    if (!dynamic_property(object, key, tag, name)) return false;
    Ref<NSObject> converted = brindle2obj_gcsafe(vm, value, tag);
    try {
        object->setValue_forKey(converted, name);
    } catch (const NSException &e) {
        brindle_vm_seterror(vm, "An error occurred while writing key %s (%s).", key, e.reason().c_str());
        return false;
    }
    return true;
}

// ---- collector, text, equality, copies, freeing ----

void bridge_blacken(brindle_vm *, void *xdata) {
    auto *object = static_cast<NSObject *>(xdata);
    SEL ri("runtimeInstance"), bl("brindleBlacken");
    if (!object || !object->respondsToSelector(ri) || !object->respondsToSelector(bl)) return;
    try {
        if (object->valueForKey(key_string("runtimeInstance"))) pavo::objc::send(object, bl);
    } catch (const NSException &) {
    }
}

const char *bridge_string(brindle_vm *, void *xdata, uint32_t *len) {
    auto *object = static_cast<NSObject *>(xdata);
    if (!object) return nullptr;
    Ref<NSString> d = object->description();
    if (!d) return nullptr;
    // The text lives with the object, as an associated value, until the next call.
    static const char kTextKey = 0;
    object->setAssociatedObject(&kTextKey, d, OBJC_ASSOCIATION_RETAIN);
    const char *text = d->UTF8String();
    if (len) *len = uint32_t(strlen(text));
    return text;
}

bool bridge_equals(brindle_vm *, void *obj1, void *obj2) {
    auto *a = static_cast<NSObject *>(obj1);
    return a ? a->isEqual(static_cast<NSObject *>(obj2)) : false;
}

void *bridge_clone(brindle_vm *vm, void *xdata) {
    auto *object = static_cast<NSObject *>(xdata);
    if (!object) return nullptr;
    // A project object is made again from its stored record; any other goes
    // through the factory by class and carries its value over. Without an
    // application object a plain copy of the class stands in.
    try {
        PAVORuntimeDelegate *delegate = runtime_delegate_of(static_cast<NSObject *>(brindle_vm_getdata(vm)));
        Ref<NSObject> fresh;
        uint32_t objectID = pavo::bridge::objectIDOf(object);
        if (objectID != pavo::bridge::kNoObjectID) {
            if (delegate)
                fresh = delegate->createObjectWithID_container_error_useCache(objectID, nullptr, nullptr, NO);
        } else {
            if (delegate)
                fresh = delegate->createObjectWithClass(object->getClass());
            else if (object->getClass()->canAlloc())
                if (Ref<NSObject> allocated = object->getClass()->alloc()) fresh = allocated->init();
            if (fresh && object->respondsToSelector(SEL("value")))
                fresh->setValue_forKey(object->valueForKey(key_string("value")), key_string("value"));
        }
        if (!fresh) return nullptr;
        fresh->retain();
        return fresh.get();
    } catch (const NSException &) {
        return nullptr;
    }
}

namespace {
void collect_member(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    if (!brindle_value_isclosure(value)) return;
    brindle_closure_t *c = BRINDLE_AS_CLOSURE(value);
    if (!c->f || (c->f->tag != EXEC_TYPE_BRIDGED && c->f->tag != EXEC_TYPE_SPECIAL)) return;
    if (c->f->tag == EXEC_TYPE_SPECIAL && c->f->index != BRINDLE_BRIDGE_INDEX) return;
    static_cast<std::vector<brindle_value_t> *>(data)->push_back(key);
}

// Frees the bridged members of one class (or metaclass) and empties their
// slots, so that the machine's own freeing of the table finds nothing of ours.
void free_bridged_members(brindle_class_t *c) {
    if (!c || !c->htable) return;
    std::vector<brindle_value_t> keys;
    brindle_hash_iterate(c->htable, collect_member, &keys);
    for (brindle_value_t key : keys) {
        brindle_value_t *slot = brindle_hash_lookup(c->htable, key);
        if (!slot || !brindle_value_isclosure(*slot)) continue;
        brindle_closure_t *closure = BRINDLE_AS_CLOSURE(*slot);
        *slot = brindle_value_from_null();
        bridge_free_closure(closure, closure->f->tag == EXEC_TYPE_SPECIAL, true);
    }
    brindle_member_epoch_bump();
}
} // namespace

void bridge_free(brindle_vm *, brindle_object_t *obj, bool) {
    if (!obj) return;
    if (obj->isa == brindle_class_instance) {
        auto *i = static_cast<brindle_instance_t *>(obj);
        auto *object = static_cast<NSObject *>(i->xdata);
        if (!object) return;
        i->xdata = nullptr;
        // No script code may run now (objects of the same sweep, at teardown
        // the fiber too, may already be gone): the pairing goes without "Unload".
        runtime_forget_pairing(object, i);
        try {
            if (object->respondsToSelector(SEL("removeFromSuperview")))
                pavo::objc::send(object, SEL("removeFromSuperview"));
        } catch (const NSException &) {
        }
        object->release();
    } else if (obj->isa == brindle_class_closure) {
        bridge_free_closure(static_cast<brindle_closure_t *>(obj), false, false);
    } else if (obj->isa == brindle_class_class) {
        // A class and its metaclass each carry their native record and free
        // their own members, whichever the collector reaches first.
        auto *c = static_cast<brindle_class_t *>(obj);
        if (!c->xdata) return;
        free_bridged_members(c);
        static_cast<NSObject *>(c->xdata)->release();
        c->xdata = nullptr;
    } else if (obj->isa == brindle_class_function) {
        auto *f = static_cast<brindle_function_t *>(obj);
        // Bridged functions belong to records freed with their class; nothing else carries native data.
        (void)f;
    }
}
