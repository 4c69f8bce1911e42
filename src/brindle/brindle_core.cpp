/*
 * Builds the built-in classes shared by the whole process, binds the natives that scripts reach
 * through them, and frees it all with the last user. brindle_core_register creates the classes on
 * first use, counts the user and publishes the classes as globals; brindle_core_free is its
 * counterpart and must be called once for each registration. The binding helpers wrap a native in
 * a function and a closure stored under its key in a class. At run time Object's load and store
 * natives resolve a key to a plain member, an instance variable slot or an accessor, and fall back
 * to the delegate and then to notfound. Calling a class creates an instance and passes it to the
 * matching initializer.
 */
#include "brindle_core.h"

#include "brindle_core_internal.h"
#include "brindle_core_members.h"
#include "brindle_gc.h"
#include "brindle_memory.h"
#include "brindle_vm_internal.h"

#include <cstdio>
#include <cstring>

// Process-wide core class state: created by the first registration, freed
// with the last user (machines run on the main thread only).
static bool core_initialized;
// Raised by brindle_core_register and not by brindle_core_init, so it can be zero while the
// classes exist; brindle_core_free then frees them at once.
static uint32_t core_users;

// Object's own load and store closures, looked up after binding and reset to null when the classes
// are freed.
brindle_closure_t *brindle_core_object_load, *brindle_core_object_store;

// Holds the addresses of the class variables rather than their values, because they are filled in
// later. Both the is_core marking and the final reset walk this table, so a core class missing
// here would get neither.
static brindle_class_t **const core_classes[] = {
    &brindle_class_object, &brindle_class_class,    &brindle_class_function, &brindle_class_closure,
    &brindle_class_fiber,  &brindle_class_instance, &brindle_class_upvalue,  &brindle_class_int,
    &brindle_class_float,  &brindle_class_bool,     &brindle_class_null,     &brindle_class_string,
    &brindle_class_list,   &brindle_class_map,      &brindle_class_range,    &brindle_class_system,
};

// The flag is set by brindle_core_init on each core class and on its metaclass, so a metaclass
// answers true as well.
bool brindle_iscore_class(brindle_class_t *c) {
    return c && c->is_core;
}

// MARK: - Binding helpers

// The kind a native bound on c casts its receiver to: the value kinds whose
// natives read their receiver as that kind. Object, Class and Null natives
// take any receiver, Func, Closure and Fiber natives check theirs with their
// own answers, meta class natives never read it, and an exec native is
// reached with the called value below a receiver of any kind.
static brindle_class_t *receiver_kind(brindle_class_t *c, const char *key) {
    if (strcmp(key, "exec") == 0) return nullptr;
    brindle_class_t *kinds[] = {brindle_class_int,    brindle_class_float, brindle_class_bool,
                                brindle_class_string, brindle_class_list,  brindle_class_map,
                                brindle_class_range};
    for (brindle_class_t *k : kinds)
        if (c == k) return c;
    return nullptr;
}

// Built with a null machine, because core classes are shared by all registered users and may
// outlive the machine that first caused their creation.
void brindle_core_bind_method(brindle_class_t *c, const char *key, brindle_c_internal native) {
    brindle_function_t *f = brindle_function_new_internal(nullptr, key, native, 0);
    f->receiver = receiver_kind(c, key);
    brindle_closure_t *closure = brindle_closure_new(nullptr, f);
    brindle_class_bind(c, key, brindle_value_from_object(closure));
}

// Wraps a getter and a setter, either of which may be null, in one special function: special[0]
// holds the getter and special[1] the setter. BRINDLE_COMPUTED_INDEX in place of a slot number
// tells object_load and object_store that no instance variable lies behind the property.
brindle_closure_t *computed_property_new(brindle_vm *vm, brindle_function_t *getter,
                                         brindle_function_t *setter) {
    // Until the last closure exists nothing refers to the new objects, so a collection set off by
    // one of these allocations could free the earlier ones.
    brindle_gc_setenabled(vm, false);
    brindle_closure_t *g = getter ? brindle_closure_new(vm, getter) : nullptr;
    brindle_closure_t *s = setter ? brindle_closure_new(vm, setter) : nullptr;
    brindle_function_t *f = brindle_function_new_special(vm, nullptr, BRINDLE_COMPUTED_INDEX, g, s);
    brindle_closure_t *closure = brindle_closure_new(vm, f);
    brindle_gc_setenabled(vm, true);
    return closure;
}

