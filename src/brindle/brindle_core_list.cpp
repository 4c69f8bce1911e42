// Indexed and keyed access of List and Map.
#include "brindle_core_internal.h"
#include "brindle_memory.h"
#include "brindle_vm_internal.h"

// Reads one item by Int index; a key of any other kind, or no key at all, is an error rather than
// being converted.
static bool list_loadat(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_list_t *l = BRINDLE_AS_LIST(args[0]);
    brindle_value_t key = brindle_arg(args, nargs, 1);
    if (!brindle_value_isint(key))
        return brindle_native_error(vm, rindex, "An integer index is required to access a list item.");
    int32_t index = int32_t(key.n);
    // A negative index counts back from the end: with 3 items, -1 gives 3 - 1 = 2, the last item,
    // and -4 gives -1, which fails the bounds check. The sum is taken in 64 bits so that adding
    // the count cannot overflow.
    int64_t i = index < 0 ? int64_t(l->array.count) + index : index;
    if (i < 0 || i >= int64_t(l->array.count))
        return brindle_native_error(vm, rindex, "Out of bounds error: index %d beyond bounds 0...%d", int(i),
                                    int(l->array.count) - 1);
    return brindle_native_return(vm, l->array.items[i], rindex);
}

// Unlike list_loadat, an index at or past the end is valid here and grows the List; only a
// negative index reaching before the first item is out of bounds.
static bool list_storeat(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_list_t *l = BRINDLE_AS_LIST(args[0]);
    brindle_value_t key = brindle_arg(args, nargs, 1);
    brindle_value_t value = args[2];
    if (!brindle_value_isint(key))
        return brindle_native_error(vm, rindex, "An integer index is required to access a list item.");
    int32_t index = int32_t(key.n);
    int64_t i = index < 0 ? int64_t(l->array.count) + index : index;
    if (i < 0)
        return brindle_native_error(vm, rindex, "Out of bounds error: index %d beyond bounds 0...%d", int(i),
                                    int(l->array.count) - 1);
    // Grows by the distance past the end plus 12 spare slots. With count 3, capacity 4 and index
    // 10, the new capacity is 4 + 7 + 12 = 23, slots 3 to 9 become null, and the count ends at 11.
    if (i >= int64_t(l->array.count)) {
        // A plain reallocation: maxBlock is the limit, the capacity field's width the only other.
        uint64_t cap = uint64_t(l->array.capacity) + uint64_t(i - l->array.count) + 12;
        if (cap > UINT32_MAX) return brindle_native_error(vm, rindex, "Not enough memory to resize List.");
        if (cap > l->array.capacity) {
            void *p = brindle_mem_realloc(vm, l->array.items, size_t(cap) * sizeof(brindle_value_t));
            // The List's fields change only after this check, so a failed allocation leaves items,
            // count and capacity as they were.
            if (!p) return brindle_native_error(vm, rindex, "Not enough memory to resize List.");
            l->array.items = static_cast<brindle_value_t *>(p);
            // Counted as it grows: a List's items are no object of their own.
            brindle_gc_memupdate(vm, int64_t(cap - l->array.capacity) * int64_t(sizeof(brindle_value_t)));
            // Must follow the memory update above, which needs the old capacity to work out the
            // growth.
            l->array.capacity = uint32_t(cap);
        }
        // The reallocated slots hold no valid values yet, so the gap has to be filled before the
        // count makes it visible.
        for (uint32_t k = l->array.count; k < uint32_t(i); ++k)
            l->array.items[k] = brindle_value_from_null();
        l->array.count = uint32_t(i) + 1;
    }
    l->array.items[i] = value;
    return true;
}

// Goes straight to the stored entries, so members of the Map class are not considered; a missing
// key reads as null, the same as a key stored with null.
static bool map_loadat(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_value_t key = brindle_arg(args, nargs, 1);
    if (brindle_value_iserror(key)) return brindle_native_error(vm, rindex, "Invalid map key.");
    brindle_value_t *v = brindle_hash_lookup(BRINDLE_AS_MAP(args[0])->hash, key);
    return brindle_native_return(vm, v ? *v : brindle_value_from_null(), rindex);
}

static bool map_storeat(brindle_vm *vm, brindle_value_t *args, uint16_t, uint32_t) {
    brindle_vm_map_insert(vm, BRINDLE_AS_MAP(args[0]), args[1], args[2]);
    return true;
}

// Class members win over stored entries: an entry whose key matches a member name is hidden here
// but can still be read through map_loadat.
static bool map_load(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_value_t key = brindle_arg(args, nargs, 1);
    if (brindle_value_iserror(key)) return brindle_native_error(vm, rindex, "Invalid map key.");
    brindle_value_t *member = brindle_class_lookup(brindle_class_map, key);
    if (member) {
        if (brindle_value_isclosure(*member)) {
            brindle_function_t *f = BRINDLE_AS_CLOSURE(*member)->f;
            // A computed property holds its getter in special[0]; that getter is run to produce
            // the value. Any other member, including an ordinary method, is returned as it stands.
            if (f && f->tag == EXEC_TYPE_SPECIAL && f->special[0])
                return brindle_native_run_closure(vm, f->special[0], rindex);
        }
        return brindle_native_return(vm, *member, rindex);
    }
    brindle_value_t *v = brindle_hash_lookup(BRINDLE_AS_MAP(args[0])->hash, key);
    return brindle_native_return(vm, v ? *v : brindle_value_from_null(), rindex);
}

void brindle_core_bind_list() {
    brindle_core_bind_method(brindle_class_list, "loadat", list_loadat);
    brindle_core_bind_method(brindle_class_list, "storeat", list_storeat);
    brindle_core_bind_method(brindle_class_map, "loadat", map_loadat);
    brindle_core_bind_method(brindle_class_map, "storeat", map_storeat);
    brindle_core_bind_method(brindle_class_map, "store", map_storeat);
    brindle_core_bind_method(brindle_class_map, "load", map_load);
}
