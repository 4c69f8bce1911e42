/*
 * Makes, changes, looks up, compares, hashes, prints and frees the script values and objects of
 * the machine. A constructor allocates a record, stamps its class in isa and passes it to the
 * machine through handover; without a machine the object stays with the caller, who must free it.
 * Member lookups climb the superclass chain, and the constructor found for a class is remembered
 * until brindle_member_epoch moves, which is why changes to strings and superclasses bump it.
 * Equality and hashing look into ranges, lists and maps by content, to a limited depth. Strings
 * need their hash computed after their text is final, since both lookup and equality rely on the
 * stored one.
 */
#include "brindle_value.h"

#include "brindle_core.h"
#include "brindle_fuse.h"
#include "brindle_gc.h"
#include "brindle_hash.h"
#include "brindle_memory.h"
#include "brindle_vm.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

// The kind of a value is told by comparing its isa with these pointers. Constructors copy the
// pointer as it is at that moment, so these must be set before objects of the kind are made; the
// exceptions would carry a null isa.
brindle_class_t *brindle_class_object, *brindle_class_class, *brindle_class_function, *brindle_class_closure,
    *brindle_class_fiber, *brindle_class_instance, *brindle_class_upvalue, *brindle_class_int,
    *brindle_class_float, *brindle_class_bool, *brindle_class_null, *brindle_class_string,
    *brindle_class_list, *brindle_class_map, *brindle_class_range, *brindle_class_module,
    *brindle_class_system;

// Objects that cannot be made are programming errors for these kinds.
static void *must_alloc(size_t size, const char *what) {
    // The memory is zeroed, so fields a constructor does not mention start as zero or null.
    // Running out of memory ends the process here, whereas strings, lists, maps, ranges and
    // instances answer null.
    void *p = calloc(1, size);
    if (!p) {
        fprintf(stderr, "Assertion failed: %s\n", what);
        abort();
    }
    return p;
}

// With a null vm nothing is registered and the object remains the caller's to free. Temporary keys
// and objects built before a machine exists use this.
static inline void handover(brindle_vm *vm, brindle_object_t *obj) {
    if (vm) brindle_vm_transfer(vm, obj);
}

// Records of the frequent kinds come from the small-block pool.
template <typename T> static T *record_alloc(size_t size) {
    // The size class is kept in the record because brindle_object_record_free needs it to return
    // the block to where it came from.
    uint8_t cls = 0;
    T *o = static_cast<T *>(brindle_mem_small_alloc(size, &cls));
    if (o) o->pool = cls;
    return o;
}

template <typename T> static T *must_record(size_t size, const char *what) {
    T *o = record_alloc<T>(size);
    if (!o) {
        fprintf(stderr, "Assertion failed: %s\n", what);
        abort();
    }
    return o;
}

// Gives back only the record's own block. Whatever the record points to, such as a separate text
// or an array, must be freed before this.
void brindle_object_record_free(brindle_object_t *obj) {
    if (obj) brindle_mem_small_free(obj, obj->pool);
}

// The text of an inline string begins right after its record, so it goes away with the record and
// must not be passed to free.
static inline char *inline_text(brindle_string_t *s) {
    return reinterpret_cast<char *>(s + 1);
}

// MARK: - Strings

brindle_string_t *brindle_string_new(brindle_vm *vm, char *buffer, uint32_t length, uint32_t alloc) {
    // The string takes over buffer, which must come from malloc because it is later released with
    // free. If null is answered, a buffer that was passed in still belongs to the caller. A null
    // buffer gives an empty string with a one-byte text of its own.
    brindle_string_t *s = record_alloc<brindle_string_t>(sizeof(brindle_string_t));
    if (!s) return nullptr;
    if (!buffer) {
        buffer = static_cast<char *>(calloc(1, 1));
        if (!buffer) {
            brindle_object_record_free(s);
            return nullptr;
        }
        length = 0;
        alloc = 1;
    }
    // This length means the text is NUL-terminated and should be measured.
    if (length == 0xFFFFFFFF) length = uint32_t(strlen(buffer));
    s->isa = brindle_class_string;
    s->s = buffer;
    s->len = length;
    s->alloc = alloc ? alloc : length + 1;
    // The empty string hashes like any other text, so equal strings are equal keys.
    s->hash = brindle_hash_compute_buffer(buffer, length);
    handover(vm, s);
    return s;
}

// Answers an unfinished string: the text is not filled in, the hash is not computed and no machine
// knows it. The caller writes length bytes and then calls brindle_string_seal, or gives up with
// brindle_string_discard.
brindle_string_t *brindle_string_make(uint32_t length, uint32_t alloc) {
    // With this length, length + 1 would wrap to 0 in 32 bits.
    if (length == 0xFFFFFFFF) return nullptr;
    if (alloc < length + 1) alloc = length + 1;
    brindle_string_t *s;
    // A text that fits the pool shares the record's block.
    if (sizeof(brindle_string_t) + size_t(length) + 1 <= BRINDLE_POOL_MAX) {
        s = record_alloc<brindle_string_t>(sizeof(brindle_string_t) + size_t(length) + 1);
        if (!s) return nullptr;
        s->s = inline_text(s);
    } else {
        s = record_alloc<brindle_string_t>(sizeof(brindle_string_t));
        if (!s) return nullptr;
        s->s = static_cast<char *>(malloc(size_t(length) + 1));
        if (!s->s) {
            brindle_object_record_free(s);
            return nullptr;
        }
    }
    s->isa = brindle_class_string;
    s->s[length] = 0;
    s->len = length;
    s->alloc = alloc;
    return s;
}

// The hash must be taken after the last byte is written. Equality compares hashes before texts, so
// a string sealed too early would not match its equals.
void brindle_string_seal(brindle_vm *vm, brindle_string_t *s) {
    s->hash = brindle_hash_compute_buffer(s->s, s->len);
    handover(vm, s);
}

