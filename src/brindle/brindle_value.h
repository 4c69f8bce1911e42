// Script values and heap objects.
//
// A value is a class reference plus a 64-bit payload. Int, Float, Bool and
// Null live in the payload and are never allocated; Null carries two states
// (payload 0 null, payload 1 undefined), because a missing argument or an
// absent member must stay distinguishable from an explicit null. Everything
// else is a heap object whose first fields are the common header; the kind of
// an object is told by comparing its isa with the process-wide core classes,
// so a value's isa alone says whether it holds an object (see
// brindle_value_isobject).
//
// Instance values carry isa = Instance; the script class of the instance is in
// the object (instance_class), and brindle_value_getclass is what method
// lookup uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct brindle_vm;
struct brindle_hash_t;
struct brindle_class_s;
struct brindle_closure_s;
struct upvalue_s;
struct brindle_function_t;
struct brindle_list_t;
struct brindle_fiber_t;
typedef brindle_class_s brindle_class_t;
typedef brindle_closure_s brindle_closure_t;
typedef upvalue_s brindle_upvalue_t;

// Object header, first in every heap object.
struct brindle_object_t {
    brindle_class_t *isa;   // core class of the object's kind
    bool isdark;            // marked in the collection now running
    bool visited;           // being sized (stops cycles)
    bool gcowned;           // linked in a machine's list (marks of others are cleared after a collection)
    uint8_t pool;           // size class of the record's block (brindle_mem_small_alloc), 0 for calloc
    brindle_object_t *next; // machine's list of all collectable objects
};
typedef brindle_object_t brindle_gc_s;

struct brindle_value_t {
    brindle_class_t *isa; // none: the failure value of conversions
    union {
        int64_t n;           // Int, Bool, Null
        double f;            // Float
        brindle_object_t *p; // every other kind
    };
};

// Growable array {count, capacity, items}: capacity 8 on first append, then doubling.
template <typename T> struct brindle_array_t {
    uint32_t count;
    uint32_t capacity;
    T *items;
};
typedef brindle_array_t<brindle_value_t> brindle_value_r;
typedef brindle_array_t<brindle_object_t *> brindle_object_r;

template <typename T> inline bool brindle_array_push(brindle_array_t<T> &a, T v) {
    if (a.count == a.capacity) {
        if (a.capacity >= 0x80000000u) return false;
        uint32_t cap = a.capacity ? a.capacity * 2 : 8;
        T *items = static_cast<T *>(realloc(a.items, sizeof(T) * size_t(cap)));
        if (!items) return false;
        a.items = items;
        a.capacity = cap;
    }
    a.items[a.count++] = v;
    return true;
}
// Makes room for at least n items in total.
template <typename T> inline bool brindle_array_reserve(brindle_array_t<T> &a, uint32_t n) {
    if (n <= a.capacity) return true;
    T *items = static_cast<T *>(realloc(a.items, sizeof(T) * size_t(n)));
    if (!items) return false;
    a.items = items;
    a.capacity = n;
    return true;
}
template <typename T> inline void brindle_array_free(brindle_array_t<T> &a) {
    free(a.items);
    a.items = nullptr;
    a.count = a.capacity = 0;
}

// Core classes: process-wide, created by brindle_core_init, shared by all
// machines (a documented singleton set). brindle_class_module stays none.
extern brindle_class_t *brindle_class_object, *brindle_class_class, *brindle_class_function,
    *brindle_class_closure, *brindle_class_fiber, *brindle_class_instance, *brindle_class_upvalue,
    *brindle_class_int, *brindle_class_float, *brindle_class_bool, *brindle_class_null, *brindle_class_string,
    *brindle_class_list, *brindle_class_map, *brindle_class_range, *brindle_class_module,
    *brindle_class_system;

// Property index markers of special functions (tag 3).
inline constexpr uint16_t BRINDLE_BRIDGE_INDEX = 0xFFFF;
inline constexpr uint16_t BRINDLE_COMPUTED_INDEX = 0xFFFE;

inline constexpr uint32_t BRINDLE_MAX_IVARS = 767;
inline constexpr uint32_t BRINDLE_MAX_LIST = 0x400000;

struct brindle_string_t : brindle_object_t {
    char *s;        // owned, NUL-terminated, may hold any bytes; short texts follow the record in its block
    uint32_t hash;  // MurmurHash3 of the bytes (also for the empty string)
    uint32_t len;   // bytes without the NUL
    uint32_t alloc; // capacity of s
};

