// The Brindle machine: globals, current fiber, collector state, limits and
// the delegate record through which it talks to the host and the bridge.
//
// The host fills the first slots of the delegate, the bridge the others; an
// empty slot is skipped unless it is mandatory (the bridge slots that the
// interpreter cannot do without). The record has exactly 24 pointer-sized
// slots; the two flags share slot 1.
#pragma once

#include "brindle_hash.h"
#include "brindle_value.h"

#include <atomic>
#include <cstdarg>

enum : uint32_t {
    BRINDLE_INTERRUPT_STOP = 1u, // end the run with a runtime error
    BRINDLE_INTERRUPT_POLL = 2u, // ask the poll hook, on the machine's thread
    BRINDLE_INTERRUPT_MEMORY =
        4u, // the accounting passed "maxMemory": collect, then end the run if still past
};

enum brindle_error_type_t : uint32_t {
    BRINDLE_ERROR_NONE = 0,
    BRINDLE_ERROR_SYNTAX = 1,
    BRINDLE_ERROR_SEMANTIC = 2,
    BRINDLE_ERROR_RUNTIME = 3,
    BRINDLE_ERROR_IO = 4,
    BRINDLE_WARNING = 5,
};

struct brindle_error_desc_t {
    uint32_t lineno;
    uint32_t colno;
    uint32_t fileid;
    uint32_t offset;
};

typedef void (*brindle_log_callback)(brindle_vm *vm, const char *message, void *xdata);
typedef void (*brindle_log_clear)(brindle_vm *vm, void *xdata);
typedef void (*brindle_error_callback)(brindle_vm *vm, brindle_error_type_t type, const char *message,
                                       brindle_error_desc_t position, void *xdata);

typedef bool (*brindle_bridge_initinstance)(brindle_vm *vm, void *xdata, brindle_value_t self,
                                            brindle_instance_t *instance, brindle_value_t *args,
                                            int16_t nargs);
typedef bool (*brindle_bridge_setvalue)(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key,
                                        brindle_value_t value);
typedef bool (*brindle_bridge_getvalue)(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key,
                                        uint32_t vindex);
typedef bool (*brindle_bridge_setundef)(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key,
                                        brindle_value_t value);
typedef bool (*brindle_bridge_getundef)(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key,
                                        uint32_t vindex);
typedef bool (*brindle_bridge_execute)(brindle_vm *vm, void *xdata, brindle_value_t self,
                                       brindle_value_t *args, int16_t nargs, uint32_t vindex);
typedef void (*brindle_bridge_blacken)(brindle_vm *vm, void *xdata);
typedef const char *(*brindle_bridge_string)(brindle_vm *vm, void *xdata, uint32_t *len);
typedef bool (*brindle_bridge_equals)(brindle_vm *vm, void *obj1, void *obj2);
typedef void *(*brindle_bridge_clone)(brindle_vm *vm, void *xdata);
typedef uint32_t (*brindle_bridge_size)(brindle_vm *vm, brindle_object_t *obj);
// is_collecting tells, for a class, whether the collector is freeing it.
typedef void (*brindle_bridge_free)(brindle_vm *vm, brindle_object_t *obj, bool is_collecting);

struct brindle_delegate_t {
    void *xdata;                           // 0: passed back to error_callback
    bool report_null_errors;               // 1: reading a member of null is an error
    bool disable_gccheck_1;                // 1: re-enabling the collector never collects
    brindle_log_callback log_callback;     // 2
    brindle_log_clear log_clear;           // 3
    brindle_error_callback error_callback; // 4
    void *unittest_callback;               // 5-11: compiler side, never called
    void *parser_callback;
    void *type_callback;
    void *precode_callback;
    void *loadfile_callback;
    void *filename_callback;
    void *optional_classes;
    brindle_bridge_initinstance bridge_initinstance; // 12
    brindle_bridge_setvalue bridge_setvalue;         // 13
    brindle_bridge_getvalue bridge_getvalue;         // 14
    brindle_bridge_setundef bridge_setundef;         // 15
    brindle_bridge_getundef bridge_getundef;         // 16
    brindle_bridge_execute bridge_execute;           // 17
    brindle_bridge_blacken bridge_blacken;           // 18
    brindle_bridge_string bridge_string;             // 19
    brindle_bridge_equals bridge_equals;             // 20
    brindle_bridge_clone bridge_clone;               // 21
    brindle_bridge_size bridge_size;                 // 22: never filled by the bridge
    brindle_bridge_free bridge_free;                 // 23
};
static_assert(sizeof(brindle_delegate_t) == 24 * sizeof(void *), "delegate record has 24 slots");

