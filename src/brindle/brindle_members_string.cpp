// String members beyond concatenation and comparison. Strings are UTF-8 byte
// arrays: length counts characters, indexes and slices count bytes. A byte
// that starts no valid sequence (left by byte slicing or storeat) counts as one
// character of one byte, so every walk over the text makes progress.
#include "brindle_core_members.h"
#include "brindle_hash.h"
#include "brindle_memory.h"

#include <cctype>

// Implements the String natives and the table that binds them. Natives such as sub, neg and repeat
// build their result in a private buffer: buffer allocates it zeroed, the native fills it, and
// adopt turns it into a String or frees it. RETURN_COPY bundles these steps for a plain run of
// bytes. A refused allocation leaves through REFUSED, and a native that raises an error while
// holding a buffer frees it first. The macros use the names vm, args and rindex directly, so they
// work only where those are in scope. storeat differs in writing into the receiver itself.
#define SELF BRINDLE_AS_STRING(args[0])

// Width of the character at i, never 0 and never past the end.
static uint32_t char_width(const brindle_string_t *s, uint32_t i) {
    uint32_t w = brindle_utf8_charbytes(s->s, i);
    if (w == 0) w = 1;
    if (w > s->len - i) w = s->len - i;
    return w;
}

// A String owning buf (len bytes plus the NUL, allocated through the machine).
static brindle_value_t adopt(brindle_vm *vm, char *buf, uint32_t len) {
    brindle_string_t *s = brindle_string_new(vm, buf, len, len + 1);
    if (!s) {
        free(buf);
        return brindle_value_from_null();
    }
    return brindle_value_from_object(s);
}

// The length is 64-bit so that a caller's sum or product arrives unwrapped and can be refused. The
// limit leaves room for len + 1 in 32 bits, which adopt passes on as the capacity. The zeroed
// extra byte is the terminator, so callers copy only the text.
static char *buffer(brindle_vm *vm, uint64_t len) {
    if (len >= 0xFFFFFFFFu) {
        brindle_vm_seterror(vm, "Maximum memory allocation block size reached (req: %d, max: %lld).",
                            int(uint32_t(len)), (long long)vm->maxblock);
        return nullptr;
    }
    return static_cast<char *>(brindle_mem_calloc(vm, size_t(len) + 1, 1));
}

// Refused allocation: null and false; the allocator stored its message.
#define REFUSED()                                                                                            \
    do {                                                                                                     \
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);                                           \
        return false;                                                                                        \
    } while (0)

// Tells two failures apart: an error value means there was no buffer, while Null means adopt could
// not make the String. RETURN_COPY sends only the first through REFUSED.
static brindle_value_t copy_bytes(brindle_vm *vm, const char *bytes, uint32_t len) {
    char *b = buffer(vm, len);
    if (!b) return brindle_value_from_error();
    memcpy(b, bytes, len);
    return adopt(vm, b, len);
}

#define RETURN_COPY(bytes, len)                                                                              \
    do {                                                                                                     \
        brindle_value_t copy_ = copy_bytes(vm, bytes, len);                                                  \
        if (brindle_value_iserror(copy_)) REFUSED();                                                         \
        BRINDLE_RETURN(copy_);                                                                               \
    } while (0)

// Converts the first script argument to a String. A null result covers both a failed conversion
// and an aborted machine, so the caller checks vm->aborted before raising its own message.
static brindle_string_t *right_string(brindle_vm *vm, brindle_value_t *args, uint16_t nargs) {
    brindle_value_t r = brindle_convert_to_string(vm, brindle_arg(args, nargs, 1));
    return brindle_value_isstring(r) ? BRINDLE_AS_STRING(r) : nullptr;
}