// For strings that were never handed to a machine. Only a separately allocated text is freed on
// its own.
void brindle_string_discard(brindle_string_t *s) {
    if (!s) return;
    if (!brindle_string_inline(s)) free(s->s);
    brindle_object_record_free(s);
}

// Copies the text, so the caller keeps its own and, when a length is given, needs no terminator.
// If memory runs out the answer is the null value, not a string.
brindle_value_t brindle_string_to_value(brindle_vm *vm, const char *text, uint32_t length) {
    if (!text) text = "";
    if (length == 0xFFFFFFFF) length = uint32_t(strlen(text));
    brindle_string_t *s = brindle_string_make(length, length + 1 < 32 ? 32 : length + 1);
    if (!s) return brindle_value_from_null();
    memcpy(s->s, text, length);
    brindle_string_seal(vm, s);
    return brindle_value_from_object(s);
}

// The string may be a member's key, so remembered lookups are dropped first. It takes over buffer,
// which must not be the string's current text, as that is freed before the new one is stored. An
// inline text is left in place, unused, until the record goes.
void brindle_string_set(brindle_string_t *s, char *buffer, uint32_t length) {
    brindle_member_epoch_bump();
    if (!brindle_string_inline(s)) free(s->s);
    s->s = buffer;
    s->len = length;
    s->alloc = length + 1;
    s->hash = brindle_hash_compute_buffer(buffer, length);
}

// MARK: - Classes

brindle_class_t *brindle_class_new_single(brindle_vm *vm, const char *identifier, uint32_t nivars) {
    // Makes a class with neither metaclass nor superclass; brindle_class_new_pair links them. The
    // table frees its keys but has no callback for values, so brindle_class_free has to walk the
    // members itself.
    brindle_class_t *c = static_cast<brindle_class_t *>(must_alloc(sizeof(brindle_class_t), "c"));
    c->isa = brindle_class_class;
    c->identifier = identifier ? brindle_string_dup(identifier) : nullptr;
    c->htable = brindle_hash_create(32, brindle_hash_value_compute, brindle_hash_value_isequal,
                                    brindle_hash_keyfree, nullptr);
    if (c->htable) c->htable->members = true;
    if (nivars) {
        c->nivars = nivars;
        c->ivars = static_cast<brindle_value_t *>(must_alloc(sizeof(brindle_value_t) * nivars, "c"));
        for (uint32_t i = 0; i < nivars; ++i)
            c->ivars[i] = brindle_value_from_null();
    }
    handover(vm, c);
    return c;
}

// The meta class is built first because the class points to it. Its metaclass being
// brindle_class_object is what brindle_class_is_meta tests for. The superclass is only linked: no
// room is made for its variables here, which is what brindle_class_setsuper does.
brindle_class_t *brindle_class_new_pair(brindle_vm *vm, const char *identifier, brindle_class_t *superclass,
                                        uint32_t nivars, uint32_t nsvars) {
    if (!identifier) return nullptr;
    char name[512];
    snprintf(name, sizeof(name), "%s meta", identifier);
    brindle_class_t *meta = brindle_class_new_single(vm, name, nsvars);
    meta->metaclass = brindle_class_object;
    meta->superclass = brindle_class_class;
    brindle_class_t *c = brindle_class_new_single(vm, identifier, nivars);
    c->metaclass = meta;
    c->superclass = superclass ? superclass : brindle_class_object;
    return c;
}

void brindle_class_bind(brindle_class_t *c, const char *key, brindle_value_t value) {
    if (!c || !key) return;
    if (brindle_value_isclass(value)) BRINDLE_AS_CLASS(value)->has_outer = true;
    // The key is made without a machine because the class's table owns its keys and frees them
    // itself.
    brindle_value_t k = brindle_string_to_value(nullptr, key, 0xFFFFFFFF);
    if (!brindle_hash_insert(c->htable, k, value)) {
        // Existing key: the table kept its own key and took the value.
        brindle_value_free(nullptr, k);
    }
}

// The new array starts out entirely null and earlier values are not carried over, so room has to
// be made before any value is stored: growing 2 variables by 3 leaves 5 nulls. The sum is taken in
// 64 bits so that it cannot wrap past the limit. When this fails the class is unchanged.
bool brindle_class_grow(brindle_class_t *c, uint32_t n) {
    if (!c) return false;
    if (uint64_t(c->nivars) + n > BRINDLE_MAX_IVARS) return false;
    if (n == 0) return true;
    uint32_t total = c->nivars + n;
    brindle_value_t *ivars = static_cast<brindle_value_t *>(calloc(total, sizeof(brindle_value_t)));
    if (!ivars) return false;
    for (uint32_t i = 0; i < total; ++i)
        ivars[i] = brindle_value_from_null();
    free(c->ivars);
    c->ivars = ivars;
    c->nivars = total;
    return true;
}

bool brindle_class_is_meta(brindle_class_t *c) {
    return c && c->metaclass == brindle_class_object;
}

// Room for the superclass's variables is added to what the class already has, so 3 own variables
// under a superclass with 2 become 5. Every call adds again, so a class should go through this
// once. The superclass needs its final count beforehand, since later growth does not reach its
// subclasses. If this answers false, the superclass link has already been made.
bool brindle_class_setsuper(brindle_class_t *c, brindle_class_t *super) {
    if (!c) return false;
    brindle_member_epoch_bump();
    c->superclass = super;
    if (!super) return true;
    brindle_class_t *meta = brindle_class_get_meta(c);
    brindle_class_t *supermeta = brindle_class_get_meta(super);
    // The meta class keeps Class as its superclass: room for the inherited
    // statics is made, but class methods, static initializers and static
    // values stay each class's own.
    if (meta != c && supermeta != super && !brindle_class_grow(meta, supermeta->nivars)) return false;
    return brindle_class_grow(c, super->nivars);
}

// A one-character or empty identifier is handled too, because the second character is read only
// after the first proved to be a dollar sign.
bool brindle_class_is_anon(brindle_class_t *c) {
    return c && c->identifier && c->identifier[0] == '$' && c->identifier[1] == '$';
}

