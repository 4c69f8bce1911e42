#include "bridge/bridge_accessor_cache.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/KeyValueCoding.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/NSMethodSignature.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>

using pavo::objc::Value;

namespace {

// One resolved accessor of a (class, key) pair.
struct Accessor {
    bool resolved = false;
    bool usable = false;
    char kind = 0;           // stripped type of the result or parameter ('q', '@', ...)
    bridge_type_tag tag = 0; // the tag of that type
    pavo::objc::Imp imp;     // a copy, as the method found while the entry's epoch holds
    Ref<NSInvocation> inv;   // prepared with the accessor's signature and selector
    int busy = 0;            // calls under way (nested ones use a spare invocation)
};

struct Entry {
    Class cls = nullptr;
    std::string key;
    uint64_t epoch = 0; // pavo::objc::methodEpoch when the accessors were found
    Accessor get, set;
};

constexpr size_t kSlots = 256;

// The cache of this thread (only the main thread reaches the bridge), direct-mapped
// by class and key address, checked against the key text. Class records live for
// the process, so an entry never outlives what it describes; an entry in use
// further up the stack is never replaced (the newcomer takes the general road).
Entry *slot(Class cls, const char *key) {
    thread_local std::unique_ptr<Entry[]> slots = std::make_unique<Entry[]>(kSlots);
    size_t h = (reinterpret_cast<uintptr_t>(cls) >> 4) ^ (reinterpret_cast<uintptr_t>(key) >> 3);
    h ^= h >> 8;
    Entry &e = slots[h & (kSlots - 1)];
    // A class that gained or replaced a method may now answer the key with another one.
    uint64_t epoch = pavo::objc::methodEpoch.load(std::memory_order_relaxed);
    if (e.cls != cls || e.epoch != epoch || strcmp(e.key.c_str(), key) != 0) {
        if (e.get.busy > 0 || e.set.busy > 0) return nullptr;
        e.cls = cls;
        e.key = key;
        e.epoch = epoch;
        e.get = Accessor();
        e.set = Accessor();
    }
    return &e;
}

std::string capitalised(const char *key) {
    std::string out(key);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
    return out;
}

// Collections answer keys for their elements or entries, not through accessors.
bool answers_keys_itself(Class cls) {
    return cls->isSubclassOfClass(NSArray::class_()) || cls->isSubclassOfClass(NSDictionary::class_()) ||
           cls->isSubclassOfClass(NSSet::class_());
}

bool is_scalar(char c) {
    return c && strchr("cCsSiIlLqQfdB", c) != nullptr;
}

void prepare(Accessor &a, const pavo::objc::MethodRecord &m, Ref<NSMethodSignature> sig, const char *type) {
    std::string_view t = pavo::objc::stripQualifiers(type);
    a.kind = t.size() == 1 ? t[0] : (t.empty() ? 0 : '?');
    a.tag = bridge_type_tag_from_encoding(type);
    a.imp = m.imp;
    a.inv = NSInvocation::invocationWithMethodSignature(sig);
    a.inv->setSelector(m.selector);
    a.usable = true;
}

// The getter key-value coding would call: get<Key>, <key>, is<Key>, _<key>.
void resolve_get(Accessor &a, Class cls, const char *key) {
    a.resolved = true;
    if (answers_keys_itself(cls)) return;
    std::string cap = capitalised(key);
    for (const std::string &name : {"get" + cap, std::string(key), "is" + cap, "_" + std::string(key)}) {
        const pavo::objc::MethodRecord *m = cls->lookupMethod(SEL(name));
        if (!m || m->selector.argumentCount() != 0) continue;
        Ref<NSMethodSignature> sig = NSMethodSignature::signatureWithObjCTypes(m->types.c_str());
        if (!sig || pavo::objc::stripQualifiers(sig->methodReturnType()) == "v") continue;
        prepare(a, *m, sig, sig->methodReturnType());
        return;
    }
}

// The setter key-value coding would call, when it takes a scalar.
void resolve_set(Accessor &a, Class cls, const char *key) {
    a.resolved = true;
    if (answers_keys_itself(cls)) return;
    std::string cap = capitalised(key);
    for (const std::string &name : {"set" + cap + ":", "_set" + cap + ":"}) {
        const pavo::objc::MethodRecord *m = cls->lookupMethod(SEL(name));
        if (!m) continue;
        Ref<NSMethodSignature> sig = NSMethodSignature::signatureWithObjCTypes(m->types.c_str());
        if (!sig || sig->numberOfArguments() != 3) continue;
        const char *type = sig->getArgumentTypeAtIndex(2);
        std::string_view t = pavo::objc::stripQualifiers(type);
        if (t.size() != 1 || !is_scalar(t[0])) return; // key-value coding unboxes other kinds
        prepare(a, *m, sig, type);
        return;
    }
}

bool floating(const Value &v, double &out) {
    if (auto f = std::get_if<float>(&v)) return out = *f, true;
    if (auto d = std::get_if<double>(&v)) return out = *d, true;
    return false;
}

// A scalar result as the number conversion by tag would give it.
bool scalar_value(const Value &v, bridge_type_tag tag, brindle_value_t &out) {
    long long n = 0;
    double d = 0;
    switch (tag) {
    case 2: return bridge_value_integral(v, n) && (out = brindle_value_from_int(int8_t(n)), true);
    case 3: return bridge_value_integral(v, n) && (out = brindle_value_from_int(int16_t(n)), true);
    case 4: return bridge_value_integral(v, n) && (out = brindle_value_from_int(int32_t(n)), true);
    case 5:
    case 9:
    case 20:
    case 21: return bridge_value_integral(v, n) && (out = brindle_value_from_int(n), true);
    case 6: return bridge_value_integral(v, n) && (out = brindle_value_from_int(uint8_t(n)), true);
    case 7: return bridge_value_integral(v, n) && (out = brindle_value_from_int(uint16_t(n)), true);
    case 8: return bridge_value_integral(v, n) && (out = brindle_value_from_int(uint32_t(n)), true);
    case 10: return floating(v, d) && (out = brindle_value_from_float(float(d)), true);
    case 11: return floating(v, d) && (out = brindle_value_from_float(d), true);
    case 13: {
        auto b = std::get_if<bool>(&v);
        return b && (out = brindle_value_from_bool(*b), true);
    }
    default: return false;
    }
}

// Marks an accessor's invocation in use for the length of one call.
struct InUse {
    Accessor &a;
    explicit InUse(Accessor &acc) : a(acc) { ++a.busy; }
    ~InUse() { --a.busy; }
};

NSInvocation *invocation_for(Accessor &a, Ref<NSInvocation> &spare) {
    if (a.busy == 0) return a.inv.get();
    spare = NSInvocation::invocationWithMethodSignature(a.inv->methodSignature());
    spare->setSelector(a.inv->selector());
    return spare.get();
}

} // namespace