// Removes the first occurrence of the right operand. For "banana" - "an", before is 1, rest is 5
// and after is 3, so "b" and "ana" join into "bana". Without a match the whole receiver is copied.
BRINDLE_NATIVE(string_sub) {
    brindle_string_t *self = SELF, *r = right_string(vm, args, nargs);
    if (!r) {
        if (vm->aborted) return false;
        BRINDLE_FAIL("Unable to convert object to String");
    }
    // strstr stops at a zero byte, so the lengths used with its result are measured with strlen
    // rather than taken from len.
    size_t textlen = strlen(self->s);
    if (r->len == 0) RETURN_COPY(self->s, uint32_t(textlen));
    const char *found = strstr(self->s, r->s);
    if (!found) RETURN_COPY(self->s, self->len);
    size_t before = size_t(found - self->s);
    size_t rest = strlen(found);
    // The match reaches the end of the text, so only the part before it remains.
    if (rest == r->len) RETURN_COPY(self->s, uint32_t(before));
    // A right operand with an inner zero byte can match by its first part while its len is larger
    // than what is left; without this test the subtraction below would wrap.
    if (r->len > rest) BRINDLE_FAIL("Malformed string.");
    size_t after = rest - r->len;
    char *b = buffer(vm, before + after);
    if (!b) REFUSED();
    memcpy(b, self->s, before);
    memcpy(b + before, found + r->len, after);
    BRINDLE_RETURN(adopt(vm, b, uint32_t(before + after)));
}

// Both operands are converted before either is tested, so a failing right operand raises an error
// even where the left one would decide the answer.
static bool logic(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex, bool is_and) {
    brindle_value_t a = brindle_convert_to_bool(vm, args[0]);
    brindle_value_t b = brindle_convert_to_bool(vm, brindle_arg(args, nargs, 1));
    if (!brindle_value_isbool(a) || !brindle_value_isbool(b)) {
        if (vm->aborted) return false;
        return brindle_native_error(vm, rindex, "Unable to convert object to Bool");
    }
    return brindle_native_return(vm, brindle_value_from_bool(is_and ? (a.n && b.n) : (a.n || b.n)), rindex);
}
BRINDLE_NATIVE(string_and) {
    return logic(vm, args, nargs, rindex, true);
}
BRINDLE_NATIVE(string_or) {
    return logic(vm, args, nargs, rindex, false);
}

// Reverses a private copy, so the receiver survives a failure. The reversal gets no length and
// relies on the terminator that buffer provides; the result has the same number of bytes.
BRINDLE_NATIVE(string_neg) {
    brindle_string_t *self = SELF;
    char *b = buffer(vm, self->len);
    if (!b) REFUSED();
    memcpy(b, self->s, self->len);
    if (!brindle_utf8_reverse(b)) {
        free(b);
        BRINDLE_FAIL("Unable to reverse a malformed string.");
    }
    BRINDLE_RETURN(adopt(vm, b, self->len));
}

// Accepts an Int or a Range, both ends included, and negative positions count from the end: -1 in
// "hello" is 4, giving "o". On an empty string every position is out of bounds.
BRINDLE_NATIVE(string_loadat) {
    brindle_string_t *self = SELF;
    brindle_value_t key = BRINDLE_ARG(1);
    int32_t first, last;
    if (brindle_value_isint(key)) {
        first = last = int32_t(key.n);
    } else if (brindle_value_isrange(key)) {
        first = int32_t(BRINDLE_AS_RANGE(key)->from);
        last = int32_t(BRINDLE_AS_RANGE(key)->to);
    } else {
        BRINDLE_FAIL("An integer index or index range is required to access string items.");
    }
    int64_t n = self->len;
    int64_t f = first < 0 ? first + n : first;
    if (f < 0 || f >= n)
        BRINDLE_FAIL("Out of bounds error: first_index %d beyond bounds 0...%d", int(f), int(n - 1));
    int64_t l = last < 0 ? last + n : last;
    if (l < 0 || l >= n)
        BRINDLE_FAIL("Out of bounds error: second_index %d beyond bounds 0...%d", int(l), int(n - 1));
    if (f <= l) RETURN_COPY(self->s + f, uint32_t(l - f + 1));
    // A range that runs downwards returns its bytes in reverse order: 3 to 1 in "hello" gives
    // count 3 and "lle". Bytes are reversed here, not characters, unlike in neg.
    uint32_t count = uint32_t(f - l + 1);
    char *b = buffer(vm, count);
    if (!b) REFUSED();
    for (uint32_t i = 0; i < count; ++i)
        b[i] = self->s[f - i];
    BRINDLE_RETURN(adopt(vm, b, count));
}