void brindle_class_setxdata(brindle_class_t *c, void *xdata) {
    if (c) c->xdata = xdata;
}

// The class itself is searched before its superclasses, so the nearest definition wins. The answer
// points into the table that holds the member, not to a copy.
brindle_value_t *brindle_class_lookup(brindle_class_t *c, brindle_value_t key) {
    // A String key (every method name and special key) skips the table's
    // hashing and equality callbacks: its hash is stored and a shared key
    // object is an identity hit.
    bool by_string = brindle_value_isstring(key);
    // A bounded walk: a cyclic chain made by bad input must not hang.
    for (uint32_t depth = 0; c && depth < 4096; c = c->superclass, ++depth) {
        brindle_hash_t *t = c->htable;
        // The direct route gives the same result only if the table hashes and compares in the
        // standard way; tables with other callbacks take the general lookup.
        brindle_value_t *v = by_string && t && t->compute_fn == brindle_hash_value_compute &&
                                     t->isequal_fn == brindle_hash_value_isequal
                                 ? brindle_hash_lookup_string(t, BRINDLE_AS_STRING(key))
                                 : brindle_hash_lookup(t, key);
        if (v) return v;
    }
    return nullptr;
}

// The hash is computed once for the whole walk, with the same function that brindle_string_seal
// uses, so plain text finds String keys without a String being made.
brindle_value_t *brindle_class_lookup_cstring(brindle_class_t *c, const char *key) {
    if (!key) return nullptr;
    uint32_t len = uint32_t(strlen(key));
    uint32_t h = brindle_hash_compute_buffer(key, len);
    for (uint32_t depth = 0; c && depth < 4096; c = c->superclass, ++depth) {
        brindle_value_t *v = brindle_hash_lookup_cstring_hashed(c->htable, key, len, h);
        if (v) return v;
    }
    return nullptr;
}

// The search ends at the nearest member with this key. If that is not a closure the answer is
// null, even when a superclass has a closure under the same key.
brindle_closure_t *brindle_class_lookup_closure(brindle_class_t *c, brindle_value_t key) {
    brindle_value_t *v = brindle_class_lookup(c, key);
    return v && brindle_value_isclosure(*v) ? BRINDLE_AS_CLOSURE(*v) : nullptr;
}

// The walk starts at c itself, so a class is found by its own name as well.
brindle_class_t *brindle_class_lookup_super(brindle_class_t *c, const char *name) {
    if (!name) return nullptr;
    for (uint32_t depth = 0; c && depth < 4096; c = c->superclass, ++depth)
        if (c->identifier && strcmp(c->identifier, name) == 0) return c;
    return nullptr;
}

// The slot of the constructor member for nargs call arguments, by name.
static brindle_value_t *constructor_slot(brindle_class_t *c, uint32_t nargs) {
    // Classes without host data have one constructor, "init", for any number of arguments. Those
    // with host data have one per count: "$init" for none, "$init2" for two.
    if (!c->xdata) return brindle_class_lookup_cstring(c, "init");
    if (nargs == 0) return brindle_class_lookup_cstring(c, "$init");
    char name[32] = "$init";
    char digits[24];
    // The digits are written backwards from the end of the buffer, and p is the first of them. For
    // 12 arguments p lies two bytes before the end, len is 2 and the name becomes "$init12". A
    // 32-bit count has at most ten digits, so the name always fits.
    char *p = brindle_format_int_before(digits + sizeof(digits), int64_t(nargs));
    size_t len = size_t(digits + sizeof(digits) - p);
    memcpy(name + 5, p, len);
    name[5 + len] = 0;
    return brindle_class_lookup_cstring(c, name);
}

brindle_closure_t *brindle_class_lookup_constructor(brindle_class_t *c, uint32_t nargs) {
    if (!c) return nullptr;
    // The form tells which name was looked up: 0 stands for "init", and nargs + 1 for the numbered
    // names, so no arguments give 1 and two give 3. The sum is in 64 bits so the largest count
    // cannot wrap round to 0. Giving a class host data later changes the form, and the remembered
    // answer no longer matches.
    uint64_t form = c->xdata ? uint64_t(nargs) + 1 : 0;
    uint64_t epoch = brindle_member_epoch.load(std::memory_order_relaxed);
    brindle_value_t *v;
    // One answer is kept per class, and a failed search is remembered as well. The remembered slot
    // points into a member table, so it may be used only while the epoch stands still.
    if (c->ctor_epoch == epoch && c->ctor_form == form) {
        v = c->ctor_slot;
    } else {
        v = constructor_slot(c, nargs);
        // Core classes are shared by every machine: only script classes keep the answer.
        if (!c->is_core) {
            c->ctor_epoch = epoch;
            c->ctor_form = form;
            c->ctor_slot = v;
        }
    }
    // The slot is remembered but its content is read on every call, so a new value stored in the
    // same slot is seen at once.
    return v && brindle_value_isclosure(*v) ? BRINDLE_AS_CLOSURE(*v) : nullptr;
}

brindle_closure_t *brindle_instance_lookup_closure(brindle_instance_t *instance, const char *name) {
    if (!instance) return nullptr;
    brindle_value_t *v = brindle_class_lookup_cstring(instance->instance_class, name);
    return v && brindle_value_isclosure(*v) ? BRINDLE_AS_CLOSURE(*v) : nullptr;
}