struct brindle_class_s : brindle_object_t {
    brindle_class_t *metaclass; // meta class; Object for a meta class
    char *identifier;           // owned; a meta class is "<name> meta"
    bool has_outer;             // bound as a member of another class
    bool is_struct;             // instances are copied by CHECK
    bool is_inited;             // static initializer has run (or is not wanted)
    void *xdata;                // bridge data
    brindle_class_t *superclass;
    char *superlook;        // owned name of a superclass still to resolve, or none
    brindle_hash_t *htable; // String member name -> member value; owns its keys
    uint32_t nivars;        // own plus inherited; static count for a meta class
    brindle_value_t *ivars; // the class's static storage, nivars values
    bool is_core;           // a core class or a core class's meta class (set by brindle_core_init)
    // Last constructor lookup (brindle_class_lookup_constructor): the member
    // slot found for ctor_form (0: "init", n + 1: the bridged name for n
    // arguments), or none; holds while brindle_member_epoch is ctor_epoch.
    uint64_t ctor_epoch;
    uint64_t ctor_form;
    brindle_value_t *ctor_slot;
};

enum brindle_exec_type : uint32_t {
    EXEC_TYPE_NATIVE = 0,   // bytecode of this machine
    EXEC_TYPE_INTERNAL = 1, // native function of the host
    EXEC_TYPE_BRIDGED = 2,  // run by the delegate's bridge_execute
    EXEC_TYPE_SPECIAL = 3,  // property: getter and setter closures
};

// Native function convention: args[0] is the receiver; the result goes to
// register rindex through brindle_vm_setslot (BRINDLE_FIBER_REGISTER: the
// fiber's result). False means: aborted, run-this-closure (a Closure in the
// result register), fiber switch, or an error stored in the fiber.
typedef bool (*brindle_c_internal)(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex);

struct brindle_function_t : brindle_object_t {
    void *xdata;
    char *identifier; // owned or none (anonymous)
    uint16_t nparams; // receiver included
    uint16_t nlocals;
    uint16_t ntemps;
    uint16_t nupvalues;
    uint32_t tag; // brindle_exec_type

    // tag 0
    brindle_value_r cpool; // constants
    brindle_value_r
        pvalue; // defaults of parameters 1..n; objects owned by the function, made without a machine
    brindle_value_r pname; // parameter names (Strings), owned likewise
    uint32_t ninsts;
    uint32_t *bytecode; // owned, ninsts words and a RET0 word after them
    uint32_t *code;     // what the interpreter runs: bytecode with fused forms (brindle_fuse.h),
                        // owned when it is not bytecode itself
    uint32_t *lineno;   // owned, ninsts lines, or none
    struct brindle_global_slot_t *gslots; // owned: one per pool constant when a LOADG is fused, or none
    float purity;
    bool useargs;   // reads the implicit argument List
    bool fastcall;  // set by brindle_function_fuse: code, no argument List, no defaults
    uint32_t nregs; // nlocals + ntemps, set likewise

    // tag 1
    brindle_c_internal internal;
    brindle_class_t *receiver; // the kind args[0] must be (a core class the native casts its receiver
                               // to), checked before every call; none: any receiver

    // tag 3
    uint16_t index;                // ivar index, or BRINDLE_COMPUTED_INDEX / BRINDLE_BRIDGE_INDEX
    brindle_closure_t *special[2]; // getter, setter
};

struct brindle_closure_s : brindle_object_t {
    brindle_function_t *f;
    brindle_object_t *context;   // replaces the receiver on every call, or none
    brindle_upvalue_t **upvalue; // nupvalues + 1 entries, none-terminated; none when nupvalues is 0
    uint32_t refcount;           // native retains; never freed while nonzero
    bool orphaned;               // left to its holders by its machine's cleanup: no function, context or
                                 // upvalues; the last release frees it without touching any machine
};

struct upvalue_s : brindle_object_t {
    brindle_value_t *value; // stack slot while open, &closed once closed
    brindle_value_t closed;
    brindle_upvalue_t *next; // next open upvalue, descending slot order
};

struct brindle_instance_t : brindle_object_t {
    brindle_class_t *instance_class;
    void *xdata;            // native object behind the instance, or none
    brindle_value_t *ivars; // instance_class->nivars values
    uint32_t nivars;        // length of ivars (the class may grow later)
};

struct brindle_list_t : brindle_object_t {
    brindle_value_r array;
};

struct brindle_map_t : brindle_object_t {
    brindle_hash_t *hash;
};

struct brindle_range_t : brindle_object_t {
    int64_t from; // inclusive
    int64_t to;   // inclusive
};

