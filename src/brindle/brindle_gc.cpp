/*
 * Mark-and-sweep collector for the machine's objects, with the size figures that drive it and the
 * routine that frees one record. Objects are linked onto vm->gchead and their size added to
 * vm->memallocated; reaching vm->gcthreshold starts a collection. That marks from the temporary
 * roots, the fiber and vm->context through a stack of gray objects, frees the unmarked part of the
 * list and derives the next threshold from the size counted while marking. Marks must be false
 * between collections, since a dark object is taken as already handled. Cleanup ignores marks and
 * lets vm->filter choose what goes.
 */
#include "brindle_gc.h"

#include "brindle_core.h"
#include "brindle_fuse.h"
#include "brindle_hash.h"
#include "brindle_memory.h"

#include <cstdio>
#include <cstring>

// Sizes recurse into contents; deeper levels count 0 so nested containers
// cost linear time and C stack, not quadratic.
static constexpr uint32_t SIZE_DEPTH = 8;

static inline bool flat_size(brindle_vm *vm, brindle_object_t *obj, uint64_t *size);

// Hands obj to the collector. The collection comes before the linking, so it cannot sweep obj
// itself; but obj is not a root either, so collected objects that only obj refers to must be kept
// alive some other way during this call.
void brindle_gc_transfer(brindle_vm *vm, brindle_object_t *obj) {
    if (!vm || !obj) return;
    if (vm->gcenabled >= 1 && (vm->gcstress || vm->memallocated >= vm->gcthreshold)) brindle_gc_collect(vm);
    obj->next = vm->gchead;
    obj->gcowned = true;
    vm->gchead = obj;
    vm->gccount++;
    uint64_t size;
    // The flat kinds are sized without the recursive walk. Both ways cap one object's share at
    // 0xFFFFFFFF.
    if (flat_size(vm, obj, &size))
        vm->memallocated += size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size;
    else
        vm->memallocated += brindle_object_size(vm, obj);
    brindle_vm_memcheck(vm);
}

void brindle_gc_setstress(brindle_vm *vm, bool on) {
    if (vm) vm->gcstress = on;
}

void brindle_gc_setenabled(brindle_vm *vm, bool enabled) {
    if (!vm) return;
    // A counter, not a flag, so disabling nests: from 1, two disables give -1, and only the second
    // enable brings it back to 1 and lets collections run again.
    vm->gcenabled += enabled ? 1 : -1;
    // Catches up on a threshold passed while collection was off. With disable_gccheck_1 set, that
    // waits for the next transfer.
    if (vm->gcenabled >= 1 && !vm->delegate->disable_gccheck_1 &&
        (vm->memallocated >= vm->gcthreshold || vm->gcstress))
        brindle_gc_collect(vm);
}

// Makes obj a root until a matching pop. The same object may be pushed more than once; each push
// takes an entry of its own and needs its own pop.
void brindle_gc_temp_push(brindle_vm *vm, brindle_object_t *obj) {
    if (!vm || !obj) return;
    // Reuse an emptied entry so retain/release cycles do not grow the array.
    for (uint32_t i = 0; i < vm->gctemp.count; ++i)
        if (!vm->gctemp.items[i]) {
            vm->gctemp.items[i] = obj;
            return;
        }
    brindle_array_push(vm->gctemp, obj);
}

void brindle_gc_temp_pop(brindle_vm *vm, brindle_object_t *obj) {
    if (!vm || !obj) return;
    // Clears one matching entry and leaves a null hole, which marking skips and the next push
    // fills. An object that was never pushed changes nothing.
    for (uint32_t i = 0; i < vm->gctemp.count; ++i)
        if (vm->gctemp.items[i] == obj) {
            vm->gctemp.items[i] = nullptr;
            return;
        }
}

static inline uint32_t bridge_size(brindle_vm *vm, brindle_object_t *obj, void *xdata);