// Frees a member closure made outside any machine, with its native function.
static void free_member(brindle_hash_t *, brindle_value_t, brindle_value_t value, void *) {
    if (!brindle_value_isobject(value)) return;
    if (brindle_value_isclass(value)) return; // nested classes are freed on their own
    if (brindle_value_isclosure(value)) {
        brindle_closure_t *closure = BRINDLE_AS_CLOSURE(value);
        brindle_function_t *f = closure->f;
        // A computed property owns up to two accessor closures, each with its own function. The
        // functions go before the closures that point to them, and the property's own function
        // goes last because its special slots are read until then.
        if (f && f->tag == EXEC_TYPE_SPECIAL) {
            for (int i = 0; i < 2; ++i) {
                brindle_closure_t *acc = f->special[i];
                // One closure may fill both slots and must be freed only once.
                if (!acc || (i == 1 && acc == f->special[0])) continue;
                if (acc->f) brindle_object_free(nullptr, acc->f);
                closure->refcount = 0;
                acc->refcount = 0;
                brindle_object_free(nullptr, acc);
            }
            brindle_object_free(nullptr, f);
        } else if (f && f->tag == EXEC_TYPE_INTERNAL) {
            brindle_object_free(nullptr, f);
        }
        // Holds taken with brindle_closure_retain no longer count once the class goes. Functions
        // that are neither special nor internal are not freed here.
        closure->refcount = 0;
        brindle_object_free(nullptr, closure);
        return;
    }
    brindle_object_free(nullptr, value.p);
}

// The host is told first, while the class is still whole. Members are freed before the table
// because the table does not free its values. The metaclass is a separate object and is left
// alone.
void brindle_class_free(brindle_vm *vm, brindle_class_t *c) {
    if (!c) return;
    if (c->xdata && vm && vm->delegate->bridge_free) vm->delegate->bridge_free(vm, c, false);
    brindle_hash_iterate(c->htable, free_member, nullptr);
    brindle_hash_free(c->htable);
    free(c->identifier);
    free(c->superlook);
    free(c->ivars);
    free(c);
}

// MARK: - Functions

static brindle_function_t *function_alloc(const char *identifier, uint32_t tag) {
    brindle_function_t *f = static_cast<brindle_function_t *>(must_alloc(sizeof(brindle_function_t), "f"));
    f->isa = brindle_class_function;
    f->identifier = identifier ? brindle_string_dup(identifier) : nullptr;
    f->tag = tag;
    return f;
}

// Takes over code, which must come from malloc: it is resized and may move, so the caller's
// pointer is dead afterwards. Without code the function is left with no instructions.
brindle_function_t *brindle_function_new(brindle_vm *vm, const char *identifier, uint16_t nparams,
                                         uint16_t nlocals, uint16_t ntemps, uint32_t *code, uint32_t ninsts) {
    brindle_function_t *f = function_alloc(identifier, EXEC_TYPE_NATIVE);
    f->nparams = nparams;
    f->nlocals = nlocals;
    f->ntemps = ntemps;
    if (code) {
        // One RET0 word past the end: running off the code returns null.
        uint32_t *padded = static_cast<uint32_t *>(realloc(code, sizeof(uint32_t) * (size_t(ninsts) + 1)));
        if (!padded) {
            fprintf(stderr, "Assertion failed: %s\n", "f");
            abort();
        }
        // RET0 is opcode 0, so a zero word is a complete RET0. Four instructions take five words
        // with the last at index 4, and ninsts stays 4.
        padded[ninsts] = 0;
        f->bytecode = padded;
        f->ninsts = ninsts;
        // This comes after bytecode and ninsts are set. Frames begin at f->code rather than
        // f->bytecode, while the program writer saves f->bytecode.
        brindle_function_fuse(f);
    }
    handover(vm, f);
    return f;
}

brindle_function_t *brindle_function_new_internal(brindle_vm *vm, const char *identifier,
                                                  brindle_c_internal native, uint16_t nparams) {
    brindle_function_t *f = function_alloc(identifier, EXEC_TYPE_INTERNAL);
    f->internal = native;
    f->nparams = nparams;
    handover(vm, f);
    return f;
}

brindle_function_t *brindle_function_new_bridged(brindle_vm *vm, const char *identifier, void *xdata) {
    brindle_function_t *f = function_alloc(identifier, EXEC_TYPE_BRIDGED);
    f->xdata = xdata;
    handover(vm, f);
    return f;
}

// Either accessor may be null; the code that walks the two slots checks for that.
brindle_function_t *brindle_function_new_special(brindle_vm *vm, const char *identifier, uint16_t index,
                                                 brindle_closure_t *getter, brindle_closure_t *setter) {
    brindle_function_t *f = function_alloc(identifier, EXEC_TYPE_SPECIAL);
    f->index = index;
    f->special[0] = getter;
    f->special[1] = setter;
    handover(vm, f);
    return f;
}

// Only native functions have a constant pool, so asking for one on another kind ends the process.
static void require_native(brindle_function_t *f) {
    if (!f || f->tag != EXEC_TYPE_NATIVE) {
        fprintf(stderr, "Assertion failed: f->tag == EXEC_TYPE_NATIVE\n");
        abort();
    }
}

// Takes over value. If an equal constant is already there, its index is answered and a duplicate
// object is freed, so the caller must go on with the pool's copy, not its own. Adding a second "a"
// to a pool of 10 and "a" answers 1. The object must not belong to a machine yet, since it is
// either freed here or handed over below.
uint16_t brindle_function_cpool_add(brindle_vm *vm, brindle_function_t *f, brindle_value_t value) {
    require_native(f);
    for (uint32_t i = 0; i < f->cpool.count; ++i) {
        if (brindle_value_equals(f->cpool.items[i], value)) {
            // When the very same object is added again it is already the pool's, and freeing it
            // would leave the pool with a dead pointer.
            if (brindle_value_isobject(value) && value.p != f->cpool.items[i].p)
                brindle_object_free(nullptr, value.p);
            return uint16_t(i);
        }
    }
    brindle_array_push(f->cpool, value);
    if (brindle_value_isobject(value)) handover(vm, value.p);
    return uint16_t(f->cpool.count - 1);
}

brindle_value_t brindle_function_cpool_get(brindle_function_t *f, uint16_t i) {
    require_native(f);
    if (i >= f->cpool.count) return brindle_value_from_null();
    return f->cpool.items[i];
}

void *brindle_function_pnames(brindle_function_t *) {
    return nullptr;
}

// MARK: - Closures and upvalues

