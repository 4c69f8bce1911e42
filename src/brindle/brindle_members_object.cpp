// Object and Class members beyond member access and construction: meta,
// memory size, runtime method binding, cloning, reflection.
#include "brindle_core_members.h"
#include "brindle_gc.h"

// Implements the members bound on Object: binding methods to a single object, cloning, and
// reflection over class tables. Binding first gives the receiver a class of its own, so the shared
// class stays untouched, then adds the closure there. The three reflection members differ only in
// a mode: introspect walks one class or a chain of them, and a callback filters each table entry
// and collects it in a list of names or a map of details. Core and optional classes are refused by
// bind and keep their tables in unbind, because they are shared.
BRINDLE_NATIVE(object_meta) {
    brindle_class_t *c = brindle_class_get_meta(brindle_value_getclass(args[0]));
    BRINDLE_RETURN(c ? brindle_value_from_object(c) : brindle_value_from_null());
}

// Values that are not heap objects, and objects whose size comes back as 0, are reported as 16.
BRINDLE_NATIVE(object_size) {
    uint32_t size = brindle_value_isobject(args[0]) ? brindle_object_size(vm, args[0].p) : 0;
    BRINDLE_RETURN(brindle_value_from_int(size ? int64_t(size) : 16));
}

// Only instances can be cloned; other receivers raise an error. A clone that could not be made is
// returned as Null.
BRINDLE_NATIVE(object_clone) {
    if (!brindle_value_isinstance(args[0])) BRINDLE_FAIL("Unable to clone non instance object.");
    brindle_instance_t *copy = brindle_instance_clone(vm, BRINDLE_AS_INSTANCE(args[0]));
    BRINDLE_RETURN(copy ? brindle_value_from_object(copy) : brindle_value_from_null());
}

// A missing or non-String name answers false rather than raising an error, and the lookup is then
// skipped.
BRINDLE_NATIVE(object_respond) {
    brindle_value_t name = BRINDLE_ARG(1);
    bool found = brindle_value_isstring(name) && brindle_class_lookup(brindle_value_getclass(args[0]), name);
    BRINDLE_RETURN(brindle_value_from_bool(found));
}

// The anonymous class that holds the methods bound to one object: made on the
// first bind, reused after.
static brindle_class_t *own_class(brindle_vm *vm, brindle_value_t receiver, brindle_class_t *c) {
    // A receiver that already has an anonymous class keeps it, so a second bind adds to the same
    // table instead of stacking another class.
    if (brindle_class_is_anon(c)) return c;
    // Until it is attached to the receiver, the new class is held only by a local variable, so a
    // collection during these allocations could free it. Collection is turned on again before the
    // failure return too.
    brindle_gc_setenabled(vm, false);
    const char *name = brindle_vm_anonymous(vm);
    brindle_class_t *anon = brindle_class_new_pair(vm, name, c, 0, 0);
    // The new class needs as many variable slots as the old one; the copy of the statics below
    // relies on that room.
    if (anon && !brindle_class_grow(anon, c->nivars)) anon = nullptr;
    brindle_gc_setenabled(vm, true);
    if (!anon) return nullptr;
    if (brindle_value_isinstance(receiver)) {
        // From here lookups on this one instance start at its own class; other instances keep the
        // class they had.
        BRINDLE_AS_INSTANCE(receiver)->instance_class = anon;
    } else {
        // A class's statics live in its lookup class, which the new class replaces.
        if (c->nivars) memcpy(anon->ivars, c->ivars, sizeof(brindle_value_t) * c->nivars);
        BRINDLE_AS_CLASS(receiver)->metaclass = anon;
    }
    // Also stores the class in the machine under its generated name.
    brindle_vm_setvalue(vm, anon->identifier, brindle_value_from_object(anon));
    return anon;
}