struct brindle_module_t : brindle_object_t {
    char *identifier;
    brindle_hash_t *htable;
};

struct brindle_callframe_t {
    uint32_t *ip;         // next instruction word
    uint32_t dest;        // caller's register for the return value
    uint16_t nargs;       // arguments passed, receiver included
    bool outloop;         // started from outside the interpreter; returning leaves it
    bool convert;         // operator call whose result the caller's instruction converts
    brindle_list_t *args; // arguments without the receiver, only for useargs functions
    brindle_closure_t *closure;
    brindle_value_t *stackstart; // register 0 (the receiver)
};

struct brindle_fiber_t : brindle_object_t {
    brindle_value_t *stack;    // owned, stackalloc values
    brindle_value_t *stacktop; // first slot not in use; the collector scans below it
    uint32_t stackalloc;
    brindle_callframe_t *frames; // owned, framesalloc entries
    uint32_t nframes;            // top frame is frames[nframes - 1]
    uint32_t framesalloc;
    brindle_upvalue_t *upvalues; // open upvalues, descending slot order
    char *error;                 // owned last error, or none
    brindle_fiber_t *caller;     // fiber that resumed this one
    brindle_value_t result;
    uint32_t status;    // 0 new, 3 resumed by call, 4 resumed by try
    uint64_t lasttime;  // clock at the last yield
    double timewait;    // seconds a resume must wait after the last yield
    double elapsedtime; // seconds between the last yield and the last resume attempt
};

// Value makers and tests.
inline brindle_value_t brindle_value_from_int(int64_t n) {
    brindle_value_t v;
    v.isa = brindle_class_int;
    v.n = n;
    return v;
}
inline brindle_value_t brindle_value_from_float(double f) {
    brindle_value_t v;
    v.isa = brindle_class_float;
    v.f = f;
    return v;
}
inline brindle_value_t brindle_value_from_bool(bool b) {
    brindle_value_t v;
    v.isa = brindle_class_bool;
    v.n = b ? 1 : 0;
    return v;
}
inline brindle_value_t brindle_value_from_null() {
    brindle_value_t v;
    v.isa = brindle_class_null;
    v.n = 0;
    return v;
}
inline brindle_value_t brindle_value_from_undefined() {
    brindle_value_t v;
    v.isa = brindle_class_null;
    v.n = 1;
    return v;
}
// The failure value: no class.
inline brindle_value_t brindle_value_from_error() {
    brindle_value_t v;
    v.isa = nullptr;
    v.n = 0;
    return v;
}
inline brindle_value_t brindle_value_from_object(void *obj) {
    brindle_value_t v;
    v.isa = obj ? static_cast<brindle_object_t *>(obj)->isa : brindle_class_null;
    v.p = static_cast<brindle_object_t *>(obj);
    return v;
}

inline bool brindle_value_isint(brindle_value_t v) {
    return v.isa == brindle_class_int;
}
inline bool brindle_value_isfloat(brindle_value_t v) {
    return v.isa == brindle_class_float;
}
inline bool brindle_value_isnumber(brindle_value_t v) {
    return v.isa == brindle_class_int || v.isa == brindle_class_float;
}
inline bool brindle_value_isbool(brindle_value_t v) {
    return v.isa == brindle_class_bool;
}
inline bool brindle_value_isnull(brindle_value_t v) {
    return v.isa == brindle_class_null && v.n == 0;
}
inline bool brindle_value_isundefined(brindle_value_t v) {
    return v.isa == brindle_class_null && v.n == 1;
}
inline bool brindle_value_isnull_any(brindle_value_t v) {
    return v.isa == brindle_class_null;
}
inline bool brindle_value_iserror(brindle_value_t v) {
    return v.isa == nullptr;
}
inline bool brindle_value_isobject(brindle_value_t v) {
    return v.isa && v.isa != brindle_class_int && v.isa != brindle_class_float &&
           v.isa != brindle_class_bool && v.isa != brindle_class_null && v.p;
}
inline bool brindle_value_isstring(brindle_value_t v) {
    return v.isa == brindle_class_string && v.p;
}
inline bool brindle_value_isclass(brindle_value_t v) {
    return v.isa == brindle_class_class && v.p;
}
inline bool brindle_value_isfunction(brindle_value_t v) {
    return v.isa == brindle_class_function && v.p;
}
inline bool brindle_value_isclosure(brindle_value_t v) {
    return v.isa == brindle_class_closure && v.p;
}
inline bool brindle_value_isfiber(brindle_value_t v) {
    return v.isa == brindle_class_fiber && v.p;
}
inline bool brindle_value_isinstance(brindle_value_t v) {
    return v.isa == brindle_class_instance && v.p;
}
inline bool brindle_value_islist(brindle_value_t v) {
    return v.isa == brindle_class_list && v.p;
}
inline bool brindle_value_ismap(brindle_value_t v) {
    return v.isa == brindle_class_map && v.p;
}
inline bool brindle_value_isrange(brindle_value_t v) {
    return v.isa == brindle_class_range && v.p;
}
inline bool brindle_value_isupvalue(brindle_value_t v) {
    return v.isa == brindle_class_upvalue && v.p;
}

