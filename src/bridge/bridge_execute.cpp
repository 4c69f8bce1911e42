// The method side of the bridge callbacks: a call of a method record from a
// script (bridge_execute), with its arguments converted by tag into the
// record's invocation and its result converted back.
#include "bridge/bridge.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge_accessor_cache.h"

#include "brindle/brindle_core.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/NSMethodSignature.h"

#include <string>
#include <variant>
#include <vector>

using pavo::objc::Value;

namespace {
NSObject *native_of(brindle_value_t v) {
    return static_cast<NSObject *>(brindle_value_xdata(v));
}

// The script instance already paired with a native object, if any.
brindle_instance_t *paired_instance(NSObject *object) {
    return bridge_paired_instance(object);
}

// A result slot's number as a double, from an integer slot too.
bool value_double(const Value &v, double &out) {
    return std::visit(
        [&](const auto &x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_arithmetic_v<T>) {
                out = static_cast<double>(x);
                return true;
            } else {
                return false;
            }
        },
        v);
}

NSObject *value_object(const Value &v) {
    if (auto p = std::get_if<Ref<NSObject>>(&v)) return p->get();
    return nullptr;
}

// A parameter of a bridged class (tags 42 and up): only an instance whose
// native object is of the tag's class passes, as that object.
bool set_bridged_argument(brindle_vm *vm, objc_bridge_func *r, NSInvocation *inv,
                          std::vector<Ref<NSObject>> &keep, bridge_type_tag tag, brindle_value_t v,
                          uint16_t index) {
    const char *name = bridge_method_record_name(r);
    PAVORuntimeDelegate *delegate = runtime_delegate_of(static_cast<NSObject *>(brindle_vm_getdata(vm)));
    if (!delegate) {
        brindle_vm_seterror(vm, "Delegate not set.");
        return false;
    }
    Class cls = delegate->classByTag(tag);
    if (!cls) {
        brindle_vm_seterror(vm, "Unable to find class name for class tag %d", int(tag));
        return false;
    }
    if (!brindle_value_isinstance(v)) {
        brindle_value_t text = brindle_convert_to_string(vm, v);
        std::string shown = brindle_value_isstring(text)
                                ? std::string(BRINDLE_AS_STRING(text)->s, BRINDLE_AS_STRING(text)->len)
                                : "N/A";
        brindle_vm_seterror(vm, "Unable to convert parameter %s to %s in %s.", shown.c_str(),
                            cls->name().c_str(), name);
        return false;
    }
    NSObject *object = native_of(v);
    if (!object || !object->isKindOfClass(cls)) {
        brindle_vm_seterror(vm, "Wrong parameter (position %d of %s).", int(index) + 1, name);
        return false;
    }
    if (keep.empty()) keep.reserve(r->nargs);
    keep.push_back(Ref<NSObject>(object));
    inv->setArgumentValue(Value(Ref<NSObject>(object)), NSInteger(index) + 2);
    return true;
}

// The tags of integer parameters, which set_integer narrows.
constexpr bool integer_tag(bridge_type_tag tag) {
    return (tag >= 2 && tag <= 9) || tag == 20 || tag == 21;
}

// An integer parameter: narrowed as its tag says, then to the slot's own kind
// by the invocation, which raises for a slot of another kind.
void set_integer(NSInvocation *inv, bridge_type_tag tag, int64_t n, NSInteger slot) {
    switch (tag) {
    case 2: inv->setArgumentInteger((int8_t)n, slot); break;
    case 6: inv->setArgumentInteger((uint8_t)n, slot); break;
    case 3: inv->setArgumentInteger((int16_t)n, slot); break;
    case 7: inv->setArgumentInteger((uint16_t)n, slot); break;
    case 4: inv->setArgumentInteger((int32_t)n, slot); break;
    case 8: inv->setArgumentInteger((uint32_t)n, slot); break;
    case 9:
    case 21: inv->setArgumentUnsignedInteger((unsigned long long)n, slot); break;
    default: inv->setArgumentInteger(n, slot); break;
    }
}

// A scalar parameter whose script value is already of the kind its tag
// converts to (an Int for an integer tag, a Float for a floating one, a Bool
// for a Boolean): set as set_argument sets it, without a conversion. False
// leaves the parameter to set_argument.
inline bool set_plain_scalar(NSInvocation *inv, bridge_type_tag tag, brindle_value_t v, NSInteger slot) {
    if (integer_tag(tag)) {
        if (!brindle_value_isint(v)) return false;
        set_integer(inv, tag, v.n, slot);
        return true;
    }
    switch (tag) {
    case 10:
    case 11:
        if (!brindle_value_isfloat(v)) return false;
        inv->setArgumentDouble(tag == 10 ? double(float(v.f)) : v.f, slot);
        return true;
    case 13:
        if (!brindle_value_isbool(v)) return false;
        inv->setArgumentInteger(v.n ? 1 : 0, slot);
        return true;
    default: return false;
    }
}

