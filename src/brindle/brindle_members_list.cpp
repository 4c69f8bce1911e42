// List, Map and Range members beyond indexed and keyed access: growth, list
// algorithms, counted loops and the for-in iteration protocol.
#include "brindle_core_members.h"
#include "brindle_memory.h"

#include <utility>

#define LIST BRINDLE_AS_LIST(args[0])

// Answers false when the array could not grow. Growth is not reported to the collector here;
// list_push does that itself.
static bool list_append(brindle_list_t *l, brindle_value_t v) {
    return brindle_array_push(l->array, v);
}

BRINDLE_NATIVE(list_count) {
    BRINDLE_RETURN(brindle_value_from_int(LIST->array.count));
}

BRINDLE_NATIVE(list_push) {
    brindle_list_t *l = LIST;
    // Read before the append, which may change it. If the capacity goes from 8 to 16, the
    // collector is told of 8 more values, and nothing is reported while there is still room.
    uint32_t before = l->array.capacity;
    if (!list_append(l, BRINDLE_ARG(1))) BRINDLE_FAIL("Not enough memory to resize List.");
    // Counted as it grows: a List's items are no object of their own.
    if (l->array.capacity != before)
        brindle_gc_memupdate(vm, int64_t(l->array.capacity - before) * int64_t(sizeof(brindle_value_t)));
    BRINDLE_RETURN(brindle_value_from_int(l->array.count));
}

// In C++ a const at namespace scope is private to its file unless an earlier declaration makes it
// extern.
const brindle_c_internal brindle_core_list_push = list_push;

BRINDLE_NATIVE(list_pop) {
    brindle_list_t *l = LIST;
    if (l->array.count == 0) BRINDLE_FAIL("Unable to pop a value from an empty list.");
    // Lowers the count alone; the capacity stays for later pushes.
    BRINDLE_RETURN(l->array.items[--l->array.count]);
}

// Linear search for the first equal item, or -1. contains and indexOf both rest on it.
static int64_t list_find(brindle_vm *vm, brindle_list_t *l, brindle_value_t v) {
    for (uint32_t i = 0; i < l->array.count; ++i)
        if (brindle_value_vm_equals(vm, l->array.items[i], v)) return i;
    return -1;
}

BRINDLE_NATIVE(list_contains) {
    BRINDLE_RETURN(brindle_value_from_bool(list_find(vm, LIST, BRINDLE_ARG(1)) >= 0));
}
BRINDLE_NATIVE(list_indexof) {
    BRINDLE_RETURN(brindle_value_from_int(list_find(vm, LIST, BRINDLE_ARG(1))));
}

// Closes the gap by moving the later items down one place: removing index 1 from three items moves
// one, and removing the last moves none. The answer is the list itself, not the removed item.
BRINDLE_NATIVE(list_remove) {
    brindle_list_t *l = LIST;
    brindle_value_t index = BRINDLE_ARG(1);
    if (!brindle_value_isint(index)) BRINDLE_FAIL("Parameter must be of type Int.");
    if (index.n < 0 || index.n >= l->array.count) BRINDLE_FAIL("Out of bounds index.");
    uint32_t i = uint32_t(index.n);
    memmove(l->array.items + i, l->array.items + i + 1, sizeof(brindle_value_t) * (l->array.count - i - 1));
    l->array.count--;
    BRINDLE_RETURN(args[0]);
}

BRINDLE_NATIVE(list_reverse) {
    if (nargs > 1) BRINDLE_FAIL("Incorrect number of arguments.");
    brindle_list_t *l = LIST;
    // j is one past the right-hand item. Three items swap 0 with 2 and stop at i = 1, j = 2.
    // Comparing i + 1 with j avoids computing count - 1, which would wrap on an empty list.
    for (uint32_t i = 0, j = l->array.count; i + 1 < j; ++i, --j)
        std::swap(l->array.items[i], l->array.items[j - 1]);
    BRINDLE_RETURN(args[0]);
}