// Frees a property made by computed_property_new, with its closures and functions. The key must
// name a closure member of c; anything else ends the process. With remove the entry leaves the
// table, otherwise the key stays and its value becomes null.
void computed_property_free(brindle_class_t *c, const char *key, bool remove) {
    brindle_value_t *v = brindle_class_lookup_cstring(c, key);
    if (!v || !brindle_value_isclosure(*v)) {
        fprintf(stderr, "Assertion failed: closure\n");
        abort();
    }
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(*v);
    brindle_function_t *f = closure->f;
    if (f) {
        brindle_closure_t *g = f->special[0], *s = f->special[1];
        if (g) {
            brindle_object_free(nullptr, g->f);
            brindle_object_free(nullptr, g);
        }
        // Getter and setter may share a closure, or have two closures around one function; both
        // cases are tested so that nothing is freed twice.
        if (s && s != g) {
            if (!g || s->f != g->f) brindle_object_free(nullptr, s->f);
            brindle_object_free(nullptr, s);
        }
        brindle_object_free(nullptr, f);
    }
    brindle_object_free(nullptr, closure);
    if (remove) {
        brindle_value_t k = brindle_string_to_value(nullptr, key, 0xFFFFFFFF);
        brindle_hash_remove(c->htable, k);
        brindle_value_free(nullptr, k);
    } else {
        *v = brindle_value_from_null();
    }
}

// Either accessor may be null. Reading without a getter, or writing without a setter, then goes on
// to the delegate and notfound, because the computed index is no slot number.
void brindle_core_bind_property(brindle_class_t *c, const char *key, brindle_c_internal getter,
                                brindle_c_internal setter) {
    brindle_function_t *g = getter ? brindle_function_new_internal(nullptr, key, getter, 0) : nullptr;
    brindle_function_t *s = setter ? brindle_function_new_internal(nullptr, key, setter, 0) : nullptr;
    if (g) g->receiver = receiver_kind(c, key);
    if (s) s->receiver = receiver_kind(c, key);
    brindle_class_bind(c, key, brindle_value_from_object(computed_property_new(nullptr, g, s)));
}

// MARK: - Object

static brindle_class_t *lookup_class(brindle_value_t v) {
    return brindle_value_getclass(v);
}

// First step of load and store on a class value: run its static initializer once.
static bool static_init(brindle_vm *vm, brindle_value_t receiver) {
    if (!brindle_value_isclass(receiver)) return true;
    brindle_class_t *meta = brindle_class_get_meta(BRINDLE_AS_CLASS(receiver));
    if (!meta || meta->is_inited) return true;
    // Set before the initializer runs, because its own loads and stores on the class come through
    // here again and would start it a second time. The flag also stays set when the run fails, so
    // it is not tried again.
    meta->is_inited = true;
    brindle_closure_t *init = brindle_class_lookup_constructor(meta, 0);
    if (!init) return true;
    return brindle_vm_runclosure(vm, init, brindle_value_from_object(meta), nullptr, 0);
}

// An instance brings its own slots; for other receivers the slots of the looked-up class are used,
// which is how static variables are reached. For an instance the count is the smaller of its own
// and its class's, so with 2 slots in the instance and 3 in the class, index 2 is out of bounds.
static brindle_value_t *ivar_storage(brindle_value_t receiver, brindle_class_t *c, uint32_t *count) {
    if (brindle_value_isinstance(receiver)) {
        brindle_instance_t *i = BRINDLE_AS_INSTANCE(receiver);
        *count = i->nivars < c->nivars ? i->nivars : c->nivars;
        return i->ivars;
    }
    *count = c->nivars;
    return c->ivars;
}