// Overwrites bytes in place, starting at the index, and never changes the length: storing "XY" at
// 1 in "hello" gives "hXYlo". Everything that holds this String sees the change.
BRINDLE_NATIVE(string_storeat) {
    brindle_string_t *self = SELF;
    brindle_value_t key = BRINDLE_ARG(1);
    brindle_value_t value = args[2];
    if (!brindle_value_isint(key)) BRINDLE_FAIL("An integer index is required to access a string item.");
    if (!brindle_value_isstring(value)) BRINDLE_FAIL("A string needs to be assigned to a string index");
    int64_t n = self->len;
    int64_t i = int32_t(key.n);
    if (i < 0) i += n;
    if (i < 0 || i >= n)
        BRINDLE_FAIL("Out of bounds error: index %d beyond bounds 0...%d", int(i), int(n - 1));
    brindle_string_t *v = BRINDLE_AS_STRING(value);
    // The last byte written is at i + len - 1 and must lie inside the text. At index 4 of "hello"
    // one byte fits, but two would end at 5 and are refused.
    if (i + int64_t(v->len) - 1 >= n)
        BRINDLE_FAIL("Out of bounds error: End of inserted string exceeds the length of the initial string");
    // The value may be the receiver itself, so source and target can be the same memory, which
    // memcpy does not allow.
    memmove(self->s + i, v->s, v->len);
    // The hash is stored with the String and must follow its bytes, or later lookups would use the
    // old one.
    self->hash = brindle_hash_compute_buffer(self->s, self->len);
    return true;
}

// Walks the whole text on each call, so the cost grows with its size. A two-byte character adds 1
// here and 2 in bytes.
BRINDLE_NATIVE(string_length) {
    brindle_string_t *self = SELF;
    int64_t count = 0;
    for (uint32_t i = 0; i < self->len; i += char_width(self, i))
        ++count;
    BRINDLE_RETURN(brindle_value_from_int(count));
}
BRINDLE_NATIVE(string_bytes) {
    BRINDLE_RETURN(brindle_value_from_int(SELF->len));
}

// Returns a byte offset, usable with loadat, or Null when there is no match.
BRINDLE_NATIVE(string_index) {
    if (nargs != 2 || !brindle_value_isstring(args[1]))
        BRINDLE_FAIL("String.index() expects a string as an argument");
    const char *found = brindle_string_strnstr(SELF->s, BRINDLE_AS_STRING(args[1])->s, SELF->len);
    BRINDLE_RETURN(found ? brindle_value_from_int(found - SELF->s) : brindle_value_from_null());
}

BRINDLE_NATIVE(string_contains) {
    if (nargs != 2 || !brindle_value_isstring(args[1]))
        BRINDLE_FAIL("String.index() expects a string as an argument");
    const char *found = brindle_string_strnstr(SELF->s, BRINDLE_AS_STRING(args[1])->s, SELF->len);
    BRINDLE_RETURN(brindle_value_from_bool(found != nullptr));
}

// The replacement text comes from the helper in a buffer of its own, which adopt takes over at the
// end.
BRINDLE_NATIVE(string_replace) {
    if (nargs != 3 || !brindle_value_isstring(args[1]) || !brindle_value_isstring(args[2]))
        BRINDLE_FAIL("String.replace() expects 2 string arguments.");
    size_t len = 0;
    char *r =
        brindle_string_replace(SELF->s, BRINDLE_AS_STRING(args[1])->s, BRINDLE_AS_STRING(args[2])->s, &len);
    if (!r) REFUSED();
    // An empty result, or one too long for a 32-bit length, comes back as Null. No String takes
    // the buffer on this path, so it is freed here.
    if (len == 0 || len >= 0xFFFFFFFFu) {
        free(r);
        BRINDLE_RETURN(brindle_value_from_null());
    }
    BRINDLE_RETURN(adopt(vm, r, uint32_t(len)));
}