bridge_accessor_answer bridge_accessor_read(NSObject *object, const char *key, bridge_type_tag tag,
                                            brindle_value_t &scalar, Ref<NSObject> &result) {
    if (!object || !key) return bridge_accessor_answer::none;
    Class cls = object->getClass();
    Entry *e = slot(cls, key);
    if (!e) return bridge_accessor_answer::none;
    if (!e->get.resolved) resolve_get(e->get, cls, key);
    Accessor &a = e->get;
    if (!a.usable) return bridge_accessor_answer::none;
    Ref<NSInvocation> spare;
    NSInvocation *inv = invocation_for(a, spare);
    {
        InUse use(a);
        a.imp(object, *inv);
    }
    const Value &v = inv->returnValue();
    if (is_scalar(a.kind) && tag == a.tag && scalar_value(v, tag, scalar))
        return bridge_accessor_answer::scalar;
    result = pavo::objc::box(v);
    // The cached invocation keeps no object alive between reads.
    if (!spare && a.kind != 0 && !is_scalar(a.kind)) inv->setReturnValueStored(Value());
    return bridge_accessor_answer::object;
}

bool bridge_accessor_write(NSObject *object, const char *key, bridge_type_tag tag, brindle_value_t value) {
    if (!object || !key) return false;
    bool is_int = brindle_value_isint(value), is_float = brindle_value_isfloat(value),
         is_bool = brindle_value_isbool(value);
    if (!is_int && !is_float && !is_bool) return false;
    // Observers are told through key-value coding's change announcements.
    if (object->hasObservers()) return false;
    Class cls = object->getClass();
    Entry *e = slot(cls, key);
    if (!e) return false;
    if (!e->set.resolved) resolve_set(e->set, cls, key);
    Accessor &a = e->set;
    if (!a.usable || tag != a.tag) return false;
    bool wants_float = a.kind == 'f' || a.kind == 'd', wants_bool = a.kind == 'B';
    if (wants_float ? !is_float : wants_bool ? !is_bool : !is_int) return false;
    Ref<NSInvocation> spare;
    NSInvocation *inv = invocation_for(a, spare);
    if (wants_float)
        inv->setArgumentDouble(value.f, 2);
    else if (wants_bool)
        inv->setArgumentValue(Value(value.n != 0), 2);
    else
        inv->setArgumentInteger(value.n, 2);
    InUse use(a);
    a.imp(object, *inv);
    return true;
}

bridge_invocation_lease::~bridge_invocation_lease() {
    if (!inv_) return;
    inv_->setTarget(nullptr);
    NSUInteger n = keep_.empty() ? 0 : inv_->methodSignature()->numberOfArguments();
    for (NSUInteger i = 2; i < n; ++i)
        if (std::holds_alternative<Ref<NSObject>>(inv_->argumentValue(NSInteger(i))))
            inv_->setArgumentValue(Value(Ref<NSObject>()), NSInteger(i));
    if (std::holds_alternative<Ref<NSObject>>(inv_->returnValue())) inv_->setReturnValueStored(Value());
}

bool bridge_value_integral(const Value &v, long long &out) {
    return std::visit(
        [&](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_integral_v<T>) {
                out = static_cast<long long>(x);
                return true;
            } else {
                return false;
            }
        },
        v);
}