BRINDLE_NATIVE(list_reversed) {
    if (nargs > 1) BRINDLE_FAIL("Incorrect number of arguments.");
    brindle_list_t *l = LIST;
    brindle_list_t *r = brindle_list_new(vm, l->array.count);
    if (!r) BRINDLE_FAIL("Not enough memory to resize List.");
    // i runs from the count down to 1 rather than to 0, because an unsigned index cannot go below
    // zero. With three items, i = 3 puts item 2 into place 0.
    for (uint32_t i = l->array.count; i > 0; --i)
        r->array.items[l->array.count - i] = l->array.items[i - 1];
    // The items are written straight into the reserved storage, so the count has to be set by
    // hand.
    r->array.count = l->array.count;
    BRINDLE_RETURN(brindle_value_from_object(r));
}

// Converts each item to a String and collects the pieces in one growing buffer, which becomes the
// storage of the result. A separator that is not a String counts as empty, and an empty list gives
// an empty String.
BRINDLE_NATIVE(list_join) {
    brindle_list_t *l = LIST;
    brindle_value_t sepv = BRINDLE_ARG(1);
    const char *sep = brindle_value_isstring(sepv) ? BRINDLE_AS_STRING(sepv)->s : "";
    uint32_t seplen = brindle_value_isstring(sepv) ? BRINDLE_AS_STRING(sepv)->len : 0;
    // A first estimate of 64 bytes per item. Sizes are kept in 64 bits so that the comparison with
    // the 32-bit limit sees the true value.
    uint64_t size = l->array.count ? uint64_t(l->array.count) * 64 : 256;
    char *buf = size < 0xFFFFFFFFu ? static_cast<char *>(brindle_mem_calloc(vm, size_t(size), 1)) : nullptr;
    if (!buf) {
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        return false;
    }
    uint64_t used = 0;
    for (uint32_t i = 0; i < l->array.count; ++i) {
        brindle_value_t s = brindle_convert_to_string(vm, l->array.items[i]);
        if (!brindle_value_isstring(s)) {
            free(buf);
            // An aborted machine gets no second error on top.
            if (vm->aborted) return false;
            BRINDLE_FAIL("Unable to convert object to String");
        }
        uint32_t piece = BRINDLE_AS_STRING(s)->len;
        // The last item gets no separator after it.
        uint32_t extra = i + 1 < l->array.count ? seplen : 0;
        // The extra byte is for the closing zero. used stays below size through the whole loop, so
        // the subtraction cannot wrap.
        if (size - used < uint64_t(piece) + extra + 1) {
            // Twice the needed bytes plus a fixed reserve, so that many small pieces do not each
            // cause a reallocation.
            uint64_t grown = size + 2 * (uint64_t(piece) + extra) + 4096;
            char *b = grown < 0xFFFFFFFFu ? static_cast<char *>(brindle_mem_realloc(vm, buf, size_t(grown)))
                                          : nullptr;
            if (!b) {
                // The old buffer is still held when growing fails, so it has to be released here.
                free(buf);
                brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
                return false;
            }
            buf = b;
            size = grown;
        }
        memcpy(buf + used, BRINDLE_AS_STRING(s)->s, piece);
        used += piece;
        memcpy(buf + used, sep, extra);
        used += extra;
    }
    buf[used] = 0;
    // On success the string takes over buf, with size as its capacity. It is freed below only when
    // no string was made.
    brindle_string_t *s = brindle_string_new(vm, buf, uint32_t(used), uint32_t(size));
    if (!s) {
        free(buf);
        BRINDLE_RETURN(brindle_value_from_null());
    }
    BRINDLE_RETURN(brindle_value_from_object(s));
}

// MARK: - Sorting

struct sorter_t {
    brindle_vm *vm;
    // The list being sorted, which for sorted is the copy. It is also passed as self to the
    // comparison closure.
    brindle_list_t *list;
    brindle_closure_t *closure; // none: built-in comparison
    bool numeric;               // built-in: by Float value, else by String text
};