// Sets invocation argument `slot` from script value v by tag; false with the
// fiber's error set. Conversions of the runtime raise on kinds the slot cannot hold.
bool set_argument(brindle_vm *vm, objc_bridge_func *r, NSInvocation *inv, std::vector<Ref<NSObject>> &keep,
                  bridge_type_tag tag, brindle_value_t v, bool from_null_default, uint16_t index) {
    NSInteger slot = NSInteger(index) + 2;
    int pos = int(index) + 1;
    // The display name is only looked up for a message.
    auto name = [r] { return bridge_method_record_name(r); };
    auto to_int = [&](int64_t &out) {
        brindle_value_t i = brindle_convert_to_int(vm, v);
        if (!brindle_value_isint(i)) {
            brindle_vm_seterror(vm, "Unable to convert parameter %d to Int (in %s).", pos, name());
            return false;
        }
        out = i.n;
        return true;
    };
    auto set_object = [&](Ref<NSObject> o) {
        if (keep.empty()) keep.reserve(r->nargs);
        keep.push_back(o);
        inv->setArgumentValue(Value(o), slot);
    };
    int64_t n = 0;
    if (integer_tag(tag)) {
        if (!to_int(n)) return false;
        set_integer(inv, tag, n, slot);
        return true;
    }
    switch (tag) {
    case 10:
    case 11: {
        brindle_value_t f = brindle_convert_to_float(vm, v);
        if (!brindle_value_isfloat(f)) {
            brindle_vm_seterror(vm, "Unable to convert parameter %d to Float (in %s).", pos, name());
            return false;
        }
        inv->setArgumentDouble(tag == 10 ? double(float(f.f)) : f.f, slot);
        return true;
    }
    case 13: {
        brindle_value_t b = brindle_convert_to_bool(vm, v);
        if (!brindle_value_isbool(b)) {
            brindle_vm_seterror(vm, "Unable to convert parameter %d to Bool (in %s).", pos, name());
            return false;
        }
        inv->setArgumentInteger(b.n ? 1 : 0, slot);
        return true;
    }
    case 14:
        // A raw pointer parameter only ever gets the null pointer: the bridge
        // has nothing of the pointed-to type to hand over.
        if (!brindle_value_isnull_any(v)) {
            brindle_vm_seterror(vm, "Unable to convert parameter %d to Pointer (in %s).", pos, name());
            return false;
        }
        inv->setArgumentValue(Value(pavo::objc::Pointer{nullptr}), slot);
        return true;
    case 40:
        // A script object reference: the address of a script heap object, or null.
        inv->setArgumentValue(
            Value(pavo::objc::Pointer{brindle_value_isobject(v) ? static_cast<void *>(v.p) : nullptr}), slot);
        return true;
    case 17:
        if (brindle_value_isinstance(v)) {
            set_object(Ref<NSObject>(native_of(v)));
            return true;
        }
        set_object(bridge_value_to_object(vm, v));
        return true;
    case 22: {
        if (brindle_value_isint(v)) {
            set_object(NSNumber::numberWithLongLong(v.n));
            return true;
        }
        if (brindle_value_isfloat(v)) {
            set_object(NSNumber::numberWithDouble(v.f));
            return true;
        }
        if (!to_int(n)) return false;
        set_object(NSNumber::numberWithLongLong(n));
        return true;
    }
    case 23: {
        if (from_null_default) {
            set_object(nullptr);
            return true;
        }
        brindle_value_t s = brindle_convert_to_string(vm, v);
        if (!brindle_value_isstring(s)) {
            brindle_vm_seterror(vm, "Unable to convert parameter %d to String (in %s).", pos, name());
            return false;
        }
        set_object(NSString::fromUTF8(std::string_view(BRINDLE_AS_STRING(s)->s, BRINDLE_AS_STRING(s)->len)));
        return true;
    }
    case 24:
        if (brindle_value_isnull_any(v))
            set_object(nullptr);
        else
            set_object(bridge_list_to_array(vm, v));
        return true;
    case 25:
        if (brindle_value_isnull_any(v))
            set_object(nullptr);
        else
            set_object(brindle2obj(vm, v, 25));
        return true;
    case 26:
    case 27:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39: set_object(bridge_value_to_typed_object(vm, v, tag)); return true;
    case 28:
    case 29:
    case 30:
    case 31:
    case 32: {
        Ref<NSObject> o = bridge_value_to_typed_object(vm, v, tag);
        auto *box = dynamic_cast<NSValue *>(o.get());
        if (!box) return true;
        switch (tag) {
        case 28: inv->setArgumentValue(Value(box->CGPointValue()), slot); break;
        case 29: inv->setArgumentValue(Value(box->CGRectValue()), slot); break;
        case 30: inv->setArgumentValue(Value(box->CGSizeValue()), slot); break;
        case 31: inv->setArgumentValue(Value(box->UIEdgeInsetsValue()), slot); break;
        default: inv->setArgumentValue(Value(box->UIOffsetValue()), slot); break;
        }
        return true;
    }
    case 33: {
        NSRange range{0, 0};
        if (brindle_value_isrange(v))
            range = {NSUInteger(BRINDLE_AS_RANGE(v)->from), NSUInteger(BRINDLE_AS_RANGE(v)->to)};
        inv->setArgumentValue(Value(range), slot);
        return true;
    }
    case 41:
        if (brindle_value_isnull(v)) {
            inv->setArgumentValue(Value(pavo::objc::Pointer{nullptr}), slot);
            return true;
        }
        if (!brindle_value_isclosure(v)) {
            brindle_vm_seterror(vm, "Unable to convert parameter %d to Closure (in %s).", pos, name());
            return false;
        }
        inv->setArgumentValue(Value(pavo::objc::Pointer{v.p}), slot);
        return true;
    default:
        if (tag >= 42) return set_bridged_argument(vm, r, inv, keep, tag, v, index);
        // Tags 0, 1, 12, 15, 16, 18 and 19 have no argument form.
        brindle_vm_seterror(vm, "Unable to pass parameter %d of %s: its type cannot cross the bridge.", pos,
                            name());
        return false;
    }
}