// Size of the kinds whose figure needs no walk of contents; false for the others.
static inline bool flat_size(brindle_vm *vm, brindle_object_t *obj, uint64_t *size) {
    // The figures here must agree with those object_size_depth gives for the same kinds, as
    // callers use either one. *size is written only when the answer is true.
    brindle_class_t *isa = obj->isa;
    if (isa == brindle_class_instance) {
        brindle_instance_t *i = static_cast<brindle_instance_t *>(obj);
        *size = sizeof(brindle_instance_t) + uint64_t(i->nivars) * sizeof(brindle_value_t) +
                (i->xdata ? bridge_size(vm, obj, i->xdata) : 0);
        return true;
    }
    if (isa == brindle_class_string) {
        *size = sizeof(brindle_string_t) + static_cast<brindle_string_t *>(obj)->alloc;
        return true;
    }
    if (isa == brindle_class_range) {
        *size = sizeof(brindle_range_t);
        return true;
    }
    if (isa == brindle_class_upvalue) {
        *size = sizeof(brindle_upvalue_t);
        return true;
    }
    return false;
}

// Marks obj and queues it for its contents to be scanned. The mark is set before anything is
// followed, so cycles end here and an object is queued once however many references lead to it.
static inline void gray(brindle_vm *vm, brindle_object_t *obj) {
    if (!obj || obj->isdark) return;
    obj->isdark = true;
    // The sweep clears marks only on objects linked from gchead. Others are remembered here so
    // that the end of the collection can clear theirs.
    if (!obj->gcowned) brindle_array_push(vm->gcextra, obj);
    // Texts and ranges refer to nothing: counted now, never queued.
    if (obj->isa == brindle_class_string) {
        vm->memallocated += sizeof(brindle_string_t) + static_cast<brindle_string_t *>(obj)->alloc;
        return;
    }
    if (obj->isa == brindle_class_range) {
        vm->memallocated += sizeof(brindle_range_t);
        return;
    }
    brindle_array_push(vm->graylist, obj);
}

static inline void gray_value(brindle_vm *vm, brindle_value_t v) {
    if (brindle_value_isobject(v)) gray(vm, v.p);
}

void brindle_gray_object(brindle_vm *vm, brindle_object_t *obj) {
    gray(vm, obj);
}

void brindle_gray_value(brindle_vm *vm, brindle_value_t v) {
    gray_value(vm, v);
}

// Keys are marked as well as values, since a key may be a collected object that nothing else
// refers to.
static void gray_entry(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    brindle_vm *vm = static_cast<brindle_vm *>(data);
    gray_value(vm, key);
    gray_value(vm, value);
}