// Whether a should come after b.
static bool after(sorter_t *s, brindle_value_t a, brindle_value_t b) {
    brindle_vm *vm = s->vm;
    if (s->closure) {
        // The closure receives both items and answers whether the first belongs after the second.
        // A failed call counts as false, and sort_items then stops comparing once the machine is
        // marked aborted.
        brindle_value_t argv[2] = {a, b}, r;
        if (!brindle_members_run(vm, s->closure, brindle_value_from_object(s->list), argv, 2, &r))
            return false;
        brindle_value_t t = brindle_convert_to_bool(vm, r);
        return brindle_value_isbool(t) && t.n;
    }
    // Both values are converted anew for each comparison. One that does not convert makes the
    // answer false, so the pair keeps its order.
    if (s->numeric) {
        brindle_value_t x = brindle_convert_to_float(vm, a), y = brindle_convert_to_float(vm, b);
        return brindle_value_isfloat(x) && brindle_value_isfloat(y) && x.f > y.f;
    }
    brindle_value_t x = brindle_convert_to_string(vm, a), y = brindle_convert_to_string(vm, b);
    if (!brindle_value_isstring(x) || !brindle_value_isstring(y)) return false;
    // Compares bytes, so "10" sorts before "9" and capitals before small letters.
    return strcmp(BRINDLE_AS_STRING(x)->s, BRINDLE_AS_STRING(y)->s) > 0;
}

// Bottom-up merge sort: no recursion at all and n log n comparisons whatever
// the input (a quicksort with the last item as pivot goes n deep and n^2 on
// sorted lists). Ties keep their order; an item is taken from the right run
// only when the left one comes after it. The items are sorted as a snapshot
// (a closure may change the list meanwhile) and written back.
static bool sort_items(sorter_t *s) {
    // Expects at least two items, which sort checks. A false answer means that the two buffers
    // could not be allocated, and the list is then unchanged.
    brindle_value_r &a = s->list->array;
    uint32_t n = a.count;
    brindle_value_t *from = static_cast<brindle_value_t *>(malloc(sizeof(brindle_value_t) * n));
    brindle_value_t *to = static_cast<brindle_value_t *>(malloc(sizeof(brindle_value_t) * n));
    if (!from || !to) {
        free(from);
        free(to);
        return false;
    }
    memcpy(from, a.items, sizeof(brindle_value_t) * n);
    // Runs of 1, 2, 4 and so on are merged in pairs, so five items take three passes. The width is
    // 64 bits wide so that doubling it cannot wrap for a 32-bit count.
    for (uint64_t width = 1; width < n && !s->vm->aborted; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are clamped to n. With five items and width 2, the run at 4 has mid = hi =
            // 5, so its right half is empty and the item is just copied.
            uint64_t mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // After an abort no more comparisons run, but the merge still copies the rest, so
                // the buffer keeps each item exactly once.
                if (!s->vm->aborted && after(s, from[i], from[j]))
                    to[k++] = from[j++];
                else
                    to[k++] = from[i++];
            }
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        // The merged pass becomes the input of the next one, so the latest result is in from when
        // the loop ends.
        std::swap(from, to);
    }
    // The closure may have changed the length. A shorter list takes back only as many items as it
    // now holds, and items added beyond the first n stay where they are.
    uint32_t count = a.count < n ? a.count : n;
    memcpy(a.items, from, sizeof(brindle_value_t) * count);
    free(from);
    free(to);
    return true;
}