#define BRINDLE_AS_STRING(v)   (static_cast<brindle_string_t *>((v).p))
#define BRINDLE_AS_CLASS(v)    (static_cast<brindle_class_t *>((v).p))
#define BRINDLE_AS_FUNCTION(v) (static_cast<brindle_function_t *>((v).p))
#define BRINDLE_AS_CLOSURE(v)  (static_cast<brindle_closure_t *>((v).p))
#define BRINDLE_AS_FIBER(v)    (static_cast<brindle_fiber_t *>((v).p))
#define BRINDLE_AS_INSTANCE(v) (static_cast<brindle_instance_t *>((v).p))
#define BRINDLE_AS_LIST(v)     (static_cast<brindle_list_t *>((v).p))
#define BRINDLE_AS_MAP(v)      (static_cast<brindle_map_t *>((v).p))
#define BRINDLE_AS_RANGE(v)    (static_cast<brindle_range_t *>((v).p))
#define BRINDLE_AS_UPVALUE(v)  (static_cast<brindle_upvalue_t *>((v).p))

// Strings.
brindle_value_t brindle_string_to_value(brindle_vm *vm, const char *text, uint32_t length);
// Takes ownership of buffer (allocated with malloc); alloc 0 means length + 1.
brindle_string_t *brindle_string_new(brindle_vm *vm, char *buffer, uint32_t length, uint32_t alloc);
// A String of length bytes still to be written (s[length] is the NUL), not
// yet hashed nor handed to a machine; brindle_string_seal does both. alloc is
// the figure the collector counts (at least length + 1). None when memory
// runs out.
brindle_string_t *brindle_string_make(uint32_t length, uint32_t alloc);
void brindle_string_seal(brindle_vm *vm, brindle_string_t *s);
// True when the String's bytes follow its record in one block (nothing to free apart).
inline bool brindle_string_inline(const brindle_string_t *s) {
    return s->s == reinterpret_cast<const char *>(s + 1);
}
// Frees a String that brindle_string_make answered and that was never sealed.
void brindle_string_discard(brindle_string_t *s);
// The record block of any object (what brindle_object_free releases last).
void brindle_object_record_free(brindle_object_t *obj);
void brindle_string_set(brindle_string_t *s, char *buffer, uint32_t length); // replaces the bytes, rehashes

// Classes.
brindle_class_t *brindle_class_new_single(brindle_vm *vm, const char *identifier, uint32_t nivars);
brindle_class_t *brindle_class_new_pair(brindle_vm *vm, const char *identifier, brindle_class_t *superclass,
                                        uint32_t nivars, uint32_t nsvars);
void brindle_class_bind(brindle_class_t *c, const char *key, brindle_value_t value);
bool brindle_class_grow(brindle_class_t *c, uint32_t n);
bool brindle_class_setsuper(brindle_class_t *c, brindle_class_t *super);
// The meta class of c, or c itself when it is a meta class or has none.
inline brindle_class_t *brindle_class_get_meta(brindle_class_t *c) {
    if (!c) return nullptr;
    if (c->metaclass == brindle_class_object || !c->metaclass) return c;
    return c->metaclass;
}
bool brindle_class_is_meta(brindle_class_t *c);
bool brindle_class_is_anon(brindle_class_t *c);
void brindle_class_setxdata(brindle_class_t *c, void *xdata);
brindle_value_t *brindle_class_lookup(brindle_class_t *c, brindle_value_t key);
brindle_value_t *brindle_class_lookup_cstring(brindle_class_t *c, const char *key);
brindle_closure_t *brindle_class_lookup_closure(brindle_class_t *c, brindle_value_t key);
brindle_class_t *brindle_class_lookup_super(brindle_class_t *c, const char *name);
brindle_closure_t *brindle_class_lookup_constructor(brindle_class_t *c, uint32_t nargs);
brindle_closure_t *brindle_instance_lookup_closure(brindle_instance_t *instance, const char *name);
void brindle_class_free(brindle_vm *vm, brindle_class_t *c);