// Scans one marked object: adds its size to memallocated and grays what it refers to. mark_all
// calls it for every kind it does not scan in line.
void brindle_object_blacken(brindle_vm *vm, brindle_object_t *obj) {
    brindle_class_t *isa = obj->isa;
    uint64_t size;
    // An object with visited set is in the middle of a size walk; brindle_object_size then answers
    // 0 for it, so it is not counted again from inside its own walk.
    if (!obj->visited && flat_size(vm, obj, &size))
        vm->memallocated += size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size;
    else
        vm->memallocated += brindle_object_size(vm, obj);
    if (isa == brindle_class_instance) {
        brindle_instance_t *i = static_cast<brindle_instance_t *>(obj);
        gray(vm, i->instance_class);
        for (uint32_t k = 0; k < i->nivars; ++k)
            gray_value(vm, i->ivars[k]);
        if (i->xdata && vm->delegate->bridge_blacken) vm->delegate->bridge_blacken(vm, i->xdata);
    } else if (isa == brindle_class_class) {
        brindle_class_t *c = static_cast<brindle_class_t *>(obj);
        gray(vm, c->metaclass);
        gray(vm, c->superclass);
        brindle_hash_iterate(c->htable, gray_entry, vm);
        for (uint32_t i = 0; i < c->nivars; ++i)
            gray_value(vm, c->ivars[i]);
    } else if (isa == brindle_class_function) {
        brindle_function_t *f = static_cast<brindle_function_t *>(obj);
        // Bridged functions match neither branch, so only their size is counted. Either special
        // closure may be null, which gray accepts.
        if (f->tag == EXEC_TYPE_SPECIAL) {
            gray(vm, f->special[0]);
            gray(vm, f->special[1]);
        } else if (f->tag == EXEC_TYPE_NATIVE) {
            for (uint32_t i = 0; i < f->cpool.count; ++i)
                gray_value(vm, f->cpool.items[i]);
            for (uint32_t i = 0; i < f->pvalue.count; ++i)
                gray_value(vm, f->pvalue.items[i]);
            for (uint32_t i = 0; i < f->pname.count; ++i)
                gray_value(vm, f->pname.items[i]);
        }
    } else if (isa == brindle_class_closure) {
        brindle_closure_t *c = static_cast<brindle_closure_t *>(obj);
        gray(vm, c->f);
        // The upvalue array ends with a null pointer; there is no separate count to go by.
        if (c->upvalue)
            for (brindle_upvalue_t **u = c->upvalue; *u; ++u)
                gray(vm, *u);
        gray(vm, c->context);
    } else if (isa == brindle_class_list) {
        brindle_list_t *l = static_cast<brindle_list_t *>(obj);
        for (uint32_t k = 0; k < l->array.count; ++k)
            gray_value(vm, l->array.items[k]);
    } else if (isa == brindle_class_map) {
        brindle_hash_iterate(static_cast<brindle_map_t *>(obj)->hash, gray_entry, vm);
    } else if (isa == brindle_class_fiber) {
        brindle_fiber_t *f = static_cast<brindle_fiber_t *>(obj);
        // A running closure and its argument list may be held by nothing but their frame, so each
        // frame is a source of references.
        for (uint32_t k = 0; k < f->nframes; ++k) {
            gray(vm, f->frames[k].closure);
            gray(vm, f->frames[k].args);
        }
        // Only slots below stacktop are live.
        for (brindle_value_t *v = f->stack; v < f->stacktop; ++v)
            gray_value(vm, *v);
        // Slots above the top may hold stale values of objects this collection
        // frees; they are cleared so a later window never exposes them.
        if (f->stack)
            memset(static_cast<void *>(f->stacktop), 0,
                   size_t(f->stack + f->stackalloc - f->stacktop) * sizeof(brindle_value_t));
        // Upvalues still on this list are marked even when no closure refers to them, because the
        // fiber goes on following the links.
        for (brindle_upvalue_t *u = f->upvalues; u; u = u->next)
            gray(vm, u);
        // The caller chain keeps suspended fibers alive while one they started is running.
        gray(vm, f->caller);
        // A result waits here between a native run and brindle_vm_result.
        // Once the machine's fiber has no frames its outermost call is over
        // and the caller has taken what it wanted (callers read the result
        // before they allocate or let the collector run), so an unread one
        // goes: the value an event's closure answered would otherwise stay
        // alive, and with it whatever it holds, until the next call.
        if (f->nframes > 0 || f != vm->fiber)
            gray_value(vm, f->result);
        else
            f->result = brindle_value_from_null();
    } else if (isa == brindle_class_upvalue) {
        brindle_upvalue_t *u = static_cast<brindle_upvalue_t *>(obj);
        // value may point at a slot of a fiber's stack, so what it points at is marked as well as
        // closed. When both lead to the same object, the second gray stops at the mark.
        if (u->value) gray_value(vm, *u->value);
        gray_value(vm, u->closed);
    } else if (isa == brindle_class_module && isa) {
        brindle_hash_iterate(static_cast<brindle_module_t *>(obj)->htable, gray_entry, vm);
    }
}

static uint32_t object_size_depth(brindle_vm *vm, brindle_object_t *obj, uint32_t depth);

// Values that hold no object count 0 here; the container has already counted the slot or leaves it
// out.
static uint32_t value_size(brindle_vm *vm, brindle_value_t v, uint32_t depth) {
    return brindle_value_isobject(v) ? object_size_depth(vm, v.p, depth) : 0;
}

// State passed through the single data pointer of brindle_hash_iterate. depth is that of the
// entries, already one more than the container's.
struct size_acc {
    brindle_vm *vm;
    uint32_t depth;
    uint64_t total;
};

static void size_entry(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    size_acc *a = static_cast<size_acc *>(data);
    a->total += value_size(a->vm, key, a->depth) + value_size(a->vm, value, a->depth);
}

static inline uint32_t bridge_size(brindle_vm *vm, brindle_object_t *obj, void *xdata) {
    return (xdata && vm && vm->delegate->bridge_size) ? vm->delegate->bridge_size(vm, obj) : 0;
}