static bool sort(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex, bool copy) {
    brindle_list_t *l = LIST;
    // sorted works on a copy and leaves the receiver alone, while sort changes the receiver and
    // answers it.
    if (copy) {
        l = brindle_list_from_array(vm, LIST->array.count, LIST->array.items);
        if (!l) return brindle_native_error(vm, rindex, "Not enough memory to resize List.");
    }
    brindle_value_t c = brindle_arg(args, nargs, 1);
    sorter_t s = {vm, l, brindle_value_isclosure(c) ? BRINDLE_AS_CLOSURE(c) : nullptr, false};
    if (l->array.count >= 2) {
        brindle_value_t first = l->array.items[0];
        // The first item alone decides how the whole list is compared: by Float value if it is a
        // number, otherwise as text. A closure takes precedence over both.
        s.numeric = brindle_value_isint(first) || brindle_value_isfloat(first);
        if (!sort_items(&s)) return brindle_native_error(vm, rindex, "Not enough memory to resize List.");
    }
    // The machine may have been aborted by a comparison, in which case no result is stored.
    if (vm->aborted) return false;
    return brindle_native_return(vm, brindle_value_from_object(l), rindex);
}
BRINDLE_NATIVE(list_sort) {
    return sort(vm, args, nargs, rindex, false);
}
BRINDLE_NATIVE(list_sorted) {
    return sort(vm, args, nargs, rindex, true);
}

// MARK: - Closures over items

BRINDLE_NATIVE(list_map) {
    if (nargs != 2) BRINDLE_FAIL("One argument is needed by the map function.");
    if (!brindle_value_isclosure(args[1])) BRINDLE_FAIL("Argument must be a Closure.");
    brindle_list_t *l = LIST;
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(args[1]);
    // Fixed before the first call, so items the closure appends are not mapped. The loop also
    // checks the current count, since the closure may shrink the list.
    uint32_t count = l->array.count;
    brindle_list_t *result = brindle_list_new(vm, count);
    if (!result) BRINDLE_FAIL("Not enough memory to resize List.");
    for (uint32_t i = 0; i < count && i < l->array.count; ++i) {
        brindle_value_t item = l->array.items[i], r;
        if (!brindle_members_run(vm, closure, brindle_value_from_object(l), &item, 1, &r)) return false;
        if (!list_append(result, r)) BRINDLE_FAIL("Not enough memory to resize List.");
    }
    BRINDLE_RETURN(brindle_value_from_object(result));
}

BRINDLE_NATIVE(list_filter) {
    if (nargs != 2) BRINDLE_FAIL("One argument is needed by the filter function.");
    if (!brindle_value_isclosure(args[1])) BRINDLE_FAIL("Argument must be a Closure.");
    brindle_list_t *l = LIST;
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(args[1]);
    brindle_list_t *result = brindle_list_new(vm, 0);
    if (!result) BRINDLE_FAIL("Not enough memory to resize List.");
    // Unlike map, the bound is read afresh each round, so items the closure appends are tested
    // too.
    for (uint32_t i = 0; i < l->array.count; ++i) {
        brindle_value_t item = l->array.items[i], r;
        if (!brindle_members_run(vm, closure, brindle_value_from_object(l), &item, 1, &r)) return false;
        brindle_value_t keep = brindle_convert_to_bool(vm, r);
        // The item kept is the one read before the call, even if the closure has replaced it in
        // the list.
        if (brindle_value_isbool(keep) && keep.n && !list_append(result, item))
            BRINDLE_FAIL("Not enough memory to resize List.");
    }
    BRINDLE_RETURN(brindle_value_from_object(result));
}

BRINDLE_NATIVE(list_reduce) {
    if (nargs != 3) BRINDLE_FAIL("Two arguments are needed by the reduce function.");
    if (!brindle_value_isclosure(args[2])) BRINDLE_FAIL("Argument 2 must be a Closure.");
    brindle_list_t *l = LIST;
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(args[2]);
    // The first argument is the starting value, and it is the answer for an empty list. Adding up
    // 1, 2, 3 from 0 passes through 1 and 3 to 6.
    brindle_value_t acc = args[1];
    for (uint32_t i = 0; i < l->array.count; ++i) {
        // The arguments are copied into argv, so acc can receive the result of the same call.
        brindle_value_t argv[2] = {acc, l->array.items[i]};
        if (!brindle_members_run(vm, closure, brindle_value_from_object(l), argv, 2, &acc)) return false;
    }
    BRINDLE_RETURN(acc);
}