brindle_closure_t *brindle_closure_new(brindle_vm *vm, brindle_function_t *f) {
    brindle_closure_t *c = must_record<brindle_closure_t>(sizeof(brindle_closure_t), "closure");
    c->isa = brindle_class_closure;
    c->f = f;
    // The array has one zeroed entry more than needed, so it ends in a null pointer: 2 upvalues
    // take 3 entries. The count is read here, so it must be set on the function before a closure
    // is made from it.
    if (f && f->nupvalues) {
        c->upvalue = static_cast<brindle_upvalue_t **>(
            must_alloc(sizeof(brindle_upvalue_t *) * (size_t(f->nupvalues) + 1), "closure"));
    }
    handover(vm, c);
    return c;
}

// Only the first hold registers the closure with the collector; further ones just count. Each call
// needs its own brindle_closure_release.
void brindle_closure_retain(brindle_vm *vm, brindle_closure_t *closure) {
    if (!closure) return;
    if (closure->refcount++ == 0 && vm) brindle_gc_temp_push(vm, closure);
}

// Nothing happens until the last hold is given up, and a release without a matching hold is
// ignored.
void brindle_closure_release(brindle_vm *vm, brindle_closure_t *closure) {
    if (!closure || closure->refcount == 0) return;
    if (--closure->refcount) return;
    // Its machine may be gone: the holder's pointer to it is not used.
    if (closure->orphaned)
        brindle_object_free(nullptr, closure);
    else if (vm)
        brindle_gc_temp_pop(vm, closure);
}

// A new upvalue is open: it points at a live register, so the closure and the running function see
// the same variable. Linking it into the fiber's list is up to the caller.
brindle_upvalue_t *brindle_upvalue_new(brindle_vm *vm, brindle_value_t *slot) {
    brindle_upvalue_t *u = record_alloc<brindle_upvalue_t>(sizeof(brindle_upvalue_t));
    if (!u) return nullptr;
    u->isa = brindle_class_upvalue;
    u->value = slot;
    u->closed = brindle_value_from_null();
    handover(vm, u);
    return u;
}

// MARK: - Fibers

static uint32_t window_size(brindle_function_t *f, uint32_t nargs) {
    // A call may pass more arguments than there are parameters, and the larger number counts. With
    // 2 parameters, 3 locals and 4 temporaries, 1 argument needs 9 registers and 5 arguments need
    // 12.
    if (!f) return nargs;
    uint32_t np = f->nparams > nargs ? f->nparams : nargs;
    return np + f->nlocals + f->ntemps;
}

// Sets up the bottom frame and makes it the only one. Only native functions have instructions to
// point at; for other kinds ip stays null.
static void frame_prepare(brindle_fiber_t *fiber, brindle_closure_t *closure, uint16_t nargs) {
    brindle_callframe_t *frame = &fiber->frames[0];
    memset(frame, 0, sizeof(*frame));
    frame->closure = closure;
    frame->ip =
        (closure && closure->f && closure->f->tag == EXEC_TYPE_NATIVE) ? closure->f->code : nullptr;
    frame->dest = 0;
    frame->nargs = nargs;
    frame->stackstart = fiber->stack;
    fiber->nframes = 1;
}

brindle_fiber_t *brindle_fiber_new(brindle_vm *vm, brindle_closure_t *closure, uint32_t nstack,
                                   uint32_t nframes) {
    brindle_fiber_t *fiber = static_cast<brindle_fiber_t *>(must_alloc(sizeof(brindle_fiber_t), "fiber"));
    fiber->isa = brindle_class_fiber;
    // The fiber's first call has one argument, the fiber itself, which is stored in register 0
    // below. The stack then gets at least 256 registers, and more when the window does not fit.
    uint32_t regs = closure ? window_size(closure->f, 1) : 1;
    if (nstack < 256) nstack = 256;
    if (nstack < regs) nstack = brindle_power_of2_ceil(regs);
    if (nframes < 32) nframes = 32;
    fiber->stack = static_cast<brindle_value_t *>(must_alloc(sizeof(brindle_value_t) * nstack, "fiber"));
    fiber->stackalloc = nstack;
    fiber->frames =
        static_cast<brindle_callframe_t *>(must_alloc(sizeof(brindle_callframe_t) * nframes, "fiber"));
    fiber->framesalloc = nframes;
    frame_prepare(fiber, closure, 1);
    fiber->stack[0] = brindle_value_from_object(fiber);
    fiber->stacktop = fiber->stack + regs;
    fiber->result = brindle_value_from_null();
    handover(vm, fiber);
    return fiber;
}

// Closes the open upvalues at or above slot, or all of them when slot is null. The loop stops at
// the first one below slot, so the list must be kept with the highest register first: with
// registers 7, 5 and 2 open, closing from 5 detaches 7 and 5 and leaves 2.
void brindle_fiber_close_upvalues(brindle_fiber_t *fiber, brindle_value_t *slot) {
    while (fiber->upvalues && (!slot || fiber->upvalues->value >= slot)) {
        brindle_upvalue_t *u = fiber->upvalues;
        // The value must be copied out of the register before the pointer turns to the upvalue's
        // own storage. Closures that share the upvalue keep sharing one variable.
        u->closed = *u->value;
        u->value = &u->closed;
        fiber->upvalues = u->next;
        u->next = nullptr;
    }
}

void brindle_fiber_reassign(brindle_fiber_t *fiber, brindle_closure_t *closure, uint16_t nargs) {
    // Open upvalues would otherwise keep pointing into registers that the new
    // call reuses; and the window starts again at the stack base, so repeated
    // reassigns (one per event) never walk stacktop off the stack.
    brindle_fiber_close_upvalues(fiber, nullptr);
    frame_prepare(fiber, closure, nargs);
    uint32_t regs = window_size(closure ? closure->f : nullptr, nargs);
    // The stack is not enlarged here, so the top is held within what was allocated.
    if (regs > fiber->stackalloc) regs = fiber->stackalloc;
    fiber->stacktop = fiber->stack + regs;
}