// A String key's hash and length in one word. Cache entries match a key by
// identity and by this stamp, so a String freed and another made at its
// address with other bytes is not taken for it.
inline uint64_t brindle_key_stamp(const brindle_string_t *s) {
    return (uint64_t(s->len) << 32) | s->hash;
}

// One entry of the machine's member lookup cache: what looking key up from
// class c found (a member table slot, stable until brindle_member_epoch moves).
struct brindle_member_cache_t {
    brindle_class_t *c;
    brindle_object_t *key; // the String looked up, by identity
    uint64_t stamp;        // its brindle_key_stamp
    brindle_value_t *slot;
};
inline constexpr uint32_t BRINDLE_MEMBER_CACHE_SIZE = 256;

// One entry of the machine's LOAD cache: what the LOAD at ip found for a
// String key and a receiver of owner (an instance's class, or a class value
// with bit 0 set): the member's slot, reached through the default "load" at
// loadslot. Both slots are stable while epoch equals brindle_member_epoch;
// their values are checked again at every use.
struct brindle_load_cache_t {
    const uint32_t *ip;
    uintptr_t owner;
    brindle_object_t *key;
    uint64_t stamp; // brindle_key_stamp of key
    brindle_value_t *slot;
    brindle_value_t *loadslot;
    uint64_t epoch;
};
inline constexpr uint32_t BRINDLE_LOAD_CACHE_SIZE = 256;

// One entry of the machine's LOADG cache: the globals slot the LOADG at ip
// found for its name key. The slot holds while the globals table has had no
// removal since (removals) and no String was freed (epoch, which also moves
// then, so key's address still names the same text).
struct brindle_global_cache_t {
    const uint32_t *ip;
    brindle_object_t *key;
    brindle_value_t *slot;
    uint64_t removals;
    uint64_t epoch;
};
inline constexpr uint32_t BRINDLE_GLOBAL_CACHE_SIZE = 128;

typedef void (*brindle_vm_transfer_cb)(brindle_vm *vm, brindle_object_t *obj);
typedef void (*brindle_vm_cleanup_cb)(brindle_vm *vm);
typedef bool (*brindle_vm_filter_cb)(brindle_object_t *obj);

// The register that sends a native's result to the current fiber's result.
inline constexpr uint32_t BRINDLE_FIBER_REGISTER = 0xFFFFFFFE;

// Special keys: operator and access method names looked up in classes.
enum brindle_key_index : uint32_t {
    BRINDLE_NOTFOUND_INDEX = 0,
    BRINDLE_ADD_INDEX,
    BRINDLE_SUB_INDEX,
    BRINDLE_DIV_INDEX,
    BRINDLE_MUL_INDEX,
    BRINDLE_REM_INDEX,
    BRINDLE_AND_INDEX,
    BRINDLE_OR_INDEX,
    BRINDLE_CMP_INDEX,
    BRINDLE_EQQ_INDEX,
    BRINDLE_IS_INDEX,
    BRINDLE_MATCH_INDEX,
    BRINDLE_NEG_INDEX,
    BRINDLE_NOT_INDEX,
    BRINDLE_LSHIFT_INDEX,
    BRINDLE_RSHIFT_INDEX,
    BRINDLE_BAND_INDEX,
    BRINDLE_BOR_INDEX,
    BRINDLE_BXOR_INDEX,
    BRINDLE_BNOT_INDEX,
    BRINDLE_LOAD_INDEX,
    BRINDLE_LOADS_INDEX,
    BRINDLE_LOADAT_INDEX,
    BRINDLE_STORE_INDEX,
    BRINDLE_STOREAT_INDEX,
    BRINDLE_INT_INDEX,
    BRINDLE_FLOAT_INDEX,
    BRINDLE_BOOL_INDEX,
    BRINDLE_STRING_INDEX,
    BRINDLE_EXEC_INDEX,
    BRINDLE_KEY_COUNT,
};