bool set_result(brindle_vm *vm, objc_bridge_func *r, NSInvocation *inv, uint32_t rindex) {
    const Value &rv = inv->returnValue();
    long long n = 0;
    double d = 0;
    brindle_value_t out = brindle_value_from_null();
    switch (r->rettag) {
    case 1: break;
    case 3: bridge_value_integral(rv, n), out = brindle_value_from_int(int16_t(n)); break;
    case 4: bridge_value_integral(rv, n), out = brindle_value_from_int(int32_t(n)); break;
    case 5:
    case 9:
    case 20:
    case 21: bridge_value_integral(rv, n), out = brindle_value_from_int(n); break;
    case 6: bridge_value_integral(rv, n), out = brindle_value_from_int(uint8_t(n)); break;
    case 7: bridge_value_integral(rv, n), out = brindle_value_from_int(uint16_t(n)); break;
    case 8: bridge_value_integral(rv, n), out = brindle_value_from_int(uint32_t(n)); break;
    case 10:
    case 11: value_double(rv, d), out = brindle_value_from_float(d); break;
    case 13: bridge_value_integral(rv, n), out = brindle_value_from_bool(n != 0); break;
    case 16: {
        if (rindex != BRINDLE_DATA_REGISTER) {
            brindle_vm_seterror(vm, "Unable to call %s outside of a constructor.",
                                bridge_method_record_name(r));
            return false;
        }
        NSObject *o = value_object(rv);
        if (o) o->retain();
        brindle_vm_setdata(vm, o);
        return true;
    }
    case 28: out = bridge_objc2brindle_gcsafe(vm, NSValue::valueWithValue(rv), 28); break;
    case 29: out = bridge_objc2brindle_gcsafe(vm, NSValue::valueWithValue(rv), 29); break;
    case 30: out = bridge_objc2brindle_gcsafe(vm, NSValue::valueWithValue(rv), 30); break;
    case 31:
    case 32:
    case 33: out = bridge_objc2brindle_gcsafe(vm, NSValue::valueWithValue(rv), r->rettag); break;
    case 17:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 34:
    case 35:
    case 36:
    case 38:
    case 39:
    case 40:
    case 100: {
        NSObject *o = value_object(rv);
        brindle_instance_t *paired = paired_instance(o);
        out = paired ? brindle_value_from_object(paired) : bridge_objc2brindle_gcsafe(vm, o, r->rettag);
        break;
    }
    case 0:
    case 12:
    case 14:
    case 15:
        brindle_vm_seterror(vm, "Unable to return the result of %s: its type cannot cross the bridge.",
                            bridge_method_record_name(r));
        return false;
    default: bridge_log("Unhandled bridge_execute return value case"); break;
    }
    if (rindex == BRINDLE_DATA_REGISTER) return true;
    brindle_vm_setslot(vm, out, rindex);
    return true;
}
} // namespace