// The fiber keeps its memory but has no frame left, so brindle_fiber_reassign must give it a
// closure before it can run again. Any error text stays.
void brindle_fiber_reset(brindle_fiber_t *fiber) {
    if (!fiber) return;
    brindle_fiber_close_upvalues(fiber, nullptr);
    fiber->caller = nullptr;
    fiber->result = brindle_value_from_null();
    fiber->nframes = 0;
    fiber->stacktop = fiber->stack;
}

// Keeps a copy of text, and null clears the error. The old text is freed first, so text must not
// be the fiber's current error.
void brindle_fiber_seterror(brindle_fiber_t *fiber, const char *text) {
    if (!fiber) return;
    free(fiber->error);
    fiber->error = text ? brindle_string_dup(text) : nullptr;
}

// MARK: - Instances

// An instance and its ivars are one block: the ivars follow the record.
static brindle_instance_t *instance_alloc(uint32_t n) {
    brindle_instance_t *i =
        record_alloc<brindle_instance_t>(sizeof(brindle_instance_t) + sizeof(brindle_value_t) * size_t(n));
    if (!i) return nullptr;
    i->isa = brindle_class_instance;
    // These point into the instance's own block and cannot be freed or resized separately. The
    // count is fixed here, so a class that grows later does not change instances already made.
    if (n) i->ivars = reinterpret_cast<brindle_value_t *>(i + 1);
    i->nivars = n;
    return i;
}

// Variables start as null and no constructor is run.
brindle_instance_t *brindle_instance_new(brindle_vm *vm, brindle_class_t *c) {
    uint32_t n = c ? c->nivars : 0;
    brindle_instance_t *i = instance_alloc(n);
    if (!i) return nullptr;
    i->instance_class = c;
    for (uint32_t k = 0; k < n; ++k)
        i->ivars[k] = brindle_value_from_null();
    handover(vm, i);
    return i;
}

// A shallow copy: lists, maps and other objects held in variables are shared with the source. Host
// data is duplicated only by the delegate's bridge_clone, as a shared pointer would give it two
// owners.
brindle_instance_t *brindle_instance_clone(brindle_vm *vm, brindle_instance_t *src) {
    if (!src) return nullptr;
    brindle_instance_t *i = instance_alloc(src->nivars);
    if (!i) return nullptr;
    i->instance_class = src->instance_class;
    if (src->nivars) memcpy(i->ivars, src->ivars, sizeof(brindle_value_t) * src->nivars);
    if (src->xdata && vm && vm->delegate->bridge_clone) i->xdata = vm->delegate->bridge_clone(vm, src->xdata);
    handover(vm, i);
    return i;
}

void brindle_instance_setxdata(brindle_instance_t *instance, void *xdata) {
    if (instance) instance->xdata = xdata;
}

void brindle_instance_setivar(brindle_instance_t *instance, uint32_t i, brindle_value_t value) {
    // An index past the end is silently ignored.
    if (instance && i < instance->nivars) instance->ivars[i] = value;
}

bool brindle_instance_isstruct(brindle_instance_t *instance) {
    return instance && instance->instance_class && instance->instance_class->is_struct;
}

// MARK: - Lists, maps, ranges

brindle_list_t *brindle_list_new(brindle_vm *vm, uint32_t n) {
    // n is only the room to reserve, with 8 entries to spare; the list starts empty.
    if (n > BRINDLE_MAX_LIST) return nullptr;
    brindle_list_t *l = record_alloc<brindle_list_t>(sizeof(brindle_list_t));
    if (!l) return nullptr;
    l->isa = brindle_class_list;
    if (!brindle_array_reserve(l->array, n + 8)) {
        brindle_object_record_free(l);
        return nullptr;
    }
    handover(vm, l);
    return l;
}

// The values are copied, but objects among them are shared with the caller's array. With n of 0
// the array is not read and may be null.
brindle_list_t *brindle_list_from_array(brindle_vm *vm, uint32_t n, const brindle_value_t *values) {
    brindle_list_t *l = record_alloc<brindle_list_t>(sizeof(brindle_list_t));
    if (!l) return nullptr;
    l->isa = brindle_class_list;
    if (n && !brindle_array_reserve(l->array, n)) {
        brindle_object_record_free(l);
        return nullptr;
    }
    if (n) memcpy(l->array.items, values, sizeof(brindle_value_t) * n);
    l->array.count = n;
    handover(vm, l);
    return l;
}

void brindle_list_append_list(brindle_list_t *list, brindle_list_t *other) {
    if (!list || !other) return;
    uint32_t n = other->array.count; // appending a list to itself copies it once
    // When both are the same list, a push may move its storage, so the items are reached through
    // the list on every turn instead of through a saved pointer.
    for (uint32_t i = 0; i < n; ++i)
        brindle_array_push(list->array, other->array.items[i]);
}

brindle_map_t *brindle_map_new(brindle_vm *vm, uint32_t n) {
    brindle_map_t *m = record_alloc<brindle_map_t>(sizeof(brindle_map_t));
    if (!m) return nullptr;
    m->isa = brindle_class_map;
    // The table gets no callbacks for freeing, so it owns neither keys nor values, unlike a
    // class's member table.
    m->hash =
        brindle_hash_create(n, brindle_hash_value_compute, brindle_hash_value_isequal, nullptr, nullptr);
    if (!m->hash) {
        brindle_object_record_free(m);
        return nullptr;
    }
    handover(vm, m);
    return m;
}

void brindle_map_append_map(brindle_map_t *map, brindle_map_t *other) {
    if (map && other) brindle_hash_append(map->hash, other->hash);
}

// False does not mean the value was lost: it is also the answer when the key was already there and
// only its value was replaced.
bool brindle_map_insert(brindle_map_t *map, brindle_value_t key, brindle_value_t value) {
    return map && brindle_hash_insert(map->hash, key, value);
}