// Shared checks of loop: the closure, or none after the error is stored.
static brindle_closure_t *loop_closure(brindle_vm *vm, brindle_value_t *args, uint16_t nargs,
                                       uint32_t rindex) {
    if (nargs < 2) {
        brindle_native_error(vm, rindex, "Incorrect number of arguments.");
        return nullptr;
    }
    if (!brindle_value_isclosure(args[1])) {
        brindle_native_error(vm, rindex, "Argument must be a Closure.");
        return nullptr;
    }
    return BRINDLE_AS_CLOSURE(args[1]);
}

// Runs the closure for its effects, drops its results, and answers the elapsed time in
// nanoseconds. As in map, appended items are not visited.
BRINDLE_NATIVE(list_loop) {
    brindle_closure_t *closure = loop_closure(vm, args, nargs, rindex);
    if (!closure) return false;
    brindle_list_t *l = LIST;
    uint64_t start = brindle_nanotime();
    uint32_t count = l->array.count;
    for (uint32_t i = 0; i < count && i < l->array.count; ++i) {
        brindle_value_t item = l->array.items[i];
        if (!brindle_members_run(vm, closure, brindle_value_from_object(l), &item, 1, nullptr)) return false;
    }
    BRINDLE_RETURN(brindle_value_from_int(int64_t(brindle_nanotime() - start)));
}

// First half of the for-in protocol: takes the previous index and answers the next, or false at
// the end. With two items, null gives 0, 0 gives 1 and 1 gives false. The empty list is tested
// first, because null would otherwise give index 0.
BRINDLE_NATIVE(list_iterate) {
    brindle_list_t *l = LIST;
    brindle_value_t prev = BRINDLE_ARG(1);
    if (l->array.count == 0) BRINDLE_RETURN(brindle_value_from_bool(false));
    if (brindle_value_isnull_any(prev)) BRINDLE_RETURN(brindle_value_from_int(0));
    if (!brindle_value_isint(prev)) BRINDLE_FAIL("Iterator expects a numeric value here.");
    if (prev.n >= -1 && prev.n + 1 < int64_t(l->array.count))
        BRINDLE_RETURN(brindle_value_from_int(prev.n + 1));
    BRINDLE_RETURN(brindle_value_from_bool(false));
}

// Second half of the protocol: turns an index from iterate into its item. The range is checked
// again because the loop body may have shortened the list in between.
BRINDLE_NATIVE(list_next) {
    brindle_list_t *l = LIST;
    brindle_value_t i = BRINDLE_ARG(1);
    if (!brindle_value_isint(i) || i.n < 0 || i.n >= l->array.count)
        BRINDLE_RETURN(brindle_value_from_null());
    BRINDLE_RETURN(l->array.items[i.n]);
}

BRINDLE_NATIVE(list_exec) {
    if (nargs != 2 || !brindle_value_isint(args[1]))
        BRINDLE_FAIL("An Int value is expected as argument of list_exec.");
    uint32_t n = uint32_t(uint64_t(args[1].n));
    if (n > BRINDLE_MAX_LIST)
        BRINDLE_FAIL("Maximum List allocation size reached (%d).", int(BRINDLE_MAX_LIST));
    brindle_list_t *l = brindle_list_new(vm, n);
    if (!l) BRINDLE_FAIL("Not enough memory to resize List.");
    // The places are filled with null before the count makes them visible, so no uninitialised
    // value can be read from the new list.
    for (uint32_t i = 0; i < n; ++i)
        l->array.items[i] = brindle_value_from_null();
    l->array.count = n;
    BRINDLE_RETURN(brindle_value_from_object(l));
}

// MARK: - Map

#define MAP BRINDLE_AS_MAP(args[0])

BRINDLE_NATIVE(map_count) {
    BRINDLE_RETURN(brindle_value_from_int(brindle_hash_count(MAP->hash)));
}

// The result of the append can be ignored because map_keys_list reserves room for as many keys as
// the hash holds.
static void collect_key(brindle_hash_t *, brindle_value_t key, brindle_value_t, void *data) {
    list_append(static_cast<brindle_list_t *>(data), key);
}