// Functions. code (malloc'ed, adopted) may be moved to make room for the RET0 word.
brindle_function_t *brindle_function_new(brindle_vm *vm, const char *identifier, uint16_t nparams,
                                         uint16_t nlocals, uint16_t ntemps, uint32_t *code, uint32_t ninsts);
brindle_function_t *brindle_function_new_internal(brindle_vm *vm, const char *identifier,
                                                  brindle_c_internal native, uint16_t nparams);
brindle_function_t *brindle_function_new_bridged(brindle_vm *vm, const char *identifier, void *xdata);
brindle_function_t *brindle_function_new_special(brindle_vm *vm, const char *identifier, uint16_t index,
                                                 brindle_closure_t *getter, brindle_closure_t *setter);
// value's object, if any, must not belong to a machine yet: it is freed when
// an equal constant exists, else handed to vm with the pool.
uint16_t brindle_function_cpool_add(brindle_vm *vm, brindle_function_t *f, brindle_value_t value);
brindle_value_t brindle_function_cpool_get(brindle_function_t *f, uint16_t i);
void *brindle_function_pnames(brindle_function_t *f); // always none

// Closures and upvalues. Native holders retain and release closures; one still
// retained when its machine is cleaned up or freed is left to them, and its
// last release frees it (vm may be gone by then and is not used).
brindle_closure_t *brindle_closure_new(brindle_vm *vm, brindle_function_t *f);
void brindle_closure_retain(brindle_vm *vm, brindle_closure_t *closure);
void brindle_closure_release(brindle_vm *vm, brindle_closure_t *closure);
brindle_upvalue_t *brindle_upvalue_new(brindle_vm *vm, brindle_value_t *slot);

// Fibers.
brindle_fiber_t *brindle_fiber_new(brindle_vm *vm, brindle_closure_t *closure, uint32_t nstack,
                                   uint32_t nframes);
void brindle_fiber_reassign(brindle_fiber_t *fiber, brindle_closure_t *closure, uint16_t nargs);
void brindle_fiber_reset(brindle_fiber_t *fiber);
void brindle_fiber_seterror(brindle_fiber_t *fiber, const char *text);
// Closes every open upvalue at or above slot (none: all of them).
void brindle_fiber_close_upvalues(brindle_fiber_t *fiber, brindle_value_t *slot);

// Instances.
brindle_instance_t *brindle_instance_new(brindle_vm *vm, brindle_class_t *c);
brindle_instance_t *brindle_instance_clone(brindle_vm *vm, brindle_instance_t *instance);
void brindle_instance_setxdata(brindle_instance_t *instance, void *xdata);
void brindle_instance_setivar(brindle_instance_t *instance, uint32_t i, brindle_value_t value);
bool brindle_instance_isstruct(brindle_instance_t *instance);

// Lists, maps, ranges.
brindle_list_t *brindle_list_new(brindle_vm *vm, uint32_t n);
brindle_list_t *brindle_list_from_array(brindle_vm *vm, uint32_t n, const brindle_value_t *values);
void brindle_list_append_list(brindle_list_t *list, brindle_list_t *other);
brindle_map_t *brindle_map_new(brindle_vm *vm, uint32_t n);
void brindle_map_append_map(brindle_map_t *map, brindle_map_t *other);
bool brindle_map_insert(brindle_map_t *map, brindle_value_t key, brindle_value_t value);
brindle_range_t *brindle_range_new(brindle_vm *vm, int64_t from, int64_t to, bool inclusive);

// Value services.
// The class member lookup starts from: an instance's class, a class value's
// meta class, else the value's core class.
inline brindle_class_t *brindle_value_getclass(brindle_value_t v) {
    if (brindle_value_isinstance(v)) return BRINDLE_AS_INSTANCE(v)->instance_class;
    if (brindle_value_isclass(v)) return brindle_class_get_meta(BRINDLE_AS_CLASS(v));
    return v.isa;
}
brindle_class_t *brindle_value_getsuper(brindle_value_t v);
void *brindle_value_xdata(brindle_value_t v);
bool brindle_value_equals(brindle_value_t a, brindle_value_t b);
bool brindle_value_vm_equals(brindle_vm *vm, brindle_value_t a, brindle_value_t b);
uint32_t brindle_value_hash(brindle_value_t v);
// Diagnostic text into buffer (size bytes); without a buffer, printed as a line on stdout.
void brindle_value_dump(brindle_value_t v, char *buffer, uint32_t size);
void brindle_value_free(brindle_vm *vm, brindle_value_t v);