// Size of obj with its contents, down to SIZE_DEPTH. For lists nested in lists, the outermost is
// at depth 0 and the one at depth 8 is still counted; the one at depth 9 gives 0.
static uint32_t object_size_depth(brindle_vm *vm, brindle_object_t *obj, uint32_t depth) {
    if (!obj || obj->visited || depth > SIZE_DEPTH) return 0;
    // Stops a cycle: an object met again on the path down to itself counts 0. The flag is cleared
    // on the way out, so every path past this line must reach the end of the function.
    obj->visited = true;
    brindle_class_t *isa = obj->isa;
    uint64_t size = 0;
    const uint32_t vsize = sizeof(brindle_value_t);
    if (isa == brindle_class_string) {
        size = sizeof(brindle_string_t) + static_cast<brindle_string_t *>(obj)->alloc;
    } else if (isa == brindle_class_range) {
        size = sizeof(brindle_range_t);
    } else if (isa == brindle_class_upvalue) {
        size = sizeof(brindle_upvalue_t);
    } else if (isa == brindle_class_closure) {
        brindle_closure_t *c = static_cast<brindle_closure_t *>(obj);
        size = sizeof(brindle_closure_t);
        if (c->upvalue)
            for (brindle_upvalue_t **u = c->upvalue; *u; ++u)
                size += sizeof(void *);
    } else if (isa == brindle_class_instance) {
        brindle_instance_t *i = static_cast<brindle_instance_t *>(obj);
        size = sizeof(brindle_instance_t) + uint64_t(i->nivars) * vsize + bridge_size(vm, obj, i->xdata);
    } else if (isa == brindle_class_list) {
        brindle_list_t *l = static_cast<brindle_list_t *>(obj);
        size = sizeof(brindle_list_t);
        // Elements are counted by what they refer to, one level deeper. An object that appears
        // twice in the list is counted twice, since its visited flag is clear again by then.
        for (uint32_t k = 0; k < l->array.count; ++k)
            size += value_size(vm, l->array.items[k], depth + 1);
    } else if (isa == brindle_class_map) {
        brindle_map_t *m = static_cast<brindle_map_t *>(obj);
        size_acc a = {vm, depth + 1, 0};
        brindle_hash_iterate(m->hash, size_entry, &a);
        size = sizeof(brindle_map_t) + brindle_hash_memsize(m->hash) + a.total;
    } else if (isa == brindle_class_class) {
        brindle_class_t *c = static_cast<brindle_class_t *>(obj);
        size_acc a = {vm, depth + 1, 0};
        brindle_hash_iterate(c->htable, size_entry, &a);
        size = sizeof(brindle_class_t) + brindle_string_size(c->identifier) + uint64_t(c->nivars) * vsize +
               a.total + brindle_hash_memsize(c->htable) + bridge_size(vm, obj, c->xdata);
    } else if (isa == brindle_class_function) {
        brindle_function_t *f = static_cast<brindle_function_t *>(obj);
        size = sizeof(brindle_function_t) + brindle_string_size(f->identifier);
        if (f->tag == EXEC_TYPE_NATIVE) {
            // Each instruction is one 32-bit word.
            size += uint64_t(f->ninsts) * 4;
            for (uint32_t k = 0; k < f->cpool.count; ++k)
                size += value_size(vm, f->cpool.items[k], depth + 1);
        } else if (f->tag == EXEC_TYPE_BRIDGED) {
            size += bridge_size(vm, obj, f->xdata);
        } else if (f->tag == EXEC_TYPE_SPECIAL) {
            for (int k = 0; k < 2; ++k) {
                brindle_closure_t *c = f->special[k];
                if (!c) continue;
                // Only the closure record and its upvalue pointers are counted. The function
                // behind it is not followed.
                size += sizeof(brindle_closure_t);
                if (c->upvalue)
                    for (brindle_upvalue_t **u = c->upvalue; *u; ++u)
                        size += sizeof(void *);
            }
        }
    } else if (isa == brindle_class_fiber) {
        brindle_fiber_t *f = static_cast<brindle_fiber_t *>(obj);
        // Frames and stack are charged at their allocated capacity, not at the part in use.
        size = sizeof(brindle_fiber_t) + uint64_t(f->framesalloc) * sizeof(brindle_callframe_t) +
               uint64_t(f->stackalloc) * vsize + brindle_string_size(f->error);
        for (brindle_value_t *v = f->stack; v < f->stacktop; ++v)
            size += value_size(vm, *v, depth + 1);
        // The caller is one level deeper, so a long chain of fibers stops adding after SIZE_DEPTH
        // links.
        size += object_size_depth(vm, f->caller, depth + 1);
    } else if (isa && isa == brindle_class_module) {
        brindle_module_t *m = static_cast<brindle_module_t *>(obj);
        size_acc a = {vm, depth + 1, 0};
        brindle_hash_iterate(m->htable, size_entry, &a);
        size = sizeof(brindle_module_t) + brindle_hash_memsize(m->htable) + a.total +
               brindle_string_size(m->identifier);
    }
    // Cleared before the result is returned, so the next walk, or another path in this one, can
    // count the object again. The sum is kept in 64 bits and capped instead of wrapping.
    obj->visited = false;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}