// Copies the keys in the order the hash yields them, or answers none when the list cannot be made.
static brindle_list_t *map_keys_list(brindle_vm *vm, brindle_map_t *m) {
    brindle_list_t *keys = brindle_list_new(vm, brindle_hash_count(m->hash));
    if (keys) brindle_hash_iterate(m->hash, collect_key, keys);
    return keys;
}

BRINDLE_NATIVE(map_keys) {
    brindle_list_t *keys = map_keys_list(vm, MAP);
    if (!keys) BRINDLE_FAIL("Not enough memory to resize List.");
    BRINDLE_RETURN(brindle_value_from_object(keys));
}

// An error value is turned away before it is used as a key; map_remove does the same.
BRINDLE_NATIVE(map_haskey) {
    brindle_value_t key = BRINDLE_ARG(1);
    BRINDLE_RETURN(
        brindle_value_from_bool(!brindle_value_iserror(key) && brindle_hash_lookup(MAP->hash, key)));
}

BRINDLE_NATIVE(map_remove) {
    brindle_value_t key = BRINDLE_ARG(1);
    BRINDLE_RETURN(
        brindle_value_from_bool(!brindle_value_iserror(key) && brindle_hash_remove(MAP->hash, key)));
}

BRINDLE_NATIVE(map_loop) {
    brindle_closure_t *closure = loop_closure(vm, args, nargs, rindex);
    if (!closure) return false;
    brindle_map_t *m = MAP;
    uint64_t start = brindle_nanotime();
    // The closure may add or remove entries, so the loop runs over a copy of the keys rather than
    // the hash itself. A key removed meanwhile is still passed on, and one added meanwhile is not.
    brindle_list_t *keys = map_keys_list(vm, m);
    if (!keys) BRINDLE_FAIL("Not enough memory to resize List.");
    for (uint32_t i = 0; i < keys->array.count; ++i) {
        brindle_value_t key = keys->array.items[i];
        if (!brindle_members_run(vm, closure, brindle_value_from_object(m), &key, 1, nullptr)) return false;
    }
    BRINDLE_RETURN(brindle_value_from_int(int64_t(brindle_nanotime() - start)));
}

// Bound as iterate on Map, so the protocol ends before its first item; loop and keys are the ways
// to walk a Map.
BRINDLE_NATIVE(always_false) {
    BRINDLE_RETURN(brindle_value_from_bool(false));
}

// MARK: - Range

#define RANGE BRINDLE_AS_RANGE(args[0])

BRINDLE_NATIVE(range_count) {
    brindle_range_t *r = RANGE;
    // A range may run downwards, so the distance is taken from the larger end, unsigned because it
    // may not fit a signed Int. Both ends belong to the range: 5 to 1 gives 4 + 1 = 5.
    uint64_t span =
        r->to >= r->from ? uint64_t(r->to) - uint64_t(r->from) : uint64_t(r->from) - uint64_t(r->to);
    BRINDLE_RETURN(brindle_value_from_int(int64_t(span + 1)));
}
BRINDLE_NATIVE(range_from) {
    BRINDLE_RETURN(brindle_value_from_int(RANGE->from));
}
BRINDLE_NATIVE(range_to) {
    BRINDLE_RETURN(brindle_value_from_int(RANGE->to));
}

BRINDLE_NATIVE(range_contains) {
    brindle_value_t n = BRINDLE_ARG(1);
    if (!brindle_value_isint(n)) BRINDLE_FAIL("A numeric value is expected.");
    BRINDLE_RETURN(brindle_value_from_bool(RANGE->from <= n.n && n.n <= RANGE->to));
}

BRINDLE_NATIVE(range_loop) {
    brindle_closure_t *closure = loop_closure(vm, args, nargs, rindex);
    if (!closure) return false;
    brindle_value_t self = args[0];
    int64_t from = RANGE->from, to = RANGE->to;
    uint64_t start = brindle_nanotime();
    // Equal ends get -1, which does not matter, since the loop leaves after its first round.
    int64_t step = from >= to ? -1 : 1;
    for (int64_t i = from;; i += step) {
        brindle_value_t v = brindle_value_from_int(i);
        if (!brindle_members_run(vm, closure, self, &v, 1, nullptr)) return false;
        // Tested before the step, so the last value is included and i does not move past it, which
        // could overflow at the limits of Int.
        if (i == to) break;
    }
    BRINDLE_RETURN(brindle_value_from_int(int64_t(brindle_nanotime() - start)));
}