// Counts matches that do not overlap: "aaaa" holds "aa" twice, at 0 and 2. An empty needle counts
// 0.
BRINDLE_NATIVE(string_count) {
    if (nargs != 2 || !brindle_value_isstring(args[1]))
        BRINDLE_FAIL("String.count() expects a string as an argument");
    brindle_string_t *self = SELF, *needle = BRINDLE_AS_STRING(args[1]);
    int64_t count = 0;
    uint32_t n = needle->len;
    if (n && self->len) {
        // The sum is widened to 64 bits so that it cannot wrap for a very long needle.
        for (uint32_t i = 0; uint64_t(i) + n <= self->len;) {
            if (memcmp(self->s + i, needle->s, n) == 0) {
                ++count;
                // Skipping the whole match keeps the next one from overlapping it.
                i += n;
            } else {
                ++i;
            }
        }
    }
    BRINDLE_RETURN(brindle_value_from_int(count));
}

BRINDLE_NATIVE(string_repeat) {
    brindle_value_t n = BRINDLE_ARG(1);
    if (!brindle_value_isint(n)) BRINDLE_FAIL("String.repeat() expects an integer argument");
    if (n.n < 1 || n.n >= int64_t(BRINDLE_MAX_LIST))
        BRINDLE_FAIL("String.repeat() expects a value >= 1 and < %d", int(BRINDLE_MAX_LIST));
    brindle_string_t *self = SELF;
    // Multiplied in 64 bits, so buffer sees the true size and can refuse it. "ab" repeated 3 times
    // needs 6 bytes and is copied to offsets 0, 2 and 4.
    uint64_t total = uint64_t(n.n) * self->len;
    char *b = buffer(vm, total);
    if (!b) REFUSED();
    for (int64_t i = 0; i < n.n; ++i)
        memcpy(b + uint64_t(i) * self->len, self->s, self->len);
    BRINDLE_RETURN(adopt(vm, b, uint32_t(total)));
}

// Without arguments every byte is changed; otherwise only the bytes at the given indexes, with
// negatives counted from the end. upper(0, -1) on "hello" gives "HellO". The work is done on a
// copy, so a bad index leaves the receiver unchanged.
static bool change_case(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex, bool upper) {
    brindle_string_t *self = SELF;
    char *b = buffer(vm, self->len);
    if (!b) REFUSED();
    memcpy(b, self->s, self->len);
    // The character functions are defined only for unsigned char values and EOF; a plain char
    // above 127 could arrive negative.
    auto change = [upper](char c) {
        return char(upper ? toupper((unsigned char)c) : tolower((unsigned char)c));
    };
    if (nargs <= 1) {
        for (uint32_t i = 0; i < self->len; ++i)
            b[i] = change(b[i]);
        return brindle_native_return(vm, adopt(vm, b, self->len), rindex);
    }
    int64_t n = self->len;
    for (uint16_t a = 1; a < nargs; ++a) {
        if (!brindle_value_isint(args[a])) {
            free(b);
            return brindle_native_error(vm, rindex, "%s",
                                        upper ? "upper() expects either no arguments, or integer arguments."
                                              : "lower() expects either no arguments, or integer arguments.");
        }
        int64_t i = args[a].n < 0 ? args[a].n + n : args[a].n;
        if (i < 0 || i >= n) {
            free(b);
            return brindle_native_error(vm, rindex, "Out of bounds error: index %d beyond bounds 0...%d",
                                        int(i), int(n - 1));
        }
        b[i] = change(b[i]);
    }
    return brindle_native_return(vm, adopt(vm, b, self->len), rindex);
}
BRINDLE_NATIVE(string_upper) {
    return change_case(vm, args, nargs, rindex, true);
}
BRINDLE_NATIVE(string_lower) {
    return change_case(vm, args, nargs, rindex, false);
}

