// Value conversions to Int, Float, Bool and String, with script overrides.
#include "brindle_core.h"
#include "brindle_core_internal.h"
#include "brindle_memory.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// Indexed by keyindex - BRINDLE_INT_INDEX, so the order here must match the order of the Int,
// Float, Bool and String key indices.
static const brindle_c_internal default_natives[4] = {brindle_object_int, brindle_object_float,
                                                      brindle_object_bool, brindle_object_string};

// Tells the built-in conversion natives from script code by comparing function pointers. The
// natives call the brindle_convert_to_* functions, so if one were taken for an override,
// conversion and native would call each other without end. keyindex must be one of the four
// conversion keys, as it is used as an array index unchecked.
bool brindle_convert_is_default(brindle_closure_t *closure, uint32_t keyindex) {
    if (!closure || !closure->f) return false;
    return closure->f->tag == EXEC_TYPE_INTERNAL &&
           closure->f->internal == default_natives[keyindex - BRINDLE_INT_INDEX];
}

// Finds a script override of conversion keyindex; none when the member is the
// default native, the closure running right now, or missing.
static brindle_closure_t *find_override(brindle_vm *vm, brindle_value_t v, uint32_t keyindex) {
    if (!vm) return nullptr;
    brindle_closure_t *c =
        brindle_class_lookup_closure(brindle_value_getclass(v), brindle_vm_keyindex(keyindex));
    // Skipping the running closure lets a script's String method convert its own receiver: the
    // inner conversion falls through to the built-in form instead of entering the same method
    // again.
    if (!c || brindle_convert_is_default(c, keyindex) || c == brindle_vm_getclosure(vm)) return nullptr;
    return c;
}

// The result is read from the machine right after the run; when the run fails, *out is left unset
// and must not be used.
static bool run_override(brindle_vm *vm, brindle_closure_t *c, brindle_value_t v, brindle_value_t *out) {
    if (!brindle_vm_runclosure(vm, c, v, nullptr, 0)) return false;
    *out = brindle_vm_result(vm);
    return true;
}