uint32_t brindle_object_size(brindle_vm *vm, brindle_object_t *obj) {
    return object_size_depth(vm, obj, 0);
}

// Frees one record and the buffers it owns. List elements, map entries, upvalues and the like are
// objects with lives of their own and are not followed. The caller must already have unlinked obj,
// as nothing here touches gchead.
void brindle_object_free(brindle_vm *vm, brindle_object_t *obj) {
    if (!obj) return;
    brindle_class_t *isa = obj->isa;
    brindle_bridge_free bfree = vm ? vm->delegate->bridge_free : nullptr;
    if (isa == brindle_class_class) {
        brindle_class_t *c = static_cast<brindle_class_t *>(obj);
        // Core and optional classes outlive any one machine's cleanup, so they are left whole.
        if (brindle_iscore_class(c) || brindle_opt_isclass(c)) return;
        // The bridge is called while the record is still intact, because it is handed the object
        // itself. Its last argument is true for a class and false for a function or an instance.
        if (c->xdata && bfree) bfree(vm, obj, true);
        free(c->identifier);
        free(c->superlook);
        brindle_hash_free(c->htable); // frees the key strings only
        free(c->ivars);
    } else if (isa == brindle_class_function) {
        brindle_function_t *f = static_cast<brindle_function_t *>(obj);
        if (f->xdata && bfree) bfree(vm, obj, false);
        free(f->identifier);
        if (f->tag == EXEC_TYPE_NATIVE) {
            // Must come before bytecode is freed: unfusing compares code with bytecode to tell
            // whether code is a copy of its own, and then points code back at bytecode.
            brindle_function_unfuse(f);
            free(f->bytecode);
            free(f->lineno);
            for (uint32_t i = 0; i < f->pvalue.count; ++i)
                brindle_value_free(nullptr, f->pvalue.items[i]);
            for (uint32_t i = 0; i < f->pname.count; ++i)
                brindle_value_free(nullptr, f->pname.items[i]);
            brindle_array_free(f->pvalue);
            brindle_array_free(f->pname);
            brindle_array_free(f->cpool);
        }
    } else if (isa == brindle_class_closure) {
        brindle_closure_t *c = static_cast<brindle_closure_t *>(obj);
        // Native code still holds this closure, so neither its upvalue array nor its record may
        // go.
        if (c->refcount) return;
        free(c->upvalue);
    } else if (isa == brindle_class_instance) {
        brindle_instance_t *i = static_cast<brindle_instance_t *>(obj);
        if (i->xdata && bfree) bfree(vm, obj, false);
        // Ivars made with the record live in its block.
        if (i->ivars != reinterpret_cast<brindle_value_t *>(i + 1)) free(i->ivars);
    } else if (isa == brindle_class_list) {
        brindle_array_free(static_cast<brindle_list_t *>(obj)->array);
    } else if (isa == brindle_class_map) {
        brindle_hash_free(static_cast<brindle_map_t *>(obj)->hash);
    } else if (isa == brindle_class_fiber) {
        brindle_fiber_t *f = static_cast<brindle_fiber_t *>(obj);
        // Open upvalues point into this fiber's stack, so they must be closed before the stack is
        // freed. The collector and the cleanup have done so by now for fibers they free; a direct
        // call relies on this line.
        brindle_fiber_close_upvalues(f, nullptr);
        free(f->error);
        free(f->stack);
        free(f->frames);
    } else if (isa == brindle_class_string) {
        // Cached global slots hold only while no String has changed, and a freed String's address
        // may be used again by another one. Moving the epoch on makes such caches look again.
        brindle_member_epoch_bump();
        brindle_string_t *s = static_cast<brindle_string_t *>(obj);
        if (!brindle_string_inline(s)) free(s->s);
    } else if (isa && isa == brindle_class_module) {
        free(static_cast<brindle_module_t *>(obj)->identifier);
        brindle_hash_free(static_cast<brindle_module_t *>(obj)->htable);
    }
    // The early returns above skip this on purpose: an object that is kept must keep its record
    // too.
    brindle_object_record_free(obj);
}