// Arguments are checked before anything changes, so a rejected call leaves the receiver's class as
// it was. Success returns true without setting a result.
BRINDLE_NATIVE(object_bind) {
    if (nargs < 3) BRINDLE_FAIL("Incorrect number of arguments.");
    brindle_value_t name = args[1], closure = args[2], receiver = args[0];
    if (!brindle_value_isstring(name)) BRINDLE_FAIL("First argument must be a String.");
    if (!brindle_value_isclosure(closure)) BRINDLE_FAIL("Second argument must be a Closure.");
    if (!brindle_value_isinstance(receiver) && !brindle_value_isclass(receiver))
        BRINDLE_FAIL("bind method can be applied only to instances or classes.");
    // For a class receiver this is the class its own members are looked up in, so the closure
    // becomes a member of the class and not of its instances.
    brindle_class_t *c = brindle_value_getclass(receiver);
    if (!c || brindle_iscore_class(c) || brindle_opt_isclass(c))
        BRINDLE_FAIL("Unable to bind method to a Brindle core class.");
    // From here c is the receiver's own class, no longer the one it shared.
    c = own_class(vm, receiver, c);
    if (!c) BRINDLE_FAIL("Unable to bind method to a Brindle core class.");
    brindle_class_bind(c, BRINDLE_AS_STRING(name)->s, closure);
    return true;
}

// Removing a name that is not there is no error, and a receiver without a class is left alone.
BRINDLE_NATIVE(object_unbind) {
    if (nargs < 2) BRINDLE_FAIL("Incorrect number of arguments.");
    brindle_value_t name = args[1];
    if (!brindle_value_isstring(name)) BRINDLE_FAIL("Argument must be a String.");
    brindle_class_t *c = brindle_value_getclass(args[0]);
    if (!c) return true;
    // The result points at the stored value, so the closure's context is cleared before the entry
    // is removed from the table.
    brindle_value_t *member = brindle_class_lookup(c, name);
    if (member && brindle_value_isclosure(*member)) BRINDLE_AS_CLOSURE(*member)->context = nullptr;
    // Core members belong to every machine: never removed from a script.
    if (!brindle_iscore_class(c) && !brindle_opt_isclass(c)) brindle_hash_remove(c->htable, name);
    return true;
}

// MODE_METHODS takes every member that is not a property, MODE_PROPERTIES takes only properties,
// and MODE_ALL filters nothing.
enum introspect_mode { MODE_METHODS, MODE_PROPERTIES, MODE_ALL };

// A property is stored as a closure whose function carries the special tag. The function pointer
// is tested first because the tag is read through it.
static bool is_property(brindle_value_t v) {
    return brindle_value_isclosure(v) && BRINDLE_AS_CLOSURE(v)->f &&
           BRINDLE_AS_CLOSURE(v)->f->tag == EXEC_TYPE_SPECIAL;
}

// State handed through the table iterator's untyped data pointer. Only one of list and map is set:
// map when extended is true, list otherwise.
struct introspect_t {
    brindle_vm *vm;
    introspect_mode mode;
    bool extended;
    brindle_list_t *list;
    brindle_map_t *map;
};