// Casting a double outside the int64_t range is undefined, so the limits are tested first. The
// upper constant rounds to 2^63 as a double, hence >= rather than >. NaN fails both comparisons
// and needs its own test. For example 1e19 gives INT64_MAX and -3.9 gives -3.
static int64_t saturate(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

// mode 2 yields a Float, mode 1 an Int, and mode 0 a Float when the text holds a '.' and an Int
// otherwise. A null or empty string gives zero of the matching kind.
brindle_value_t brindle_convert_string_to_number(brindle_string_t *s, int mode) {
    if (!s || s->len == 0) return mode == 2 ? brindle_value_from_float(0.0) : brindle_value_from_int(0);
    const char *p = s->s;
    uint32_t len = s->len;
    bool neg = false;
    if (p[0] == '+' || p[0] == '-') {
        neg = p[0] == '-';
        ++p;
        --len;
    }
    // Three bytes are the least a prefixed number can have: the zero, the letter and one digit. p
    // and len already exclude the sign here.
    if (len >= 3 && p[0] == '0') {
        // Clearing bit 0x20 turns a lower-case ASCII letter into its capital, so "0x" and "0X"
        // take the same branch.
        char x = char(p[1] & ~0x20);
        int64_t n = 0;
        bool prefixed = true;
        if (x == 'X')
            n = brindle_number_from_hex(p, len);
        else if (x == 'O')
            n = brindle_number_from_oct(p + 2, len - 2);
        else if (x == 'B')
            n = brindle_number_from_bin(p + 2, len - 2);
        else
            prefixed = false;
        if (prefixed) {
            // Negating as unsigned avoids signed overflow when n is INT64_MIN. For "-0x1F", n is
            // 31 here and becomes -31.
            if (neg) n = int64_t(0 - uint64_t(n));
            return mode == 2 ? brindle_value_from_float(double(n)) : brindle_value_from_int(n);
        }
    }
    // The bytes may lack a NUL in the middle of a buffer: parse a bounded copy.
    char small[128];
    // One byte is needed for the terminator, so texts up to 127 bytes use the stack buffer and 128
    // bytes or more go to the heap.
    char *text = s->len < sizeof(small) ? small : static_cast<char *>(malloc(s->len + 1));
    if (!text) return brindle_value_from_int(0);
    memcpy(text, s->s, s->len);
    text[s->len] = 0;
    brindle_value_t result;
    // From here the whole text is parsed, sign included, since strtod and strtoll handle it
    // themselves. Parsing stops at the first byte that does not fit: in mode 1 both "12abc" and
    // "12.9" give 12. Base 0 makes strtoll read a leading zero as octal, so "010" gives 8 there,
    // while strtod gives 10.
    bool as_float = mode == 2 || (mode == 0 && memchr(s->s, '.', s->len));
    if (as_float)
        result = brindle_value_from_float(strtod(text, nullptr));
    else
        result = brindle_value_from_int(int64_t(strtoll(text, nullptr, 0)));
    if (text != small) free(text);
    return result;
}

// Built-in kinds are converted directly, so a script override is looked up just for the remaining
// classes. Its result is handed back as it is; no override, or a failed run, gives the error
// value.
brindle_value_t brindle_convert_to_int(brindle_vm *vm, brindle_value_t v) {
    brindle_class_t *isa = v.isa;
    if (isa == brindle_class_int) return v;
    if (isa == brindle_class_float) return brindle_value_from_int(saturate(v.f));
    if (isa == brindle_class_bool) return brindle_value_from_int(v.n ? 1 : 0);
    if (isa == brindle_class_null) return brindle_value_from_int(0);
    if (brindle_value_isstring(v)) return brindle_convert_string_to_number(BRINDLE_AS_STRING(v), 1);
    // A value without a class skips the lookup, which needs one, and ends as the error value.
    brindle_closure_t *c = isa ? find_override(vm, v, BRINDLE_INT_INDEX) : nullptr;
    brindle_value_t out;
    if (c && run_override(vm, c, v, &out)) return out;
    return brindle_value_from_error();
}

brindle_value_t brindle_convert_to_float(brindle_vm *vm, brindle_value_t v) {
    brindle_class_t *isa = v.isa;
    if (isa == brindle_class_float) return v;
    if (isa == brindle_class_int) return brindle_value_from_float(double(v.n));
    if (isa == brindle_class_bool) return brindle_value_from_float(v.n ? 1.0 : 0.0);
    if (isa == brindle_class_null) return brindle_value_from_float(0.0);
    if (brindle_value_isstring(v)) return brindle_convert_string_to_number(BRINDLE_AS_STRING(v), 2);
    brindle_closure_t *c = isa ? find_override(vm, v, BRINDLE_FLOAT_INDEX) : nullptr;
    brindle_value_t out;
    if (c && run_override(vm, c, v, &out)) return out;
    return brindle_value_from_error();
}

brindle_value_t brindle_convert_to_bool(brindle_vm *vm, brindle_value_t v) {
    brindle_class_t *isa = v.isa;
    if (isa == brindle_class_bool) return v;
    if (isa == brindle_class_int) return brindle_value_from_bool(v.n != 0);
    if (isa == brindle_class_float) return brindle_value_from_bool(v.f != 0.0);
    if (isa == brindle_class_null) return brindle_value_from_bool(false);
    if (brindle_value_isstring(v)) {
        brindle_string_t *s = BRINDLE_AS_STRING(v);
        // Just the empty string and the exact text "false" are false; "0" and "False" are true.
        return brindle_value_from_bool(!(s->len == 0 || (s->len == 5 && memcmp(s->s, "false", 5) == 0)));
    }
    if (!isa) return brindle_value_from_error();
    brindle_closure_t *c = find_override(vm, v, BRINDLE_BOOL_INDEX);
    // A value of some other class counts as true unless a script override says otherwise, so
    // unlike Int and Float this conversion does not fail for lack of an override.
    if (!c) return brindle_value_from_bool(true);
    brindle_value_t out;
    if (run_override(vm, c, v, &out)) return out;
    return brindle_value_from_error();
}

// Text being built for List and Map forms: grows by exactly what each piece needs.
struct text_t {
    // May be null; conversions then run no script overrides and the temporary texts are freed by
    // hand.
    brindle_vm *vm;
    char *buf;
    uint32_t len;
    // Counts the terminating NUL too, so len stays below cap once a buffer exists.
    uint32_t cap;
    // Stays set once raised: text_add then does nothing, so the append functions need not check
    // each piece and text_finish reports the failure once.
    bool failed;
};

static void text_add(text_t *t, const char *s, uint32_t n) {
    if (t->failed) return;
    // The sum is taken in 64 bits because len + n + 1 could wrap in 32. With the first buffer of
    // 513 bytes, 512 bytes of text fit before it has to grow.
    if (uint64_t(t->len) + n + 1 > t->cap) {
        uint64_t cap = uint64_t(t->len) + n + 1;
        if (cap > 0xFFFFFFF0u) {
            t->failed = true;
            return;
        }
        char *b = static_cast<char *>(brindle_mem_realloc(t->vm, t->buf, size_t(cap)));
        // The old buffer stays in t->buf, where text_finish frees it.
        if (!b) {
            t->failed = true;
            return;
        }
        t->buf = b;
        t->cap = uint32_t(cap);
    }
    memcpy(t->buf + t->len, s, n);
    t->len += n;
    t->buf[t->len] = 0;
}

// Declared early because append_value, append_list and append_map call one another for nested
// containers.
static bool append_value(text_t *t, brindle_value_t v, uint32_t depth);

static void append_list(text_t *t, brindle_list_t *l, uint32_t depth) {
    text_add(t, "[", 1);
    // Converting an item may run a script, so the count and the items are read afresh on each
    // pass.
    for (uint32_t i = 0; i < l->array.count; ++i) {
        if (i) text_add(t, ",", 1);
        brindle_value_t item = l->array.items[i];
        if ((brindle_value_isobject(item) && item.p == l) || !append_value(t, item, depth + 1))
            text_add(t, "N/A", 3);
    }
    text_add(t, "]", 1);
}

struct key_collect {
    brindle_value_r keys;
};

static void collect_key(brindle_hash_t *, brindle_value_t key, brindle_value_t, void *data) {
    brindle_array_push(static_cast<key_collect *>(data)->keys, key);
}

static void append_map(text_t *t, brindle_map_t *m, uint32_t depth) {
    key_collect kc = {{0, 0, nullptr}};
    // The keys are gathered first and converted afterwards, because a conversion may run script
    // code and should not do so in the middle of the hash walk.
    brindle_hash_iterate(m->hash, collect_key, &kc);
    text_add(t, "[", 1);
    for (uint32_t i = 0; i < kc.keys.count; ++i) {
        if (i) text_add(t, ",", 1);
        brindle_value_t key = kc.keys.items[i];
        brindle_value_t *value = brindle_hash_lookup(m->hash, key);
        if ((brindle_value_isobject(key) && key.p == m) || !append_value(t, key, depth + 1))
            text_add(t, "N/A", 3);
        text_add(t, ":", 1);
        // A map holding itself as a value prints "null", while one used as its own key prints
        // "N/A", as does a list inside itself.
        if (value && brindle_value_isobject(*value) && value->p == m)
            text_add(t, "null", 4);
        else if (!value || !append_value(t, *value, depth + 1))
            text_add(t, "N/A", 3);
    }
    text_add(t, "]", 1);
    brindle_array_free(kc.keys);
}

// Appends the String form of v; false when v has none.
static bool append_value(text_t *t, brindle_value_t v, uint32_t depth) {
    if (depth > 64) return false; // indirect cycles
    if (brindle_value_isstring(v)) {
        text_add(t, BRINDLE_AS_STRING(v)->s, BRINDLE_AS_STRING(v)->len);
        return true;
    }
    if (brindle_value_islist(v) || brindle_value_ismap(v)) {
        // A container already being written is a cycle through others ("N/A");
        // once the text has failed nothing more is walked, so shared and
        // cyclic structures cannot make the walk explode.
        if (v.p->visited || t->failed) return false;
        v.p->visited = true;
        if (brindle_value_islist(v))
            append_list(t, BRINDLE_AS_LIST(v), depth);
        else
            append_map(t, BRINDLE_AS_MAP(v), depth);
        // The mark covers just the path being written, not everything seen, so one list held twice
        // side by side is printed twice: with a = [1], the list [a,a] gives [[1],[1]].
        v.p->visited = false;
        return true;
    }
    brindle_value_t s = brindle_convert_to_string(t->vm, v);
    if (!brindle_value_isstring(s)) return false;
    text_add(t, BRINDLE_AS_STRING(s)->s, BRINDLE_AS_STRING(s)->len);
    // Without a machine the text belongs to no one: drop it.
    if (!t->vm && s.p != v.p) brindle_value_free(nullptr, s);
    return true;
}

// Ends the life of t: its buffer is freed on both paths, and a failed text gives the error value
// instead of a shortened string.
static brindle_value_t text_finish(text_t *t) {
    if (t->failed) {
        free(t->buf);
        return brindle_value_from_error();
    }
    brindle_value_t s = brindle_string_to_value(t->vm, t->buf ? t->buf : "", t->len);
    free(t->buf);
    return s;
}

static brindle_value_t formatted(brindle_vm *vm, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
static brindle_value_t formatted(brindle_vm *vm, const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    if (n < 0) n = 0;
    // vsnprintf returns the length the full text would have had, so it is cut back to the 511
    // bytes that are really in buf.
    if (n >= int(sizeof(buf))) n = int(sizeof(buf)) - 1;
    return brindle_string_to_value(vm, buf, uint32_t(n));
}

brindle_value_t brindle_convert_to_string(brindle_vm *vm, brindle_value_t v) {
    brindle_class_t *isa = v.isa;
    if (!isa) return brindle_value_from_error();
    if (brindle_value_isstring(v)) return v;
    if (isa == brindle_class_int) {
        char buf[24];
        // The digits are laid down so that they end at the end of buf, and the returned pointer
        // marks the first character. The longest value, INT64_MIN, takes 20 characters.
        const char *p = brindle_format_int_before(buf + sizeof(buf), v.n);
        return brindle_string_to_value(vm, p, uint32_t(buf + sizeof(buf) - p));
    }
    if (isa == brindle_class_bool)
        return v.n ? brindle_string_to_value(vm, "true", 4) : brindle_string_to_value(vm, "false", 5);
    // Null and undefined share one class; n == 1 marks undefined.
    if (isa == brindle_class_null)
        return v.n == 1 ? brindle_string_to_value(vm, "undefined", 9)
                        : brindle_string_to_value(vm, "null", 4);
    if (isa == brindle_class_float) return formatted(vm, "%g", v.f);
    if (!v.p) return brindle_value_from_error();
    if (isa == brindle_class_class) {
        const char *name = BRINDLE_AS_CLASS(v)->identifier;
        return brindle_string_to_value(vm, name ? name : "anonymous class", 0xFFFFFFFF);
    }
    if (isa == brindle_class_function) {
        const char *name = BRINDLE_AS_FUNCTION(v)->identifier;
        return brindle_string_to_value(vm, name ? name : "anonymous func", 0xFFFFFFFF);
    }
    if (isa == brindle_class_closure) {
        brindle_function_t *f = BRINDLE_AS_CLOSURE(v)->f;
        return brindle_string_to_value(vm, f && f->identifier ? f->identifier : "anonymous closure",
                                       0xFFFFFFFF);
    }
    if (isa == brindle_class_list || isa == brindle_class_map) {
        text_t t = {vm, nullptr, 0, 0, false};
        char *initial = static_cast<char *>(brindle_mem_calloc(vm, 1, 513));
        if (!initial) return brindle_value_from_error();
        t.buf = initial;
        t.cap = 513;
        bool outer = v.p->visited; // set when a script override converts an enclosing container
        v.p->visited = true;
        if (isa == brindle_class_list)
            append_list(&t, BRINDLE_AS_LIST(v), 0);
        else
            append_map(&t, BRINDLE_AS_MAP(v), 0);
        // Restored, not cleared: if an enclosing walk had set the mark, it must still be there
        // when that walk goes on.
        v.p->visited = outer;
        return text_finish(&t);
    }
    if (isa == brindle_class_range) {
        // Two numbers of at most 20 characters and three dots make 43 bytes.
        char buf[48];
        uint32_t n = brindle_format_int(buf, BRINDLE_AS_RANGE(v)->from);
        memcpy(buf + n, "...", 3);
        n += 3;
        n += brindle_format_int(buf + n, BRINDLE_AS_RANGE(v)->to);
        return brindle_string_to_value(vm, buf, n);
    }
    if (isa == brindle_class_fiber) return formatted(vm, "Fiber %p", static_cast<void *>(v.p));
    if (isa == brindle_class_upvalue) return brindle_value_from_error();
    brindle_closure_t *c = find_override(vm, v, BRINDLE_STRING_INDEX);
    if (c) {
        brindle_value_t out;
        if (!run_override(vm, c, v, &out)) return brindle_value_from_error();
        // An override that runs but returns no String gives the text "null"; one that fails to run
        // gives the error value.
        return brindle_value_isstring(out) ? out : brindle_string_to_value(vm, "null", 4);
    }
    if (isa == brindle_class_instance) {
        brindle_instance_t *i = BRINDLE_AS_INSTANCE(v);
        // The delegate is asked for the text when the instance carries xdata and there is a
        // machine to reach the delegate through. Otherwise the class name and address serve, with
        // no script or bridge involved.
        if (!i->xdata || !vm) {
            const char *name = i->instance_class && i->instance_class->identifier
                                   ? i->instance_class->identifier
                                   : "anonymous class";
            return formatted(vm, "instance of %s (%p)", name, static_cast<void *>(i));
        }
        if (!vm->delegate->bridge_string) return brindle_value_from_error();
        uint32_t len = 0;
        const char *text = vm->delegate->bridge_string(vm, i->xdata, &len);
        if (!text) return brindle_value_from_error();
        return brindle_string_to_value(vm, text, len);
    }
    return brindle_value_from_error();
}

// MARK: - Object conversion methods

static bool convert_member(brindle_vm *vm, brindle_value_t *args, uint32_t rindex,
                           brindle_value_t (*convert)(brindle_vm *, brindle_value_t), const char *message) {
    brindle_value_t v = convert(vm, args[0]);
    if (brindle_value_iserror(v)) {
        // When an override has already aborted the machine or left an error on the fiber, that
        // error stands; raising the general message as well would hide the cause.
        if (vm->aborted || (vm->fiber && vm->fiber->error)) return false;
        return brindle_native_error(vm, rindex, "%s", message);
    }
    return brindle_native_return(vm, v, rindex);
}

bool brindle_object_int(brindle_vm *vm, brindle_value_t *args, uint16_t, uint32_t rindex) {
    return convert_member(vm, args, rindex, brindle_convert_to_int, "Unable to convert object to Int.");
}
bool brindle_object_float(brindle_vm *vm, brindle_value_t *args, uint16_t, uint32_t rindex) {
    return convert_member(vm, args, rindex, brindle_convert_to_float, "Unable to convert object to Float.");
}
bool brindle_object_bool(brindle_vm *vm, brindle_value_t *args, uint16_t, uint32_t rindex) {
    return convert_member(vm, args, rindex, brindle_convert_to_bool, "Unable to convert object to Bool.");
}
bool brindle_object_string(brindle_vm *vm, brindle_value_t *args, uint16_t, uint32_t rindex) {
    return convert_member(vm, args, rindex, brindle_convert_to_string, "Unable to convert object to String.");
}