static const char *class_name(brindle_class_t *c) {
    return c && c->identifier ? c->identifier : "N/A";
}

// The handler is looked up on the class, so a class can replace notfound; Object's version,
// object_notfound, raises the error.
static bool run_notfound(brindle_vm *vm, brindle_class_t *c, uint32_t rindex) {
    brindle_closure_t *nf = brindle_class_lookup_closure(c, brindle_vm_keyindex(BRINDLE_NOTFOUND_INDEX));
    if (!nf) return brindle_native_error(vm, rindex, "Unable to find member");
    return brindle_native_run_closure(vm, nf, rindex);
}

// An Int key is a slot number and skips the name lookup. A String key is looked up in the class,
// and the member found decides: a plain value or ordinary function is returned, a slot is read, a
// getter is run. static_init comes first so that static variables have their values before they
// are read.
static bool object_load(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_value_t receiver = args[0], key = brindle_arg(args, nargs, 1);
    if (!static_init(vm, receiver)) return false;
    brindle_class_t *c = lookup_class(receiver);
    if (!c) return brindle_native_error(vm, rindex, "Unable to lookup non string value into class %s", "N/A");
    uint32_t n;
    brindle_value_t *ivars = ivar_storage(receiver, c, &n);
    if (brindle_value_isint(key)) {
        if (key.n >= 0 && uint64_t(key.n) < n) return brindle_native_return(vm, ivars[key.n], rindex);
        return brindle_native_error(vm, rindex, "Out of bounds ivar index in load operation (1).");
    }
    if (!brindle_value_isstring(key))
        return brindle_native_error(vm, rindex, "Unable to lookup non string value into class %s",
                                    class_name(c));
    brindle_value_t *member = brindle_class_lookup(c, key);
    if (member) {
        if (!brindle_value_isclosure(*member)) return brindle_native_return(vm, *member, rindex);
        brindle_closure_t *closure = BRINDLE_AS_CLOSURE(*member);
        brindle_function_t *f = closure->f;
        if (f && f->tag != EXEC_TYPE_SPECIAL) return brindle_native_return(vm, *member, rindex);
        // A special function with an index below BRINDLE_COMPUTED_INDEX and no getter is a stored
        // variable, and index is its slot.
        if (f && f->index < BRINDLE_COMPUTED_INDEX && !f->special[0]) {
            if (f->index < n) return brindle_native_return(vm, ivars[f->index], rindex);
            return brindle_native_error(vm, rindex, "Out of bounds ivar index in load operation (2).");
        }
        if (f && f->special[0]) return brindle_native_run_closure(vm, f->special[0], rindex);
    }
    // The delegate is asked after the class lookup has found nothing usable, so script members win
    // over bridged ones. When it returns false, notfound takes over.
    if (brindle_value_isinstance(receiver) && BRINDLE_AS_INSTANCE(receiver)->xdata &&
        vm->delegate->bridge_getundef) {
        if (vm->delegate->bridge_getundef(vm, BRINDLE_AS_INSTANCE(receiver)->xdata, receiver,
                                          BRINDLE_AS_STRING(key)->s, rindex))
            return true;
    }
    return run_notfound(vm, c, rindex);
}

// Gives struct instances value semantics: the slot receives a clone, so later changes through the
// source variable do not show in it. Other values pass through unchanged.
static brindle_value_t struct_copy(brindle_vm *vm, brindle_value_t v) {
    if (brindle_value_isinstance(v) && brindle_instance_isstruct(BRINDLE_AS_INSTANCE(v))) {
        brindle_instance_t *copy = brindle_instance_clone(vm, BRINDLE_AS_INSTANCE(v));
        if (copy) return brindle_value_from_object(copy);
    }
    return v;
}