namespace {
// The record's invocation, built on its first call with the signature of that
// call's target; false with the fiber's error set.
bool build_invocation(brindle_vm *vm, objc_bridge_func *r, NSObject *target) {
    const char *name = bridge_method_record_name(r);
    Ref<NSMethodSignature> sig;
    try {
        sig = target->methodSignatureForSelector(r->selector);
    } catch (const NSException &) {
    }
    if (!sig) {
        brindle_vm_seterror(vm,
                            "Unable to process bridge request because signature for method %s (selector %s) "
                            "cannot be build.",
                            name, r->selector ? sel_getName(r->selector) : "N/A");
        return false;
    }
    if (sig->numberOfArguments() != NSUInteger(r->nargs) + 2) {
        brindle_vm_seterror(vm, "Unable to call %s because of missing parameters (passed %d, required %d)",
                            name, int(r->nargs), int(sig->numberOfArguments()) - 2);
        return false;
    }
    r->retlength = sig->methodReturnLength();
    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(sig);
    if (!inv) {
        brindle_vm_seterror(vm, "Unable to process bridge request because invocation cannot be build.");
        return false;
    }
    inv->setSelector(r->selector);
    r->invocation = inv.leak();
    if (r->rettag > 100) r->rettag = 100;
    return true;
}

// A method call; kept apart from bridge_execute so that property accesses,
// which arrive through the same callback, do not pay for its frame.
__attribute__((noinline)) bool execute_method(brindle_vm *vm, objc_bridge_func *r, brindle_value_t *args,
                                              int16_t nargs, uint32_t rindex) {
    NSObject *target = nargs >= 1 && args ? native_of(args[0]) : nullptr;
    if (!r || r->kind != 0 || !target) {
        brindle_vm_seterror(
            vm, "Unable to process bridge request because target is not an instance nor a class.");
        return false;
    }
    if (!r->invocation && !build_invocation(vm, r, target)) return false;
    // The record's invocation serves one call at a time (it has no target
    // between calls); a nested call of the same record gets one of its own.
    NSInvocation *inv = r->invocation;
    Ref<NSInvocation> own;
    if (inv->target()) {
        own = NSInvocation::invocationWithMethodSignature(inv->methodSignature());
        own->setSelector(r->selector);
        inv = own.get();
    }
    // Every converted argument object lives until the call returns.
    std::vector<Ref<NSObject>> keep;
    bridge_invocation_lease lease(own ? nullptr : inv, keep);
    // Taken from here on, also while arguments convert. The script instance
    // in args[0] holds the target as well, for the whole call.
    inv->setTarget(target);
    int passed = nargs - 1;
    if (passed > 0 && passed < r->nargs && !r->defaults) {
        brindle_vm_seterror(vm, "Unable to call %s because of missing parameters (passed %d, required %d)",
                            bridge_method_record_name(r), passed, int(r->nargs));
        return false;
    }
    try {
        for (uint16_t i = 0; i < r->nargs; ++i) {
            brindle_value_t v = brindle_value_from_null();
            bool null_default = false;
            bool have = i + 1 < nargs && !brindle_value_isundefined(args[i + 1]);
            if (have) {
                v = args[i + 1];
                if (set_plain_scalar(inv, r->argtags[i], v, NSInteger(i) + 2)) continue;
            } else if (r->defaults) {
                NSObject *def = r->defaults[i];
                if (!def) {
                    brindle_vm_seterror(
                        vm, "Unable to call %s because of missing parameters (passed %d, required %d)",
                        bridge_method_record_name(r), passed, int(r->nargs));
                    return false;
                }
                if (dynamic_cast<NSNull *>(def))
                    null_default = true;
                else
                    v = bridge_objc2brindle_gcsafe(vm, def, r->argtags[i]);
            } else if (i + 1 < nargs) {
                v = args[i + 1]; // UNDEFINED stays UNDEFINED
            }
            if (!set_argument(vm, r, inv, keep, r->argtags[i], v, null_default, i)) return false;
        }
        inv->invokeHeldTarget();
    } catch (const NSException &e) {
        brindle_vm_seterror(vm, "An error occurred while calling %s (%s).", bridge_method_record_name(r),
                            e.reason().c_str());
        return false;
    }
    return set_result(vm, r, inv, rindex);
}
} // namespace

bool bridge_execute(brindle_vm *vm, void *xdata, brindle_value_t, brindle_value_t *args, int16_t nargs,
                    uint32_t rindex) {
    bridge_flush_pending_loads();
    // Property accessors arrive here too: the receiver, the key and, for a write, the value.
    uint8_t kind = xdata ? static_cast<uint8_t *>(xdata)[0] : 0;
    if (kind == 1 || kind == 2) {
        if (!args || nargs < 1) return false;
        const char *key = nargs >= 2 && brindle_value_isstring(args[1]) ? BRINDLE_AS_STRING(args[1])->s : "";
        if (kind == 1) return bridge_getvalue(vm, xdata, args[0], key, rindex);
        return bridge_setvalue(vm, static_cast<objc_bridge_setter *>(xdata)->property, args[0], key, args[2]);
    }
    return execute_method(vm, static_cast<objc_bridge_func *>(xdata), args, nargs, rindex);
}