// Before anything is freed, fibers about to go close their open upvalues, so
// a surviving closure keeps its values and no upvalue points into a freed stack.
static void close_dying_fibers(brindle_vm *vm, bool (*dies)(brindle_vm *, brindle_object_t *)) {
    for (brindle_object_t *o = vm->gchead; o; o = o->next)
        if (o->isa == brindle_class_fiber && dies(vm, o))
            brindle_fiber_close_upvalues(static_cast<brindle_fiber_t *>(o), nullptr);
}

// Objects found in ivars wait in a FIFO ring, their header lines being
// fetched, before their mark is tested. Without it the LIFO stack pops the
// child just pushed and stalls on its header at once. Power of two.
static constexpr uint32_t MARK_RING = 32;

// Empties the gray stack. Instances, the bulk of most heaps, are scanned
// here in line with the stack held in locals; every other kind, and every
// call out, goes through the stack in the machine record. Stack entries are
// marked; ring entries are not yet, and may be marked or repeated.
static void mark_all(brindle_vm *vm) {
    // The class pointers are held in locals because the inner loop compares every ivar against
    // them.
    brindle_class_t *const c_instance = brindle_class_instance, *const c_null = brindle_class_null,
                           *const c_int = brindle_class_int, *const c_float = brindle_class_float,
                           *const c_bool = brindle_class_bool, *const c_string = brindle_class_string,
                           *const c_range = brindle_class_range;
    brindle_object_r &gl = vm->graylist;
    brindle_object_t **items = gl.items;
    uint32_t count = gl.count;
    int64_t counted = 0; // sizes of the objects scanned here, added once at the end
    brindle_object_t *ring[MARK_RING];
    // The counters are never reduced; unsigned subtraction stays right when they wrap, as 32
    // divides 2^32. With rhead at 0xFFFFFFFE and rtail at 0x1E the difference is 32, a full ring,
    // and both map to slot 30.
    uint32_t rhead = 0, rtail = 0; // free-running; rtail - rhead entries are waiting
// The two must bracket any call that may push onto vm->graylist. Without SYNC the callee would
// work from an old count; without RELOAD its pushes would be lost, and items could point at a
// block that growing the array has released.
#define SYNC()   (gl.count = count)
#define RELOAD() (items = gl.items, count = gl.count)
    // gray() on the local stack: a leaving ring entry is marked and queued.
    auto admit = [&](brindle_object_t *o) {
        // Tested only now, on leaving the ring, because the same object may have entered several
        // times before its first mark.
        if (o->isdark) return;
        o->isdark = true;
        if (!o->gcowned) brindle_array_push(vm->gcextra, o);
        brindle_class_t *k = o->isa;
        if (k == c_string) {
            counted += sizeof(brindle_string_t) + static_cast<brindle_string_t *>(o)->alloc;
        } else if (k == c_range) {
            counted += sizeof(brindle_range_t);
        } else if (count < gl.capacity) {
            items[count++] = o;
        } else {
            // The push may move the array, so the local copies are stale until the reload.
            SYNC();
            brindle_array_push(gl, o);
            RELOAD();
        }
    };
    // The header line is written (the mark); an instance's ivars follow it.
    auto enter = [&](brindle_object_t *o) {
        // Makes room first, so at most MARK_RING entries wait. An object is thus touched only
        // after 32 later ones have entered, or once the stack has run empty, which gives its
        // prefetch time to finish.
        if (rtail - rhead == MARK_RING) admit(ring[rhead++ % MARK_RING]);
        __builtin_prefetch(o, 1);
        __builtin_prefetch(reinterpret_cast<char *>(o) + 64);
        ring[rtail++ % MARK_RING] = o;
    };
    for (;;) {
        // The stack is emptied before the ring is drained, one entry at a time, since an admitted
        // object may put new work on the stack. Marking is over only when both are empty.
        if (!count) {
            if (rhead == rtail) break;
            admit(ring[rhead++ % MARK_RING]);
            continue;
        }
        brindle_object_t *obj = items[--count];
        // A visited instance takes the general path, where its size comes out as 0. The blackening
        // pushes onto the shared stack, hence the bracket.
        if (obj->isa != c_instance || obj->visited) {
            SYNC();
            brindle_object_blacken(vm, obj);
            RELOAD();
            continue;
        }
        brindle_instance_t *i = static_cast<brindle_instance_t *>(obj);
        uint32_t n = i->nivars;
        brindle_value_t *ivars = i->ivars;
        counted += sizeof(brindle_instance_t) + uint64_t(n) * sizeof(brindle_value_t);
        brindle_class_t *c = i->instance_class;
        // Testing the mark here spares the bracket for nearly every instance after the first of
        // its class.
        if (c && !c->isdark) {
            SYNC();
            gray(vm, c);
            RELOAD();
        }
        // Each entering child lets at most one entry leave onto the stack.
        if (count + uint64_t(n) > gl.capacity) {
            SYNC();
            // Doubles, or takes the exact need if that is more. With capacity 64 and count 60, n =
            // 10 gives 128, while n = 100 gives 160.
            uint32_t cap = gl.capacity * 2 > count + n ? gl.capacity * 2 : count + n;
            if (!brindle_array_reserve(gl, cap)) {
                for (uint32_t k = 0; k < n; ++k)
                    gray_value(vm, ivars[k]);
                RELOAD();
                continue;
            }
            RELOAD();
        }
        for (uint32_t k = 0; k < n; ++k) {
            brindle_value_t v = ivars[k];
            // Instances pass on the first comparison. Otherwise null, Int, Float and Bool carry no
            // object, and a null isa marks an empty slot. p is tested too, because admit will read
            // through it.
            if (v.isa == c_instance ||
                (v.isa != c_null && v.isa != c_int && v.isa != c_float && v.isa != c_bool && v.isa)) {
                if (v.p) enter(v.p);
            }
        }
        if (i->xdata) {
            // Both bridge calls leave this function, and blackening may gray objects through
            // brindle_gray_object, which pushes onto the shared stack.
            SYNC();
            counted += bridge_size(vm, obj, i->xdata);
            if (vm->delegate->bridge_blacken) vm->delegate->bridge_blacken(vm, i->xdata);
            RELOAD();
        }
    }
    SYNC();
#undef SYNC
#undef RELOAD
    // Added, not assigned: gray and brindle_object_blacken have been adding to the same total
    // during the loop.
    vm->memallocated += counted;
}