// Returns a list of copies. An empty separator splits into characters; otherwise the text between
// separators is kept, empty pieces included: "a,,b" gives "a", "" and "b".
BRINDLE_NATIVE(string_split) {
    if (nargs != 2 || !brindle_value_isstring(args[1]))
        BRINDLE_FAIL("String.split() expects 1 string separator.");
    brindle_string_t *self = SELF, *sep = BRINDLE_AS_STRING(args[1]);
    brindle_list_t *list = brindle_list_new(vm, 0);
    if (!list) REFUSED();
    auto piece = [&](const char *p, uint32_t len) {
        return brindle_array_push(list->array, brindle_string_to_value(vm, p, len));
    };
    if (sep->len == 0) {
        for (uint32_t i = 0; i < self->len;) {
            uint32_t w = char_width(self, i);
            // A failed push ends the split, and the list is returned with the pieces gathered so
            // far.
            if (!piece(self->s + i, w)) break;
            i += w;
        }
    } else {
        uint32_t start = 0;
        // The test includes len itself, so a separator at the very end still yields a last empty
        // piece: "a," gives "a" and "".
        while (start <= self->len) {
            const char *found = nullptr;
            // Separators are searched in the bytes, zero bytes included.
            for (uint32_t i = start; uint64_t(i) + sep->len <= self->len; ++i)
                if (memcmp(self->s + i, sep->s, sep->len) == 0) {
                    found = self->s + i;
                    break;
                }
            if (!found) {
                piece(self->s + start, self->len - start);
                break;
            }
            if (!piece(self->s + start, uint32_t(found - self->s) - start)) break;
            start = uint32_t(found - self->s) + sep->len;
        }
    }
    BRINDLE_RETURN(brindle_value_from_object(list));
}

// Passes one byte at a time, so a two-byte character causes two calls, where iterate would take
// one step. The result is the elapsed time in nanoseconds. The text is read anew on each pass, so
// a storeat made by the closure shows up in later ones.
BRINDLE_NATIVE(string_loop) {
    if (nargs < 2) BRINDLE_FAIL("Incorrect number of arguments.");
    if (!brindle_value_isclosure(args[1])) BRINDLE_FAIL("Argument must be a Closure.");
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(args[1]);
    brindle_value_t self = args[0];
    uint64_t start = brindle_nanotime();
    for (uint32_t i = 0; i < BRINDLE_AS_STRING(self)->len; ++i) {
        brindle_value_t ch = brindle_string_to_value(vm, BRINDLE_AS_STRING(self)->s + i, 1);
        if (!brindle_members_run(vm, closure, self, &ch, 1, nullptr)) return false;
    }
    BRINDLE_RETURN(brindle_value_from_int(int64_t(brindle_nanotime() - start)));
}

// Steps through byte offsets at character starts: Null asks for the first, an Int for the one
// after it, and false means the end. For one ASCII letter followed by a two-byte character the
// answers are 0, 1, then false, because 1 + 2 reaches the length.
BRINDLE_NATIVE(string_iterate) {
    brindle_string_t *self = SELF;
    brindle_value_t prev = BRINDLE_ARG(1);
    if (self->len == 0) BRINDLE_RETURN(brindle_value_from_bool(false));
    if (brindle_value_isnull_any(prev)) BRINDLE_RETURN(brindle_value_from_int(0));
    if (!brindle_value_isint(prev)) BRINDLE_FAIL("Iterator expects a numeric value here.");
    if (prev.n < 0 || prev.n >= self->len) BRINDLE_RETURN(brindle_value_from_bool(false));
    int64_t next = prev.n + char_width(self, uint32_t(prev.n));
    BRINDLE_RETURN(next < self->len ? brindle_value_from_int(next) : brindle_value_from_bool(false));
}