struct brindle_vm {
    brindle_hash_t *context;      // globals, String name -> value
    brindle_delegate_t *delegate; // never none
    brindle_fiber_t *fiber;       // current fiber
    void *data;                   // host's opaque pointer
    double time;                  // milliseconds of the last runmain
    bool aborted;                 // set by the first runtime error
    uint32_t maxccalls;           // nested runs of bytecode from native code
    uint32_t nccalls;
    uint64_t maxrecursion; // consecutive direct self-calls, 0 = unlimited
    int64_t recursion;
    uint32_t nanon; // anonymous class counter
    char temp[64];  // last anonymous name

    brindle_vm_transfer_cb transfer;
    brindle_vm_cleanup_cb cleanup;
    brindle_vm_filter_cb filter;

    int32_t gcenabled; // collector may run only while >= 1
    int64_t memallocated;
    uint64_t maxblock;
    brindle_object_t *gchead;
    int64_t gcminthreshold;
    int64_t gcthreshold;
    int64_t gcthreshold_base;
    double gcratio;
    int64_t gccount;
    brindle_object_r graylist;
    brindle_object_r gctemp;  // temporary roots; released entries stay, empty
    brindle_object_r gcextra; // reached objects outside the list, unmarked after a collection

    uint32_t execdepth; // interpreter runs currently on the C stack
    // What another thread (or a signal handler) asks of the running code
    // (BRINDLE_INTERRUPT_*), looked at on backward jumps and calls; and the
    // count of outermost runs begun and ended (odd while code runs), which a
    // watchdog reads to tell one long run from many short ones.
    std::atomic<uint32_t> interrupt;
    std::atomic<uint64_t> runserial;
    bool interrupted;     // the error that aborted the machine was BRINDLE_INTERRUPT_STOP
    int64_t maxmemory;    // bytes the collector's accounting may reach; 0: no limit
    brindle_vm *nextlive; // the list of live machines (brindle_vm_watch)
    bool gcstress;        // test mode: collect at every allocation
    bool collecting;      // a collection is running (no nested collections)

    brindle_delegate_t own_delegate; // all slots empty; used when created without a delegate

    // Member lookups by (class, String key), direct-mapped; valid while
    // mcache_epoch equals brindle_member_epoch.
    uint64_t mcache_epoch;
    // Keyed access of the core (BRINDLE_CORE_*: List "loadat", "storeat", Map
    // "loadat", "storeat") as bound at creation, and the member slots their
    // classes answer, as of brindle_member_epoch core_epoch; while a slot still
    // holds its closure the interpreter does the access inline.
    brindle_closure_t *core_native[4];
    brindle_value_t *core_slot[4];
    uint64_t core_epoch;
    brindle_member_cache_t mcache[BRINDLE_MEMBER_CACHE_SIZE];
    brindle_load_cache_t lcache[BRINDLE_LOAD_CACHE_SIZE];     // by instruction address
    brindle_global_cache_t gcache[BRINDLE_GLOBAL_CACHE_SIZE]; // by instruction address
};

// Past the memory limit: the run is ended at the next safe point (after a
// collection there, which may bring the figure back under the limit).
inline void brindle_vm_memcheck(brindle_vm *vm) {
    if (__builtin_expect(vm->maxmemory > 0 && vm->memallocated >= vm->maxmemory, 0))
        vm->interrupt.fetch_or(BRINDLE_INTERRUPT_MEMORY, std::memory_order_relaxed);
}

// Creation and teardown.
brindle_vm *brindle_vm_new(brindle_delegate_t *delegate);
void brindle_vm_free(brindle_vm *vm);
void brindle_vm_cleanup(brindle_vm *vm);
void brindle_vm_setfilter(brindle_vm *vm, brindle_vm_filter_cb filter);
void brindle_vm_reset(brindle_vm *vm);
void brindle_vm_setaborted(brindle_vm *vm);
bool brindle_vm_isaborted(brindle_vm *vm);
bool brindle_vm_ismini(brindle_vm *vm);

// Settings by key ("gcEnabled", "gcMinThreshold", "gcThreshold", "gcRatio",
// "maxCCalls", "maxBlock", "maxRecursionDepth", "maxMemory").
brindle_value_t brindle_vm_get(brindle_vm *vm, const char *key);
bool brindle_vm_set(brindle_vm *vm, const char *key, brindle_value_t value);