// Does nothing without a fiber, or when a collection is already running: bridge callbacks made
// from here may transfer objects, and a nested run would reset the gray stack under the outer one.
void brindle_gc_collect(brindle_vm *vm) {
    if (!vm || !vm->fiber || vm->collecting) return;
    vm->collecting = true;
    // The total is rebuilt from zero by marking, so afterwards it covers only what was reached.
    vm->memallocated = 0;
    vm->graylist.count = 0;
    vm->gcextra.count = 0;

    // Marking starts from three sources: the temporary roots, the current fiber and the context
    // table. Emptied temporary entries are null, which gray skips.
    for (uint32_t i = 0; i < vm->gctemp.count; ++i)
        gray(vm, vm->gctemp.items[i]);
    gray(vm, vm->fiber);
    brindle_hash_iterate(vm->context, gray_entry, vm);
    mark_all(vm);

    // Unmarked objects move, in list order, to a list of their own; fibers
    // among them close their upvalues before anything is freed.
    brindle_object_t *dead = nullptr, **tail = &dead;
    bool fiber_dies = false;
    // link is the address of the pointer that leads to o, so unlinking the head needs no special
    // case.
    brindle_object_t **link = &vm->gchead;
    for (brindle_object_t *o = *link; o; o = *link) {
        if (o->isdark) {
            // Survivors go back to unmarked here, ready for the next collection.
            o->isdark = false;
            link = &o->next;
        } else if (o->isa == brindle_class_closure && static_cast<brindle_closure_t *>(o)->refcount) {
            // An unreached closure that native code retains stays linked. brindle_object_free
            // would refuse it, and it would then be on no list at all.
            link = &o->next;
        } else {
            *link = o->next;
            *tail = o;
            // o's old successor is already stored in *link, so its next field is free to link the
            // list of the dead.
            tail = &o->next;
            fiber_dies |= o->isa == brindle_class_fiber;
        }
    }
    *tail = nullptr;
    if (fiber_dies)
        for (brindle_object_t *o = dead; o; o = o->next)
            if (o->isa == brindle_class_fiber)
                brindle_fiber_close_upvalues(static_cast<brindle_fiber_t *>(o), nullptr);
    // The successor is read first, as freeing releases the record that holds it.
    while (dead) {
        brindle_object_t *next = dead->next;
        vm->gccount--;
        brindle_object_free(vm, dead);
        dead = next;
    }
    // These objects are not on the list, so the sweep did not see them. Left dark, they would be
    // skipped by the next collection and their contents never marked.
    for (uint32_t i = 0; i < vm->gcextra.count; ++i)
        vm->gcextra.items[i]->isdark = false;
    vm->gcextra.count = 0;

    // The next threshold is the live size plus gcratio percent, raised to the larger of the two
    // minimums if below it. With 1000000 live and a ratio of 50 it is 1500000.
    double live = double(vm->memallocated);
    int64_t t = int64_t(live + live * vm->gcratio / 100.0);
    if (t < vm->gcminthreshold) t = vm->gcminthreshold;
    if (t < vm->gcthreshold_base) t = vm->gcthreshold_base;
    vm->gcthreshold = t;
    vm->collecting = false;
}