// Companion of iterate: returns the character at an offset that iterate gave. An offset that is
// not an Int or lies outside the text gives Null.
BRINDLE_NATIVE(string_next) {
    brindle_string_t *self = SELF;
    brindle_value_t at = BRINDLE_ARG(1);
    if (!brindle_value_isint(at) || at.n < 0 || at.n >= self->len) BRINDLE_RETURN(brindle_value_from_null());
    uint32_t i = uint32_t(at.n);
    BRINDLE_RETURN(brindle_string_to_value(vm, self->s + i, char_width(self, i)));
}

BRINDLE_NATIVE(string_number) {
    BRINDLE_RETURN(brindle_convert_string_to_number(SELF, 0));
}

BRINDLE_NATIVE(string_trim) {
    brindle_string_t *self = SELF;
    brindle_value_t m = BRINDLE_ARG(1);
    // Mode 1 trims only the start, 2 only the end, and 0 both. Any other argument counts as 0.
    int64_t mode = brindle_value_isint(m) && m.n >= 0 && m.n <= 2 ? m.n : 0;
    uint32_t start = 0, end = self->len;
    if (mode != 2)
        while (start < end && isspace((unsigned char)self->s[start]))
            ++start;
    // The end never passes start, so a text of spaces alone becomes an empty String and not a
    // negative length.
    if (mode != 1)
        while (end > start && isspace((unsigned char)self->s[end - 1]))
            --end;
    RETURN_COPY(self->s + start, end - start);
}

// Folds the bytes of the first character into a number, ten times the running value plus the next
// byte: "A" gives 65, and the bytes 195 and 169 give 195 * 10 + 169 = 2119. An empty string gives
// 0.
BRINDLE_NATIVE(string_raw) {
    brindle_string_t *self = SELF;
    uint32_t value = 0;
    if (self->len) {
        uint32_t w = char_width(self, 0);
        for (uint32_t i = 0; i < w; ++i)
            value = value * 10u + (unsigned char)self->s[i];
    }
    BRINDLE_RETURN(brindle_value_from_int(value));
}

// Looks the text up as a name in the machine; a name that yields something other than a class
// gives Null.
BRINDLE_NATIVE(string_toclass) {
    brindle_value_t v = brindle_vm_lookup(vm, args[0]);
    BRINDLE_RETURN(brindle_value_isclass(v) ? v : brindle_value_from_null());
}

// Cast called through the class name, hence bound on the metaclass. An aborted conversion returns
// false without adding a message.
BRINDLE_NATIVE(string_exec) {
    if (nargs != 2) BRINDLE_FAIL("A single argument is expected in String casting.");
    brindle_value_t v = brindle_convert_to_string(vm, args[1]);
    if (!brindle_value_isstring(v)) {
        if (vm->aborted) return false;
        BRINDLE_FAIL("Unable to convert object to String.");
    }
    BRINDLE_RETURN(v);
}

void brindle_members_bind_string() {
    struct entry {
        const char *key;
        brindle_c_internal fn;
    };
    // The keys are the names scripts use, operators included, and must match them exactly. A new
    // method needs only a row here; properties and metaclass members are bound separately below.
    const entry methods[] = {
        {"-", string_sub},           {"&&", string_and},
        {"||", string_or},           {"neg", string_neg},
        {"loadat", string_loadat},   {"storeat", string_storeat},
        {"index", string_index},     {"contains", string_contains},
        {"replace", string_replace}, {"count", string_count},
        {"repeat", string_repeat},   {"upper", string_upper},
        {"lower", string_lower},     {"split", string_split},
        {"loop", string_loop},       {"iterate", string_iterate},
        {"next", string_next},       {"number", string_number},
        {"trim", string_trim},       {"raw", string_raw},
        {"toClass", string_toclass},
    };
    for (const entry &e : methods)
        brindle_core_bind_method(brindle_class_string, e.key, e.fn);
    brindle_core_bind_property(brindle_class_string, "length", string_length, nullptr);
    brindle_core_bind_property(brindle_class_string, "bytes", string_bytes, nullptr);
    brindle_core_bind_method(brindle_class_get_meta(brindle_class_string), "exec", string_exec);
}