// Works upwards and downwards: for 3 to 1, null gives 3, then 2, then 1, then false. With equal
// ends neither comparison holds, so the single value is followed by false.
BRINDLE_NATIVE(range_iterate) {
    brindle_range_t *r = RANGE;
    brindle_value_t prev = BRINDLE_ARG(1);
    if (brindle_value_isnull_any(prev)) BRINDLE_RETURN(brindle_value_from_int(r->from));
    if (!brindle_value_isint(prev)) BRINDLE_FAIL("Iterator expects a numeric value here.");
    int64_t v = prev.n;
    if (r->from < r->to && v < r->to) BRINDLE_RETURN(brindle_value_from_int(v + 1));
    if (r->from > r->to && v > r->to) BRINDLE_RETURN(brindle_value_from_int(v - 1));
    BRINDLE_RETURN(brindle_value_from_bool(false));
}

// The iterator of a Range is already the value itself, not an index, so there is nothing to look
// up.
BRINDLE_NATIVE(range_next) {
    BRINDLE_RETURN(BRINDLE_ARG(1));
}

BRINDLE_NATIVE(range_exec) {
    if (nargs != 3 || !brindle_value_isint(args[1]) || !brindle_value_isint(args[2]))
        BRINDLE_FAIL("Two Int values are expected as argument of Range creation.");
    brindle_range_t *r = brindle_range_new(vm, args[1].n, args[2].n, true);
    // Null is the answer when the range object could not be made.
    BRINDLE_RETURN(r ? brindle_value_from_object(r) : brindle_value_from_null());
}

void brindle_members_bind_list() {
    struct entry {
        const char *key;
        brindle_c_internal fn;
    };
    const entry lists[] = {
        {"iterate", list_iterate},   {"next", list_next},         {"loop", list_loop},
        {"join", list_join},         {"push", list_push},         {"pop", list_pop},
        {"contains", list_contains}, {"remove", list_remove},     {"indexOf", list_indexof},
        {"reverse", list_reverse},   {"reversed", list_reversed}, {"sort", list_sort},
        {"sorted", list_sorted},     {"map", list_map},           {"filter", list_filter},
        {"reduce", list_reduce},
    };
    for (const entry &e : lists)
        brindle_core_bind_method(brindle_class_list, e.key, e.fn);
    brindle_core_bind_property(brindle_class_list, "count", list_count, nullptr);
    // exec sits on the meta class because it makes a new list rather than acting on an existing
    // one; Range does the same below.
    brindle_core_bind_method(brindle_class_get_meta(brindle_class_list), "exec", list_exec);

    const entry maps[] = {{"keys", map_keys},
                          {"remove", map_remove},
                          {"loop", map_loop},
                          {"hasKey", map_haskey},
                          {"iterate", always_false}};
    for (const entry &e : maps)
        brindle_core_bind_method(brindle_class_map, e.key, e.fn);
    // Bound without a setter, like the other properties in this function.
    brindle_core_bind_property(brindle_class_map, "count", map_count, nullptr);

    const entry ranges[] = {
        {"iterate", range_iterate}, {"next", range_next}, {"contains", range_contains}, {"loop", range_loop}};
    for (const entry &e : ranges)
        brindle_core_bind_method(brindle_class_range, e.key, e.fn);
    brindle_core_bind_property(brindle_class_range, "count", range_count, nullptr);
    brindle_core_bind_property(brindle_class_range, "from", range_from, nullptr);
    brindle_core_bind_property(brindle_class_range, "to", range_to, nullptr);
    brindle_core_bind_method(brindle_class_get_meta(brindle_class_range), "exec", range_exec);
}