static bool object_store(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_value_t receiver = args[0], key = brindle_arg(args, nargs, 1);
    // The value sits in the third slot even though the count says 2.
    brindle_value_t value = args[2];
    if (!static_init(vm, receiver)) return false;
    brindle_class_t *c = lookup_class(receiver);
    if (!c) return brindle_native_error(vm, rindex, "Unable to lookup non string value into class %s", "N/A");
    uint32_t n;
    brindle_value_t *ivars = ivar_storage(receiver, c, &n);
    // As in object_load, an Int key is a slot number; the sign is tested first because the
    // comparison with n is unsigned.
    if (brindle_value_isint(key)) {
        if (key.n < 0 || uint64_t(key.n) >= n)
            return brindle_native_error(vm, rindex, "Out of bounds ivar index in store operation (1).");
        ivars[key.n] = struct_copy(vm, value);
        return true;
    }
    if (!brindle_value_isstring(key))
        return brindle_native_error(vm, rindex, "Unable to lookup non string value into class %s",
                                    class_name(c));
    brindle_value_t *member = brindle_class_lookup(c, key);
    if (member) {
        // A member that is a plain value or an ordinary function is not a variable: the store ends
        // with success and leaves the member as it was.
        if (!brindle_value_isclosure(*member)) return true;
        brindle_function_t *f = BRINDLE_AS_CLOSURE(*member)->f;
        if (f && f->tag != EXEC_TYPE_SPECIAL) return true;
        if (f && f->index < BRINDLE_COMPUTED_INDEX && !f->special[0]) {
            if (f->index >= n)
                return brindle_native_error(vm, rindex, "Out of bounds ivar index in store operation (2).");
            ivars[f->index] = struct_copy(vm, value);
            return true;
        }
        // The setter runs with the arguments of this call, so it finds the new value where the
        // store put it.
        if (f && f->special[1]) return brindle_native_run_closure(vm, f->special[1], rindex);
    }
    if (brindle_value_isinstance(receiver) && BRINDLE_AS_INSTANCE(receiver)->xdata &&
        vm->delegate->bridge_setundef) {
        if (vm->delegate->bridge_setundef(vm, BRINDLE_AS_INSTANCE(receiver)->xdata, receiver,
                                          BRINDLE_AS_STRING(key)->s, value))
            return true;
    }
    return run_notfound(vm, c, rindex);
}

// Runs on the arguments of the failed load or store, which is why the missing key is in the second
// slot.
static bool object_notfound(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_value_t key = brindle_arg(args, nargs, 1);
    const char *text = brindle_value_isstring(key) ? BRINDLE_AS_STRING(key)->s : "N/A";
    return brindle_native_error(vm, rindex, "Unable to find %s into class %s", text,
                                class_name(lookup_class(args[0])));
}

// Answers 0 for equal and 1 for different, which says nothing about order.
static bool object_cmp(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    bool eq = brindle_value_vm_equals(vm, args[0], brindle_arg(args, nargs, 1));
    return brindle_native_return(vm, brindle_value_from_int(eq ? 0 : 1), rindex);
}

// Strict equality needs the same class as well as equal values, so Int 1 and Float 1.0 differ
// under === whatever == says about them.
static bool same_value(brindle_vm *vm, brindle_value_t a, brindle_value_t b) {
    return lookup_class(a) == lookup_class(b) && brindle_value_vm_equals(vm, a, b);
}

static bool object_eqq(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    return brindle_native_return(
        vm, brindle_value_from_bool(same_value(vm, args[0], brindle_arg(args, nargs, 1))), rindex);
}

static bool object_neqq(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    return brindle_native_return(
        vm, brindle_value_from_bool(!same_value(vm, args[0], brindle_arg(args, nargs, 1))), rindex);
}

static bool object_not(brindle_vm *vm, brindle_value_t *args, uint16_t, uint32_t rindex) {
    return brindle_native_return(vm, brindle_value_from_bool(brindle_value_isnull_any(args[0])), rindex);
}

// Walks up from the receiver's class, so a value is an instance of its own class and of each
// ancestor. A target that is no class gives false.
static bool object_is(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_value_t target = brindle_arg(args, nargs, 1);
    bool is = false;
    if (brindle_value_isclass(target)) {
        brindle_class_t *t = BRINDLE_AS_CLASS(target);
        uint32_t depth = 0;
        // The depth limit ends the walk even if the superclass links should form a loop.
        for (brindle_class_t *c = lookup_class(args[0]); c && depth < 4096; c = c->superclass, ++depth)
            if (c == t) {
                is = true;
                break;
            }
    }
    return brindle_native_return(vm, brindle_value_from_bool(is), rindex);
}