brindle_range_t *brindle_range_new(brindle_vm *vm, int64_t from, int64_t to, bool inclusive) {
    brindle_range_t *r = record_alloc<brindle_range_t>(sizeof(brindle_range_t));
    if (!r) return nullptr;
    r->isa = brindle_class_range;
    r->from = from;
    // Ranges are held with an inclusive end, so 0 up to but not including 5 becomes 0 to 4, and an
    // empty 3 to 3 becomes 3 to 2. The subtraction is unsigned because going below the smallest
    // signed number would be undefined.
    r->to = inclusive ? to : int64_t(uint64_t(to) - 1);
    handover(vm, r);
    return r;
}

// MARK: - Value services

brindle_class_t *brindle_value_getsuper(brindle_value_t v) {
    // An instance answers the superclass of its class. A class is treated as an instance of its
    // meta class and answers that one's superclass, while a meta class answers its own. Other
    // values go by the class in isa.
    if (brindle_value_isinstance(v)) {
        brindle_class_t *c = BRINDLE_AS_INSTANCE(v)->instance_class;
        return c ? c->superclass : nullptr;
    }
    if (brindle_value_isclass(v)) {
        brindle_class_t *c = BRINDLE_AS_CLASS(v);
        if (brindle_class_is_meta(c)) return c->superclass;
        brindle_class_t *meta = brindle_class_get_meta(c);
        return meta ? meta->superclass : nullptr;
    }
    return v.isa ? v.isa->superclass : nullptr;
}

void *brindle_value_xdata(brindle_value_t v) {
    if (brindle_value_isinstance(v)) return BRINDLE_AS_INSTANCE(v)->xdata;
    if (brindle_value_isclass(v)) return BRINDLE_AS_CLASS(v)->xdata;
    return nullptr;
}

static bool value_equals_depth(brindle_value_t a, brindle_value_t b, uint32_t depth);

// Map entries compare one level deeper, so maps holding each other end.
static bool equals_with_data(brindle_value_t a, brindle_value_t b, void *data) {
    return value_equals_depth(a, b, *static_cast<uint32_t *>(data));
}

static bool value_equals_depth(brindle_value_t a, brindle_value_t b, uint32_t depth) {
    // Values of different classes are never equal, so Int 1 does not equal Float 1.0. Null and
    // undefined share a class and are told apart by their number.
    if (a.isa != b.isa) return false;
    if (a.isa == brindle_class_int || a.isa == brindle_class_bool || a.isa == brindle_class_null)
        return a.n == b.n;
    // Floats are equal when they differ by less than a millionth: 1.0 equals 1.0000005. NaN equals
    // nothing, itself included, because the comparison fails.
    if (a.isa == brindle_class_float) return fabs(a.f - b.f) < 1e-6;
    // The same object equals itself without a look inside, which also settles a list that contains
    // itself when compared with itself.
    if (a.p == b.p) return true;
    if (!a.p || !b.p) return false;
    if (a.isa == brindle_class_string) {
        brindle_string_t *s1 = BRINDLE_AS_STRING(a), *s2 = BRINDLE_AS_STRING(b);
        // The stored hashes rule out most unequal texts before any bytes are read. The length is
        // compared before memcmp, so neither text is read past its end.
        return s1->hash == s2->hash && s1->len == s2->len && memcmp(s1->s, s2->s, s1->len) == 0;
    }
    if (a.isa == brindle_class_range)
        return BRINDLE_AS_RANGE(a)->from == BRINDLE_AS_RANGE(b)->from &&
               BRINDLE_AS_RANGE(a)->to == BRINDLE_AS_RANGE(b)->to;
    // Deep comparison of containers is bounded, so self-containing lists end.
    if (depth > 64) return false;
    if (a.isa == brindle_class_list) {
        brindle_value_r &x = BRINDLE_AS_LIST(a)->array, &y = BRINDLE_AS_LIST(b)->array;
        if (x.count != y.count) return false;
        for (uint32_t i = 0; i < x.count; ++i)
            if (!value_equals_depth(x.items[i], y.items[i], depth + 1)) return false;
        return true;
    }
    if (a.isa == brindle_class_map) {
        // The table passes this pointer on for its entries, and it stays valid because the
        // comparison ends before this function returns.
        uint32_t next = depth + 1;
        return brindle_hash_compare(BRINDLE_AS_MAP(a)->hash, BRINDLE_AS_MAP(b)->hash, equals_with_data,
                                    &next);
    }
    // Functions, closures, classes, instances and fibers are equal only when they are the same
    // object, which was checked above.
    return false;
}

bool brindle_value_equals(brindle_value_t a, brindle_value_t b) {
    return value_equals_depth(a, b, 0);
}

// The host is asked only after the ordinary comparison has failed, and only for two instances that
// both carry host data.
bool brindle_value_vm_equals(brindle_vm *vm, brindle_value_t a, brindle_value_t b) {
    if (brindle_value_equals(a, b)) return true;
    if (vm && brindle_value_isinstance(a) && brindle_value_isinstance(b)) {
        void *x1 = BRINDLE_AS_INSTANCE(a)->xdata, *x2 = BRINDLE_AS_INSTANCE(b)->xdata;
        if (x1 && x2 && vm->delegate->bridge_equals) return vm->delegate->bridge_equals(vm, x1, x2);
    }
    return false;
}

// Carries the running hash and the depth of the entries through a walk over a map.
struct hash_acc {
    uint32_t h;
    uint32_t depth;
};

static uint32_t value_hash_depth(brindle_value_t v, uint32_t depth);

static void hash_entry(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    hash_acc *a = static_cast<hash_acc *>(data);
    a->h = a->h * 31 + value_hash_depth(key, a->depth);
    a->h = a->h * 31 + value_hash_depth(value, a->depth);
}

