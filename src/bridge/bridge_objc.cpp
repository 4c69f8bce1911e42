/*
 * Provides the natives through which a script exposes a class or calls a method by selector text,
 * and registers them on a global class. Registering hands the name to bridge_expose_class and
 * returns the resulting class. Sending looks the method up on the target's class, builds a record
 * from its type encoding, runs it through bridge_execute and frees it. Each native reports failure
 * by setting an error, storing false in the result slot and returning false.
 */
#include "bridge/bridge_objc.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "kit/PAVOKit.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSMethodSignature.h"
#include "platform/objc/ScriptReach.h"

#include <string>

namespace {
bool fail(brindle_vm *vm, uint32_t rindex, const char *message) {
    // The message goes through %s so that a percent sign in it is not read as a format.
    brindle_vm_seterror(vm, "%s", message);
    brindle_vm_setslot(vm, brindle_value_from_bool(false), rindex);
    return false;
}

// A method record for one call: no name, so messages show the selector text.
objc_bridge_func *record_for(const pavo::objc::MethodRecord &m) {
    // The caller owns the result and must pass it to bridge_method_record_free; null means the
    // types gave no signature.
    Ref<NSMethodSignature> sig = NSMethodSignature::signatureWithObjCTypes(m.types.c_str());
    if (!sig) return nullptr;
    NSUInteger n = sig->numberOfArguments();
    uint16_t nargs = n >= 2 ? uint16_t(n - 2) : 0;
    objc_bridge_func *r = bridge_method_record_new(m.selector, nullptr, nargs,
                                                   bridge_type_tag_from_encoding(sig->methodReturnType()));
    for (uint16_t i = 0; i < nargs; ++i)
        r->argtags[i] = bridge_type_tag_from_encoding(sig->getArgumentTypeAtIndex(i + 2));
    return r;
}
} // namespace

bool bridge_objc_register(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    // nargs counts the receiver in args[0], so one script argument means nargs is 2.
    if (nargs < 2 || !brindle_value_isstring(args[1]))
        return fail(vm, rindex, "ObjC.register parameter must be a string with a class name");
    brindle_gc_setenabled(vm, false);
    brindle_class_t *c = bridge_expose_class(vm, BRINDLE_AS_STRING(args[1])->s);
    brindle_gc_setenabled(vm, true);
    if (!c) {
        // bridge_expose_class has already set a precise error, so fail is not used here, as it
        // would set another.
        brindle_vm_setslot(vm, brindle_value_from_bool(false), rindex);
        return false; // the fiber's error is set
    }
    brindle_vm_setslot(vm, brindle_value_from_object(c), rindex);
    return true;
}

bool bridge_objc_send(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    if (nargs < 2 || !brindle_value_isinstance(args[1]))
        return fail(vm, rindex, "objc.exec 1st parameter must be an instance");
    if (nargs < 3 || !brindle_value_isstring(args[2]))
        return fail(vm, rindex, "objc.exec 2nd parameter must be a string");
    auto *target = static_cast<NSObject *>(BRINDLE_AS_INSTANCE(args[1])->xdata);
    if (!target || pavo::objc::isHiddenFromScripts(target))
        return fail(vm, rindex, "objc.exec 1st parameter must be an objc object");
    brindle_string_t *text = BRINDLE_AS_STRING(args[2]);
    SEL selector(std::string_view(text->s, text->len));
    // Both the class record and the object must agree: the record supplies the types needed for
    // the call, and the object may still decline the selector.
    const pavo::objc::MethodRecord *m = selector ? target->getClass()->lookupMethod(selector) : nullptr;
    if (!m || !target->respondsToSelector(selector))
        return fail(vm, rindex, "objc object does not respond to given selector");
    objc_bridge_func *r = record_for(*m);
    if (!r) return fail(vm, rindex, "objc object does not respond to given selector");
    // The target takes the selector's place: receiver first, then the method's arguments.
    args[2] = args[1];
    // For a target, the text setX: and the value 5, args holds ObjC, target, text and 5, with
    // nargs 4. After the overwrite, args + 2 holds target and 5, and the count passed is 2. The
    // selector was built earlier, so the text is no longer needed.
    bool ok = bridge_execute(vm, r, args[2], args + 2, int16_t(nargs - 2), rindex);
    bridge_method_record_free(r);
    return ok;
}

void bridge_objc_class_register(brindle_vm *vm) {
    // Every object the bridge hands over answers objectID and the rest, and
    // the kit's script members exist; a static library would otherwise drop
    // the files that add them.
    pavo::bridge::installRuntimeExtensions();
    pavo::kit::installExtensions();
    // Collection stays off until the globals hold the class, since before that only locals refer
    // to it and its closures.
    brindle_gc_setenabled(vm, false);
    brindle_class_t *c = brindle_class_new_pair(vm, "ObjC", nullptr, 0, 0);
    brindle_class_t *meta = brindle_class_get_meta(c);
    meta->is_inited = true;
    // Members made with the machine, so that they go with the class it collects.
    const struct {
        const char *name;
        brindle_c_internal fn;
    } methods[] = {{"register", bridge_objc_register}, {"send", bridge_objc_send}};
    // Binding to the metaclass lets scripts call these on ObjC itself, without an instance.
    for (const auto &m : methods) {
        brindle_function_t *f = brindle_function_new_internal(vm, m.name, m.fn, 0);
        brindle_class_bind(meta, m.name, brindle_value_from_object(brindle_closure_new(vm, f)));
    }
    brindle_vm_setvalue(vm, "ObjC", brindle_value_from_object(c));
    brindle_gc_setenabled(vm, true);
}