static bool object_class(brindle_vm *vm, brindle_value_t *args, uint16_t, uint32_t rindex) {
    brindle_class_t *c = lookup_class(args[0]);
    return brindle_native_return(vm, c ? brindle_value_from_object(c) : brindle_value_from_null(), rindex);
}

static bool object_exec(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    return brindle_native_error(vm, rindex, "Forbidden Object execution.");
}

static bool class_name_member(brindle_vm *vm, brindle_value_t *args, uint16_t, uint32_t rindex) {
    if (!brindle_value_isclass(args[0])) return brindle_native_return(vm, brindle_value_from_null(), rindex);
    const char *name = BRINDLE_AS_CLASS(args[0])->identifier;
    return brindle_native_return(vm, brindle_string_to_value(vm, name ? name : "", 0xFFFFFFFF), rindex);
}

// Construction: calling a class makes an instance and hands over to its initializer.
static bool class_exec(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_value_t receiver = args[0];
    // A core class is not instantiated like a script class: its own exec, such as a conversion,
    // takes over when it has one.
    if (brindle_value_isclass(receiver) && brindle_iscore_class(BRINDLE_AS_CLASS(receiver))) {
        brindle_closure_t *own =
            brindle_class_lookup_closure(BRINDLE_AS_CLASS(receiver), brindle_vm_keyindex(BRINDLE_EXEC_INDEX));
        // Finding this same native again means there is no special exec to hand over to, and
        // running it would recurse without end.
        if (own && own->f && own->f->internal == class_exec)
            return brindle_native_error(vm, rindex, "Unable to execute non class object.");
        if (own) return brindle_native_run_closure(vm, own, rindex);
    }
    // The called class may lie one slot below the arguments. The comparison with the stack's start
    // keeps args[-1] inside the fiber's stack.
    if (!brindle_value_isclass(receiver) && vm->fiber && args > vm->fiber->stack) receiver = args[-1];
    if (!brindle_value_isclass(receiver))
        return brindle_native_error(vm, rindex, "Unable to execute non class object.");
    brindle_class_t *c = BRINDLE_AS_CLASS(receiver);
    // Until it is put in args[0] nothing refers to the new instance, so a collection must not run
    // before then. Each way out from here has to resume the collector.
    brindle_gc_pause(vm);
    brindle_instance_t *instance = brindle_instance_new(vm, c);
    if (!instance) {
        brindle_gc_resume(vm);
        return brindle_native_error(vm, rindex, "Unable to execute non class object.");
    }
    brindle_delegate_t *d = vm->delegate;
    // A bridged superclass sets up its part of the instance first, before the class's own
    // initializer can use it.
    if (c->superclass && c->superclass->xdata && d->bridge_initinstance)
        d->bridge_initinstance(vm, c->superclass->xdata, brindle_value_from_null(), instance, nullptr, 1);
    // Instance variable 0 is taken by the outer object in such classes, and it is filled before
    // init runs so that init can already use it.
    if (c->has_outer) brindle_instance_setivar(instance, 0, brindle_vm_getslot(vm, 0));
    // nargs counts the receiver too: a call with two arguments has nargs 3 and ncall 2. The test
    // keeps nargs 0 from wrapping round.
    uint32_t ncall = nargs ? nargs - 1u : 0u;
    brindle_closure_t *init = brindle_class_lookup_constructor(c, ncall);
    // The instance takes the receiver's place, so init runs on it and the stack keeps it reachable
    // once the collector resumes.
    args[0] = brindle_value_from_object(instance);
    if (!init) {
        // Without a script initializer, a bridged class is set up by the delegate, and then only
        // for a call without arguments. A class that is not bridged yields the bare instance,
        // whatever was passed.
        if (c->xdata && d->bridge_initinstance) {
            if (ncall) {
                brindle_gc_resume(vm);
                return brindle_native_error(vm, rindex, "No init with %d parameters found in class %s",
                                            int(ncall), class_name(c));
            }
            d->bridge_initinstance(vm, c->xdata, args[0], instance, args, 1);
        }
        brindle_vm_setslot(vm, args[0], rindex);
        brindle_gc_resume(vm);
        return true;
    }
    // Missing arguments are filled with undefined by the interpreter when it enters init.
    brindle_gc_resume(vm);
    return brindle_native_run_closure(vm, init, rindex);
}