// A closure still retained by native code is unlinked but stays with its
// holder: it lets go of everything the cleanup may free, and of its root.
static void orphan_closure(brindle_vm *vm, brindle_closure_t *c) {
    brindle_gc_temp_pop(vm, c);
    // Only the array of pointers is freed; the upvalues are objects on the list and go or stay by
    // themselves.
    free(c->upvalue);
    c->upvalue = nullptr;
    c->f = nullptr;
    c->context = nullptr;
    c->orphaned = true;
}

// A filter answers true for an object that is to go. Without one, everything goes.
static bool dies_filtered(brindle_vm *vm, brindle_object_t *o) {
    return !vm->filter || vm->filter(o);
}

// Frees by filter, not by reachability: an object the filter picks goes even if something still
// refers to it. Fibers are dealt with first, while every record they point at still exists.
void brindle_gc_cleanup(brindle_vm *vm) {
    if (!vm) return;
    close_dying_fibers(vm, dies_filtered);
    // Fibers that stay must not keep open upvalues that go.
    if (vm->filter) {
        for (brindle_object_t *o = vm->gchead; o; o = o->next) {
            if (o->isa != brindle_class_fiber || vm->filter(o)) continue;
            brindle_upvalue_t **link = &static_cast<brindle_fiber_t *>(o)->upvalues;
            while (*link) {
                // Unlinks each departing upvalue from a staying fiber's list; otherwise the fiber
                // would later follow a link into a freed record. link stays put after a removal,
                // so neighbours that both go are both caught.
                if (vm->filter(*link)) {
                    brindle_upvalue_t *u = *link;
                    *link = u->next;
                    u->next = nullptr;
                } else {
                    link = &(*link)->next;
                }
            }
        }
    }
    brindle_object_t **link = &vm->gchead;
    while (*link) {
        brindle_object_t *o = *link;
        if (vm->filter && !vm->filter(o)) {
            link = &o->next;
            continue;
        }
        *link = o->next;
        vm->gccount--;
        // From here the object is off the list. For a closure that lives on with its holder this
        // matters: if it is marked later, gray must record it in gcextra for its mark to be
        // cleared.
        o->gcowned = false;
        if (o->isa == brindle_class_closure && static_cast<brindle_closure_t *>(o)->refcount)
            orphan_closure(vm, static_cast<brindle_closure_t *>(o));
        else
            brindle_object_free(vm, o);
    }
    // With no filter the whole list has gone, so the temporary roots and the byte count start
    // again from nothing. A filtered cleanup leaves both, as other objects remain.
    if (!vm->filter) {
        vm->gctemp.count = 0;
        vm->memallocated = 0;
    }
}