// Runs once per table entry. The plain form records just the name; the extended form builds a
// small map describing the member and files it under that name.
static void introspect_member(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    introspect_t *in = static_cast<introspect_t *>(data);
    bool prop = is_property(value);
    if ((in->mode == MODE_METHODS && prop) || (in->mode == MODE_PROPERTIES && !prop)) return;
    brindle_vm *vm = in->vm;
    // Copies: the table's keys belong to the class.
    if (!in->extended) {
        brindle_array_push(in->list->array, brindle_string_to_value(vm, BRINDLE_AS_STRING(key)->s,
                                                                    BRINDLE_AS_STRING(key)->len));
        return;
    }
    // The extended form describes closures only, so a member holding another kind of value is left
    // out here although the plain form lists its name.
    if (!brindle_value_isclosure(value)) return;
    brindle_map_t *info = brindle_map_new(vm, 16);
    if (!info) return;
    auto put = [&](const char *k, brindle_value_t v) {
        brindle_map_insert(info, brindle_string_to_value(vm, k, 0xFFFFFFFF), v);
    };
    put("name", brindle_string_to_value(vm, BRINDLE_AS_STRING(key)->s, BRINDLE_AS_STRING(key)->len));
    put("isvar", brindle_value_from_bool(prop));
    if (prop) {
        brindle_function_t *f = BRINDLE_AS_CLOSURE(value)->f;
        // An index is reported only for a property backed by a plain slot: one with a getter, or
        // with an index in the computed range, has no slot to name.
        if (f->index < BRINDLE_COMPUTED_INDEX && !f->special[0])
            put("index", brindle_value_from_int(f->index));
        // Read-only means a getter without a setter. A plain slot has neither, so it reports
        // false.
        put("readonly", brindle_value_from_bool(f->special[0] && !f->special[1]));
    }
    brindle_map_insert(in->map,
                       brindle_string_to_value(vm, BRINDLE_AS_STRING(key)->s, BRINDLE_AS_STRING(key)->len),
                       brindle_value_from_object(info));
}

// The first argument asks for the extended form, the second for inherited members; anything but a
// true Bool counts as false.
static bool introspect(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex,
                       introspect_mode mode) {
    brindle_value_t a1 = brindle_arg(args, nargs, 1), a2 = brindle_arg(args, nargs, 2);
    introspect_t in = {vm, mode, brindle_value_isbool(a1) && a1.n, nullptr, nullptr};
    bool inherited = brindle_value_isbool(a2) && a2.n;
    // A class receiver is inspected itself, so the result shows what its instances get. For other
    // receivers their class is used.
    brindle_class_t *c =
        brindle_value_isclass(args[0]) ? BRINDLE_AS_CLASS(args[0]) : brindle_value_getclass(args[0]);
    if (in.extended)
        in.map = brindle_map_new(vm, 256);
    else
        in.list = brindle_list_new(vm, 256);
    // Just one container was requested, so both being null means that its allocation failed.
    if (!in.map && !in.list) return brindle_native_return(vm, brindle_value_from_null(), rindex);
    // Without the inherited flag one table is read. With it the walk goes up through Object and
    // stops there, and the depth limit ends it on an overlong or circular chain. Each table is
    // reported separately, so a name defined in both a class and its superclass appears twice in
    // the plain list.
    for (uint32_t depth = 0; c && depth < 4096; c = c->superclass, ++depth) {
        brindle_hash_iterate(c->htable, introspect_member, &in);
        if (!inherited || c == brindle_class_object) break;
    }
    // The cast gives both branches of the conditional one type, as a map pointer and a list
    // pointer have none in common.
    return brindle_native_return(
        vm, brindle_value_from_object(in.extended ? static_cast<void *>(in.map) : in.list), rindex);
}

BRINDLE_NATIVE(object_methods) {
    return introspect(vm, args, nargs, rindex, MODE_METHODS);
}
BRINDLE_NATIVE(object_properties) {
    return introspect(vm, args, nargs, rindex, MODE_PROPERTIES);
}
BRINDLE_NATIVE(object_introspection) {
    return introspect(vm, args, nargs, rindex, MODE_ALL);
}

// Binding on Object makes these members available to the classes that inherit from it. Only meta
// is a property, and it has no setter.
void brindle_members_bind_object() {
    brindle_class_t *o = brindle_class_object;
    brindle_core_bind_property(o, "meta", object_meta, nullptr);
    brindle_core_bind_method(o, "_size", object_size);
    brindle_core_bind_method(o, "bind", object_bind);
    brindle_core_bind_method(o, "unbind", object_unbind);
    brindle_core_bind_method(o, "clone", object_clone);
    brindle_core_bind_method(o, "respondTo", object_respond);
    brindle_core_bind_method(o, "methods", object_methods);
    brindle_core_bind_method(o, "properties", object_properties);
    brindle_core_bind_method(o, "introspection", object_introspection);
}