static bool null_exec(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    return brindle_native_return(vm, brindle_value_from_null(), rindex);
}

void brindle_core_bind_object() {
    brindle_class_t *o = brindle_class_object;
    brindle_core_bind_method(o, "load", object_load);
    brindle_core_bind_method(o, "store", object_store);
    brindle_core_bind_method(o, "notfound", object_notfound);
    brindle_core_bind_method(o, "==", object_cmp);
    brindle_core_bind_method(o, "===", object_eqq);
    brindle_core_bind_method(o, "!==", object_neqq);
    brindle_core_bind_method(o, "!", object_not);
    brindle_core_bind_method(o, "is", object_is);
    brindle_core_bind_method(o, "Class", object_class);
    brindle_core_bind_method(o, "exec", object_exec);
    // These four must be the same functions as in the default_natives table of the conversions,
    // which recognises them by address.
    brindle_core_bind_method(o, "Int", brindle_object_int);
    brindle_core_bind_method(o, "Float", brindle_object_float);
    brindle_core_bind_method(o, "Bool", brindle_object_bool);
    brindle_core_bind_method(o, "String", brindle_object_string);
    // With no setter, an assignment to class ends in the delegate or notfound instead of changing
    // anything.
    brindle_core_bind_property(o, "class", object_class, nullptr);
    // Looked up here because the closures exist only after the bindings above.
    brindle_value_t *st = brindle_class_lookup_cstring(o, "store");
    if (st) brindle_core_object_store = BRINDLE_AS_CLOSURE(*st);
    brindle_value_t *ld = brindle_class_lookup_cstring(o, "load");
    if (ld) brindle_core_object_load = BRINDLE_AS_CLOSURE(*ld);

    brindle_core_bind_method(brindle_class_class, "name", class_name_member);
    brindle_core_bind_method(brindle_class_class, "exec", class_exec);
    // Bound on the metaclass so that it answers a call of the Null class itself: the result is
    // null and no instance is made.
    brindle_core_bind_method(brindle_class_get_meta(brindle_class_null), "exec", null_exec);
}

// MARK: - Creation and registration

void brindle_core_init() {
    if (core_initialized) return;
    // Object and Class depend on each other, so they are made one at a time and linked by hand.
    // Class is its own class and metaclass, which ends the metaclass chain.
    brindle_class_object = brindle_class_new_single(nullptr, "Object", 0);
    brindle_class_class = brindle_class_new_single(nullptr, "Class", 0);
    brindle_class_object->isa = brindle_class_class;
    brindle_class_object->metaclass = brindle_class_class;
    brindle_class_class->isa = brindle_class_class;
    brindle_class_class->metaclass = brindle_class_class;
    brindle_class_class->superclass = brindle_class_object;
    // Core metaclasses are marked as initialised, so static_init never looks for a static
    // initializer on them.
    brindle_class_class->is_inited = true;

    // pairs and names are read with one index and must stay in the same order: entry 5 is Int in
    // both.
    brindle_class_t **pairs[] = {&brindle_class_function, &brindle_class_fiber,   &brindle_class_instance,
                                 &brindle_class_closure,  &brindle_class_upvalue, &brindle_class_int,
                                 &brindle_class_float,    &brindle_class_bool,    &brindle_class_null,
                                 &brindle_class_string,   &brindle_class_list,    &brindle_class_map,
                                 &brindle_class_range};
    const char *names[] = {"Func", "Fiber", "Instance", "Closure", "Upvalue", "Int",  "Float",
                           "Bool", "Null",  "String",   "List",    "Map",     "Range"};
    for (size_t i = 0; i < sizeof(pairs) / sizeof(*pairs); ++i) {
        *pairs[i] = brindle_class_new_pair(nullptr, names[i], nullptr, 0, 0);
        (*pairs[i])->metaclass->is_inited = true;
    }
    // receiver_kind compares against the class variables, so the classes have to exist before
    // anything is bound to them.
    brindle_core_bind_object();
    brindle_core_bind_number();
    brindle_core_bind_string();
    brindle_core_bind_list();
    brindle_class_system = brindle_class_new_pair(nullptr, "System", nullptr, 0, 0);
    brindle_class_system->metaclass->is_inited = true;
    brindle_core_bind_members();
    // Runs after System has been created, so that it is marked too. *p is the address of a class
    // variable and **p the class in it.
    for (brindle_class_t **const *p = core_classes;
         p != core_classes + sizeof(core_classes) / sizeof(*core_classes); ++p) {
        brindle_class_t *k = **p;
        if (!k) continue;
        k->is_core = true;
        if (k->metaclass) k->metaclass->is_core = true;
    }
    // Set last, once every class is built and marked.
    core_initialized = true;
}