// Ranges, Lists and Maps are equal by content, so they hash by content too
// (bounded in depth); other objects hash by identity.
static uint32_t value_hash_depth(brindle_value_t v, uint32_t depth) {
    if (v.isa == brindle_class_string && v.p) return BRINDLE_AS_STRING(v)->hash;
    // Int 1 and true share a hash because only the number goes in. That is harmless, since
    // equality checks the class first.
    if (v.isa == brindle_class_int || v.isa == brindle_class_bool || v.isa == brindle_class_null)
        return brindle_hash_compute_int(v.n);
    if (v.isa == brindle_class_float) return brindle_hash_compute_float(v.f);
    if (v.p && v.isa == brindle_class_range) {
        int64_t b[2] = {BRINDLE_AS_RANGE(v)->from, BRINDLE_AS_RANGE(v)->to};
        return brindle_hash_compute_buffer(reinterpret_cast<const char *>(b), sizeof(b));
    }
    if (v.p && v.isa == brindle_class_list) {
        uint32_t h = 0x4c697374;
        // Beyond eight levels a list answers just this start value, which ends the walk through a
        // list that contains itself. Deeper differences are then left to the equality test.
        if (depth > 8) return h;
        brindle_value_r &a = BRINDLE_AS_LIST(v)->array;
        for (uint32_t i = 0; i < a.count; ++i)
            h = h * 31 + value_hash_depth(a.items[i], depth + 1);
        return h;
    }
    if (v.p && v.isa == brindle_class_map) {
        hash_acc acc = {0x4d6170, depth + 1};
        if (depth <= 8) brindle_hash_iterate(BRINDLE_AS_MAP(v)->hash, hash_entry, &acc);
        return acc.h;
    }
    uintptr_t p = reinterpret_cast<uintptr_t>(v.p);
    char bytes[8] = {0};
    // The buffer is zeroed and always eight bytes long, so a shorter pointer does not leave
    // undefined bytes in the hash.
    memcpy(bytes, &p, sizeof(p) < 8 ? sizeof(p) : 8);
    return brindle_hash_compute_buffer(bytes, 8);
}

uint32_t brindle_value_hash(brindle_value_t v) {
    return value_hash_depth(v, 0);
}

// Writes a description into buffer, cut to fit size, or prints it as a line when buffer is null. A
// size of 0 writes nothing, not even a terminator.
void brindle_value_dump(brindle_value_t v, char *buffer, uint32_t size) {
    char local[4096];
    char *out = buffer ? buffer : local;
    uint32_t n = buffer ? size : sizeof(local);
    if (n == 0) return;
    const void *p = v.p;
    if (!v.isa)
        snprintf(out, n, "INVALID!");
    else if (v.isa == brindle_class_bool)
        snprintf(out, n, "(%s) %s", "BOOL", v.n ? "true" : "false");
    else if (v.isa == brindle_class_int)
        snprintf(out, n, "(%s) %" PRId64, "INT", v.n);
    else if (v.isa == brindle_class_float)
        snprintf(out, n, "(%s) %g", "FLOAT", v.f);
    else if (v.isa == brindle_class_null)
        snprintf(out, n, "%s", v.n == 1 ? "UNDEFINED" : "NULL");
    else if (!p)
        snprintf(out, n, "(%s) %s", "N/A", "N/A");
    else if (v.isa == brindle_class_function) {
        const char *name = BRINDLE_AS_FUNCTION(v)->identifier;
        snprintf(out, n, "(%s) %s (%p)", "FUNCTION", name ? name : "anon", p);
    } else if (v.isa == brindle_class_closure) {
        brindle_function_t *f = BRINDLE_AS_CLOSURE(v)->f;
        const char *name = f && f->identifier ? f->identifier : "anon";
        snprintf(out, n, "(%s) %s (%p)", "CLOSURE", name, p);
    } else if (v.isa == brindle_class_class) {
        brindle_class_t *c = BRINDLE_AS_CLASS(v);
        if (c == brindle_class_object)
            snprintf(out, n, "(%s) %s", "OBJECT", "N/A");
        else
            snprintf(out, n, "(%s) %s (%p)", "CLASS", c->identifier ? c->identifier : "anon", p);
    } else if (v.isa == brindle_class_string) {
        brindle_string_t *s = BRINDLE_AS_STRING(v);
        snprintf(out, n, "(%s) %.*s (%p)", "STRING", int(s->len), s->s, p);
    } else if (v.isa == brindle_class_list || v.isa == brindle_class_map) {
        // The text is made without a machine, so it must be freed here, unless the conversion
        // answered v itself.
        brindle_value_t text = brindle_convert_to_string(nullptr, v);
        const char *kind = v.isa == brindle_class_list ? "LIST" : "MAP";
        if (brindle_value_isstring(text)) {
            brindle_string_t *s = BRINDLE_AS_STRING(text);
            snprintf(out, n, "(%s) %.*s (%p)", kind, int(s->len), s->s, p);
            if (text.p != v.p) brindle_value_free(nullptr, text);
        } else {
            snprintf(out, n, "(%s) %.*s (%p)", kind, 3, "N/A", p);
        }
    } else if (v.isa == brindle_class_instance) {
        brindle_class_t *c = BRINDLE_AS_INSTANCE(v)->instance_class;
        snprintf(out, n, "(%s) %s (%p)", "INSTANCE", c && c->identifier ? c->identifier : "anon", p);
    } else if (v.isa == brindle_class_range) {
        snprintf(out, n, "(%s) from %" PRId64 " to %" PRId64, "RANGE", BRINDLE_AS_RANGE(v)->from,
                 BRINDLE_AS_RANGE(v)->to);
    } else if (v.isa == brindle_class_fiber) {
        snprintf(out, n, "(%s) %p", "FIBER", p);
    } else {
        snprintf(out, n, "(%s) %s", "N/A", "N/A");
    }
    if (!buffer) {
        printf("%s\n", out);
        fflush(stdout);
    }
}

void brindle_value_free(brindle_vm *vm, brindle_value_t v) {
    // Values that hold no object, such as numbers, need no freeing, so callers can pass any value.
    if (brindle_value_isobject(v)) brindle_object_free(vm, v.p);
}
