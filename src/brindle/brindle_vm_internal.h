// Call machinery shared by the interpreter loop and the machine's entry
// points (runclosure). Not part of the public interface.
#pragma once

#include "brindle_gc.h"
#include "brindle_hash.h"
#include "brindle_vm.h"

// Registers a frame of f occupies for nargs arguments.
inline uint32_t brindle_frame_size(const brindle_function_t *f, uint32_t nargs) {
    uint32_t np = f->nparams > nargs ? f->nparams : nargs;
    return np + f->nlocals + f->ntemps;
}

// Makes room for nregs registers from window (an index into the stack) and
// raises stacktop over them. The stack may move: frames, open upvalues and
// stacktop follow; callers reload their register base. False when the
// stack cannot grow (the error is reported).
bool brindle_fiber_ensure(brindle_vm *vm, brindle_fiber_t *fiber, size_t window, uint32_t nregs);

// Pushes a frame; false (error reported) when the frame array cannot grow.
brindle_callframe_t *brindle_fiber_pushframe(brindle_vm *vm, brindle_fiber_t *fiber,
                                             brindle_closure_t *closure, brindle_value_t *stackstart,
                                             uint32_t dest, uint16_t nargs);

// brindle_class_lookup through the machine's member cache: a String key
// found before from the same class answers the same table slot.
inline brindle_value_t *brindle_vm_lookup_member(brindle_vm *vm, brindle_class_t *c, brindle_value_t key) {
    if (key.isa != brindle_class_string || !key.p || !c) return brindle_class_lookup(c, key);
    uint64_t epoch = brindle_member_epoch.load(std::memory_order_relaxed);
    if (__builtin_expect(vm->mcache_epoch != epoch, 0)) {
        memset(vm->mcache, 0, sizeof(vm->mcache));
        vm->mcache_epoch = epoch;
    }
    uintptr_t h = (uintptr_t(c) >> 4) ^ (uintptr_t(key.p) >> 4) ^ (uintptr_t(key.p) >> 12);
    brindle_member_cache_t &e = vm->mcache[h & (BRINDLE_MEMBER_CACHE_SIZE - 1)];
    uint64_t stamp = brindle_key_stamp(BRINDLE_AS_STRING(key));
    if (e.c == c && e.key == key.p && e.stamp == stamp) return e.slot;
    brindle_value_t *slot = brindle_class_lookup(c, key);
    if (slot) e = {c, key.p, stamp, slot};
    return slot;
}
inline brindle_closure_t *brindle_vm_lookup_closure(brindle_vm *vm, brindle_class_t *c, brindle_value_t key) {
    brindle_value_t *v = brindle_vm_lookup_member(vm, c, key);
    return v && brindle_value_isclosure(*v) ? BRINDLE_AS_CLOSURE(*v) : nullptr;
}

// Keyed access of Lists and Maps that still reaches the core natives: the
// member slot their class answers (looked up again whenever member tables
// change) still holds the closure bound at creation.
inline constexpr uint32_t BRINDLE_CORE_LIST_LOADAT = 0, BRINDLE_CORE_LIST_STOREAT = 1,
                          BRINDLE_CORE_MAP_LOADAT = 2, BRINDLE_CORE_MAP_STOREAT = 3;
void brindle_vm_core_access_refresh(brindle_vm *vm, uint64_t epoch);
// What the interpreter does when it sees the interrupt word set: true to go
// on, false when the run ends (the error reported, the machine aborted).
bool brindle_vm_take_interrupt(brindle_vm *vm);
// Always in line: a call of its own costs as much as the access it guards.
inline __attribute__((always_inline)) bool brindle_vm_core_native(brindle_vm *vm, uint32_t which) {
    uint64_t epoch = brindle_member_epoch.load(std::memory_order_relaxed);
    if (__builtin_expect(vm->core_epoch != epoch, 0)) brindle_vm_core_access_refresh(vm, epoch);
    const brindle_value_t *v = vm->core_slot[which];
    return v && v->p == vm->core_native[which] && v->p && v->isa == brindle_class_closure;
}

// A Map insert that counts the buckets its table gains, by the table's own
// memory figure, so that Maps growing between collections are accounted.
inline bool brindle_vm_map_insert(brindle_vm *vm, brindle_map_t *map, brindle_value_t key,
                                  brindle_value_t value) {
    uint32_t before = map->hash ? map->hash->size : 0;
    bool added = brindle_hash_insert(map->hash, key, value);
    if (added && map->hash->size != before) {
        vm->memallocated += int64_t(map->hash->size - before) * BRINDLE_HASH_BUCKET_COST;
        brindle_vm_memcheck(vm);
    }
    return added;
}

// The collector pause around native and bridged calls: what
// brindle_gc_setenabled(vm, false) and (vm, true) do, without the calls.
// Always in line: the interpreter calls them around every native, and GCC
// otherwise keeps one out-of-line copy for the whole loop.
inline __attribute__((always_inline)) void brindle_gc_native_enter(brindle_vm *vm) {
    vm->gcenabled--;
}
inline __attribute__((always_inline)) void brindle_gc_native_leave(brindle_vm *vm) {
    if (++vm->gcenabled >= 1 && !vm->delegate->disable_gccheck_1 &&
        (vm->memallocated >= vm->gcthreshold || vm->gcstress))
        brindle_gc_collect(vm);
}

// Calls the native of f. A core native casts its receiver to the kind of the
// class it is bound on (f->receiver): a receiver of another kind (the member
// closure called on another value, an instance of a script subclass, a bound
// context) is refused here, once for all of them, with a runtime error.
bool brindle_native_refuse(brindle_vm *vm, const brindle_function_t *f, uint32_t rindex);
inline __attribute__((always_inline)) bool brindle_native_call(brindle_vm *vm, const brindle_function_t *f,
                                                               brindle_value_t *args, uint16_t nargs,
                                                               uint32_t rindex) {
    if (__builtin_expect(f->receiver && args[0].isa != f->receiver, 0))
        return brindle_native_refuse(vm, f, rindex);
    return f->internal(vm, args, nargs, rindex);
}

// Every native or bridged call starts without an error: a text left by an
// earlier call that recovered is never taken for this call's failure.
inline void brindle_fiber_clear_error(brindle_fiber_t *fiber) {
    if (__builtin_expect(fiber->error != nullptr, 0)) {
        free(fiber->error);
        fiber->error = nullptr;
    }
}

// Collector pause that never collects when lifted: for stretches inside the
// machine that must not trigger a collection at their end either.
inline void brindle_gc_pause(brindle_vm *vm) {
    vm->gcenabled--;
}
inline void brindle_gc_resume(brindle_vm *vm) {
    vm->gcenabled++;
}