void brindle_core_register(brindle_vm *vm) {
    brindle_core_init();
    brindle_opt_register(vm);
    core_users++;
    // A null or mini machine gets no globals, yet it has been counted above and still needs its
    // own brindle_core_free.
    if (!vm || brindle_vm_ismini(vm)) return;
    struct {
        const char *name;
        brindle_class_t *c;
    } globals[] = {
        {"Object", brindle_class_object},     {"Class", brindle_class_class},
        {"Bool", brindle_class_bool},         {"Null", brindle_class_null},
        {"Int", brindle_class_int},           {"Float", brindle_class_float},
        {"Func", brindle_class_function},     {"Closure", brindle_class_closure},
        {"Fiber", brindle_class_fiber},       {"String", brindle_class_string},
        {"Instance", brindle_class_instance}, {"List", brindle_class_list},
        {"Map", brindle_class_map},           {"Range", brindle_class_range},
        {"Upvalue", brindle_class_upvalue},   {"System", brindle_class_system},
    };
    for (auto &g : globals)
        brindle_vm_setvalue(vm, g.name, brindle_value_from_object(g.c));
}

void brindle_core_free() {
    brindle_opt_free();
    if (!core_initialized) return;
    // With two users the first call lowers the count from 2 to 1 and returns; the second reaches 0
    // and goes on to free the classes.
    if (core_users && --core_users > 0) return;
    // Kinds are told by comparing with these pointers, so they keep their
    // values until every class record (and the members it frees) is gone.
    brindle_class_t *order[] = {brindle_class_int,     brindle_class_float, brindle_class_bool,
                                brindle_class_string,  brindle_class_null,  brindle_class_function,
                                brindle_class_closure, brindle_class_fiber, brindle_class_instance,
                                brindle_class_list,    brindle_class_map,   brindle_class_range,
                                brindle_class_upvalue, brindle_class_system};
    // Class and Object are left out here and freed last. Both have Class as their metaclass, so
    // freeing them through this loop would free Class more than once.
    for (brindle_class_t *c : order) {
        if (!c) continue;
        // The metaclass goes first because its pointer is read from the class record, which is
        // gone after the next line.
        brindle_class_free(nullptr, c->metaclass);
        brindle_class_free(nullptr, c);
    }
    brindle_class_free(nullptr, brindle_class_class);
    brindle_class_free(nullptr, brindle_class_object);
    // Clears the variables so that none points to a freed class; with core_initialized reset
    // below, a later registration builds everything anew.
    for (brindle_class_t **const *p = core_classes;
         p != core_classes + sizeof(core_classes) / sizeof(*core_classes); ++p)
        **p = nullptr;
    brindle_core_object_load = brindle_core_object_store = nullptr;
    core_initialized = false;
}