// Interrupts. A run that must end (the app closes, the process is told to
// stop) may be in a loop that never returns to the host; the interpreter
// looks at the machine's interrupt word on every backward jump and call, so
// setting it from any thread stops the run within a loop iteration.
// Thread-safe and async-signal-safe.
void brindle_vm_interrupt(brindle_vm *vm, uint32_t what);
// True once BRINDLE_INTERRUPT_STOP ended a run (with its runtime error).
bool brindle_vm_wasinterrupted(brindle_vm *vm);
// Asked on the machine's own thread when BRINDLE_INTERRUPT_POLL is seen;
// answers true to stop the run. It must not run code on the machine.
// Process-wide; none by default.
typedef bool (*brindle_vm_poll_cb)(brindle_vm *vm);
void brindle_vm_setpollhook(brindle_vm_poll_cb hook);
// Visits every live machine, from any thread, under a lock that
// brindle_vm_new and brindle_vm_free take too: `visit` may read `runserial`
// and call brindle_vm_interrupt, and must not block.
void brindle_vm_watch(void (*visit)(brindle_vm *vm, void *data), void *data);
// The default "maxMemory": a quarter of the physical memory.
int64_t brindle_vm_default_maxmemory();

// Globals.
brindle_value_t brindle_vm_lookup(brindle_vm *vm, brindle_value_t key);
brindle_value_t brindle_vm_getvalue(brindle_vm *vm, const char *name, uint32_t length);
void brindle_vm_setvalue(brindle_vm *vm, const char *name, brindle_value_t value);

// Registers and results.
brindle_value_t brindle_vm_result(brindle_vm *vm);
// Every native answers through this; inline so that answering costs no call.
inline void brindle_vm_setslot(brindle_vm *vm, brindle_value_t value, uint32_t rindex) {
    if (!vm || vm->aborted || !vm->fiber) return;
    brindle_fiber_t *fiber = vm->fiber;
    if (rindex == BRINDLE_FIBER_REGISTER || fiber->nframes == 0) {
        fiber->result = value;
        return;
    }
    brindle_value_t *slot = fiber->frames[fiber->nframes - 1].stackstart + rindex;
    if (slot < fiber->stack + fiber->stackalloc) *slot = value;
}
brindle_value_t brindle_vm_getslot(brindle_vm *vm, uint32_t index);
brindle_closure_t *brindle_vm_getclosure(brindle_vm *vm);

brindle_delegate_t *brindle_vm_delegate(brindle_vm *vm);
brindle_fiber_t *brindle_vm_fiber(brindle_vm *vm);
void brindle_vm_setfiber(brindle_vm *vm, brindle_fiber_t *fiber);
void brindle_vm_setdata(brindle_vm *vm, void *data);
void *brindle_vm_getdata(brindle_vm *vm);
uint64_t brindle_vm_maxmemblock(brindle_vm *vm);
void brindle_gc_memupdate(brindle_vm *vm, int64_t bytes);
const char *brindle_vm_anonymous(brindle_vm *vm);

// Errors.
void brindle_vm_seterror(brindle_vm *vm, const char *format, ...) __attribute__((format(printf, 2, 3)));
void brindle_vm_seterror_string(brindle_vm *vm, const char *text);
void brindle_vm_report_error(brindle_vm *vm, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Running code.
bool brindle_vm_runclosure(brindle_vm *vm, brindle_closure_t *closure, brindle_value_t self,
                           brindle_value_t *args, uint16_t nargs);
bool brindle_vm_run_moduleinit(brindle_vm *vm, brindle_closure_t *closure);
bool brindle_vm_runmain(brindle_vm *vm, brindle_closure_t *moduleinit);
// The interpreter: runs the current fiber's top frame (brindle_interp.cpp).
bool brindle_vm_exec(brindle_vm *vm);

// Special keys, shared by all machines.
brindle_value_t brindle_vm_keyindex(uint32_t i);
brindle_closure_t *brindle_class_lookup_special(brindle_vm *vm, brindle_class_t *c, uint32_t i);

// Object handover to the machine's collector (every constructor with a machine calls it).
void brindle_vm_transfer(brindle_vm *vm, brindle_object_t *obj);

// Native helpers: answer a value, or fail with an error message.
inline bool brindle_native_return(brindle_vm *vm, brindle_value_t v, uint32_t rindex) {
    brindle_vm_setslot(vm, v, rindex);
    return true;
}
bool brindle_native_error(brindle_vm *vm, uint32_t rindex, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Run-this-closure answer: the interpreter calls closure with the same arguments.
inline bool brindle_native_run_closure(brindle_vm *vm, brindle_closure_t *closure, uint32_t rindex) {
    brindle_vm_setslot(vm, brindle_value_from_object(closure), rindex);
    return false;
}
