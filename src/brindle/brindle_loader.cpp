/*
 * Turns the JSON form of a compiled program into live VM objects. brindle_vm_loadbuffer parses the
 * text, builds one object for each non-empty top-level entry, verifies functions and classes,
 * publishes the named ones as globals, then links superclasses and returns the module-init
 * closure. object_deserialize picks a reader by kind and the readers call back into it for nested
 * objects, sharing a loader that carries the VM and the depth. Superclasses are stored only as
 * names while reading, because a class may name one that is read later; the linker resolves them
 * once everything exists. The collector is off from the first object until linking is over.
 */
#include "brindle_loader.h"

#include "brindle_fuse.h"
#include "brindle_gc.h"
#include "brindle_memory.h"
#include "brindle_opcodes.h"

#include <string>
#include <vector>

namespace {

const char *const parse_error = "Unable to parse JSON executable file.";

// Nested objects are read recursively; hostile input must not exhaust the C stack.
constexpr int max_depth = 200;

// A pool holds at most 65,536 constants (indexes are 16-bit).
constexpr uint32_t max_pool = 65536;

// State of one load: the VM that receives owned objects, and the current nesting, which
// object_deserialize raises on entry and lowers before it returns.
struct loader {
    brindle_vm *vm;
    int depth = 0;
};

// In each reader, owned true creates the object with the VM, and owned false creates it with a
// null VM, so the reader itself must free it on failure. The result is null when the JSON does not
// fit.
brindle_object_t *object_deserialize(loader &L, json_value *json, bool owned);
brindle_function_t *function_deserialize(loader &L, json_value *json, bool owned);
brindle_class_t *class_deserialize(loader &L, json_value *json, bool owned);
brindle_map_t *map_deserialize(loader &L, json_value *json, bool owned);
brindle_range_t *range_deserialize(loader &L, json_value *json, bool owned);

// A key matches an expected name when it is a prefix of it (over the key's own length).
bool key_is(const json_object_entry &e, const char *name) {
    // Since a short key fits several names, the order of the tests in the callers decides: in a
    // function "i" is taken as "identifier" and "in" as "index". A key longer than the name fails
    // before memcmp can read past the name.
    size_t n = strlen(name);
    return e.name_length <= n && memcmp(e.name, name, e.name_length) == 0;
}

// Works the other way round from key_is: only the first four bytes of the key count, so "$getter"
// matches "$get" while "$ge" does not.
bool key_is4(const json_object_entry &e, const char *name) {
    return e.name_length >= 4 && memcmp(e.name, name, 4) == 0;
}

// Copies by the stored length, so the text does not depend on a terminator.
std::string text_of(const json_value *v) {
    return std::string(v->u.string.ptr, v->u.string.length);
}

enum object_kind { KIND_FUNCTION, KIND_CLASS, KIND_MAP, KIND_RANGE, KIND_BAD };

// Only the first entry is looked at, so "type" has to lead the object. An object that is empty or
// starts with another key is a map; one whose type is not a string or not in the table is
// KIND_BAD, which object_deserialize turns into null.
object_kind kind_of(const json_value *o) {
    if (o->u.object.length == 0) return KIND_MAP;
    const json_object_entry &first = o->u.object.values[0];
    if (first.name_length < 4 || memcmp(first.name, "type", 4) != 0) return KIND_MAP;
    if (first.value->type != json_string) return KIND_BAD;
    // The type text may be a shortened form of a name, so "func" gives KIND_FUNCTION. The five
    // names start with different letters, so their order here does not affect a shortened form. An
    // "enum" is loaded as a plain map.
    static const struct {
        const char *name;
        object_kind kind;
    } kinds[] = {{"function", KIND_FUNCTION},
                 {"class", KIND_CLASS},
                 {"map", KIND_MAP},
                 {"enum", KIND_MAP},
                 {"range", KIND_RANGE}};
    size_t len = first.value->u.string.length;
    for (const auto &k : kinds)
        if (len <= strlen(k.name) && memcmp(first.value->u.string.ptr, k.name, len) == 0) return k.kind;
    return KIND_BAD;
}

// Values made for a pool stay unowned until brindle_function_cpool_add hands
// them over (or frees a duplicate); whatever they contain is owned at once.
void hand_over(loader &L, brindle_object_t *o, bool owned) {
    if (!owned && o) brindle_vm_transfer(L.vm, o);
}

// Counterpart of hand_over for failures: an object created without the VM is freed here by hand,
// while an owned one is left to the VM, since freeing it here too would release it twice.
void discard(brindle_object_t *o, bool owned) {
    if (!owned && o) brindle_object_free(nullptr, o);
}

// A closure the loader makes itself (a global, a member, a getter or setter)
// is never given captures by a CLOSURE: each upvalue it declares is a closed
// one holding null, so code that reads one finds null instead of nothing.
brindle_closure_t *loader_closure(brindle_vm *vm, brindle_function_t *f) {
    brindle_closure_t *c = brindle_closure_new(vm, f);
    // The loop does nothing when the closure has no upvalue array. If an upvalue cannot be made it
    // stops, and the slots after that stay as brindle_closure_new left them.
    for (uint32_t i = 0; c->upvalue && i < f->nupvalues; i++) {
        brindle_upvalue_t *u = brindle_upvalue_new(vm, nullptr);
        if (!u) break;
        // Pointing value at the upvalue's own closed field is what makes it closed: reads and
        // writes through value stay inside the upvalue and need no stack slot.
        u->value = &u->closed;
        c->upvalue[i] = u;
    }
    return c;
}

// Converts one pool entry and returns false when it cannot be a constant, which fails the whole
// function. Strings, lists and objects come back unowned, ready for brindle_function_cpool_add.
bool pool_constant(loader &L, json_value *v, brindle_value_t &out) {
    switch (v->type) {
    case json_null: out = brindle_value_from_null(); return true;
    case json_integer: out = brindle_value_from_int(v->u.integer); return true;
    case json_double: out = brindle_value_from_float(v->u.dbl); return true;
    case json_boolean: out = brindle_value_from_bool(v->u.boolean != 0); return true;
    case json_string:
        out = brindle_string_to_value(nullptr, v->u.string.ptr, v->u.string.length);
        return brindle_value_isstring(out);
    case json_object: {
        brindle_object_t *o = object_deserialize(L, v, false);
        // Unlike in map_value, a nested object that cannot be read is an error here: bytecode
        // refers to constants by index, so an entry must not be dropped or replaced.
        if (!o) return false;
        out = brindle_value_from_object(o);
        return true;
    }
    // A list constant holds only numbers, booleans and strings. A null, an object or a nested
    // array inside it becomes the error value below and rejects the list, so arrays add no
    // recursion.
    case json_array: {
        if (v->u.array.length > BRINDLE_MAX_LIST) return false;
        // The list itself is unowned, but its strings are created with the VM, in line with the
        // rule that the contents of a pool value are owned at once.
        brindle_list_t *list = brindle_list_new(nullptr, v->u.array.length);
        if (!list) return false;
        for (unsigned i = 0; i < v->u.array.length; i++) {
            json_value *item = v->u.array.values[i];
            brindle_value_t x;
            if (item->type == json_integer)
                x = brindle_value_from_int(item->u.integer);
            else if (item->type == json_double)
                x = brindle_value_from_float(item->u.dbl);
            else if (item->type == json_boolean)
                x = brindle_value_from_bool(item->u.boolean != 0);
            else if (item->type == json_string)
                x = brindle_string_to_value(L.vm, item->u.string.ptr, item->u.string.length);
            else
                x = brindle_value_from_error();
            // Nothing else refers to the list yet, so it has to be freed here by hand before
            // failing.
            if (brindle_value_iserror(x) || !brindle_array_push(list->array, x)) {
                brindle_object_free(nullptr, list);
                return false;
            }
        }
        out = brindle_value_from_object(list);
        return true;
    }
    default: return false;
    }
}

// A value of a map entry: objects nested in maps are owned at once.
bool map_value(loader &L, json_value *v, brindle_value_t &out) {
    switch (v->type) {
    case json_null: out = brindle_value_from_null(); return true;
    case json_integer: out = brindle_value_from_int(v->u.integer); return true;
    case json_double: out = brindle_value_from_float(v->u.dbl); return true;
    case json_boolean: out = brindle_value_from_bool(v->u.boolean != 0); return true;
    case json_string:
        out = brindle_string_to_value(L.vm, v->u.string.ptr, v->u.string.length);
        return brindle_value_isstring(out);
    case json_object: {
        brindle_object_t *o = object_deserialize(L, v, true);
        // A nested object that cannot be read, for instance because it lies too deep, becomes null
        // and the map still loads. An array as a value, by contrast, returns false and fails the
        // map.
        out = o ? brindle_value_from_object(o) : brindle_value_from_null();
        return true;
    }
    default: return false;
    }
}

// Frees the elements by hand and sets the count to zero, but leaves the array itself usable, so a
// repeated "pnames" or "pvalues" can fill it again. It fits those two arrays because their strings
// are created without the VM.
void free_values(brindle_value_r &a) {
    for (uint32_t i = 0; i < a.count; i++)
        brindle_value_free(nullptr, a.items[i]);
    a.count = 0;
}

// Reads the entries in file order into f, with the tag, index and accessors kept in locals until
// the end. A failing entry clears ok and leaves the loop, so there is one exit that discards f.
// After the loop the parts are checked against each other, the line table and defaults are brought
// to length, and the tag is applied.
brindle_function_t *function_deserialize(loader &L, json_value *json, bool owned) {
    brindle_vm *vm = L.vm;
    brindle_function_t *f = brindle_function_new(owned ? vm : nullptr, nullptr, 0, 0, 0, nullptr, 0);
    // The tag is applied last: until then f stays a tag-0 function, so freeing
    // it after a failure releases whatever was read into it.
    uint32_t tag = 0;
    uint16_t index = 0;
    uint32_t nlines = 0;
    // Getter in slot 0 and setter in slot 1. Their closures are created with the VM, so they are
    // not freed by hand when the function fails.
    brindle_closure_t *special[2] = {nullptr, nullptr};
    enum {
        S_IDENT,
        S_TAG,
        S_INDEX,
        S_GET,
        S_SET,
        S_NPARAM,
        S_NLOCAL,
        S_NTEMP,
        S_NUP,
        S_ARGS,
        S_CODE,
        S_POOL,
        S_NAMES,
        S_VALUES,
        S_COUNT
    };
    bool seen[S_COUNT] = {};
    bool ok = true;
    // Marks a key as seen and clears ok on a repeat, so a second "tag" or "pool" fails the
    // function instead of replacing the first.
    auto once = [&](int s) {
        if (seen[s]) ok = false;
        seen[s] = true;
        return ok;
    };
    // Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
    auto u16 = [](json_value *v) { return uint16_t(uint64_t(v->u.integer) & 0xFFFF); };

    // Starts at 1 because entry 0 is the "type" that kind_of has already used.
    for (unsigned i = 1; ok && i < json->u.object.length; i++) {
        const json_object_entry &e = json->u.object.values[i];
        json_value *v = e.value;
        // The accessors are accepted only once the tag has been read as EXEC_TYPE_SPECIAL, so
        // "tag" must come before them in the text. They are tested first, by four bytes, before
        // the prefix tests below.
        if (key_is4(e, "$get") || key_is4(e, "$set")) {
            int slot = key_is4(e, "$get") ? 0 : 1;
            if (!once(slot ? S_SET : S_GET) || tag != EXEC_TYPE_SPECIAL || v->type != json_object) {
                ok = false;
                break;
            }
            // The value may be an object of another kind, such as a map, so the class of the
            // result is checked before the cast.
            brindle_object_t *o = object_deserialize(L, v, true);
            if (!o || o->isa != brindle_class_function) {
                ok = false;
                break;
            }
            special[slot] = loader_closure(vm, static_cast<brindle_function_t *>(o));
        } else if (key_is(e, "identifier")) {
            if (!once(S_IDENT) || v->type != json_string) {
                ok = false;
                break;
            }
            free(f->identifier);
            f->identifier = nullptr;
            // A name starting with "$anon" is dropped and the identifier stays null. Later steps
            // take null to mean that the function is neither bound in a class nor published as a
            // global.
            if (v->u.string.length < 5 || memcmp(v->u.string.ptr, "$anon", 5) != 0)
                f->identifier = brindle_string_ndup(v->u.string.ptr, v->u.string.length);
        } else if (key_is(e, "tag")) {
            if (!once(S_TAG) || v->type != json_integer) {
                ok = false;
                break;
            }
            tag = u16(v);
        } else if (key_is(e, "index")) {
            // The explicit check that the tag was seen makes the order binding: an "index" ahead
            // of "tag" fails.
            if (!once(S_INDEX) || v->type != json_integer || !seen[S_TAG] || tag != EXEC_TYPE_SPECIAL) {
                ok = false;
                break;
            }
            index = u16(v);
        } else if (key_is(e, "nparam") || key_is(e, "nlocal") || key_is(e, "ntemp") || key_is(e, "nup")) {
            // The same order of tests as in the condition above, so a shortened key lands in the
            // first field it fits: "n" sets nparams, "nl" sets nlocals.
            int s = key_is(e, "nparam")   ? S_NPARAM
                    : key_is(e, "nlocal") ? S_NLOCAL
                    : key_is(e, "ntemp")  ? S_NTEMP
                                          : S_NUP;
            if (!once(s) || v->type != json_integer) {
                ok = false;
                break;
            }
            uint16_t n = u16(v);
            if (s == S_NPARAM) f->nparams = n;
            if (s == S_NLOCAL) f->nlocals = n;
            if (s == S_NTEMP) f->ntemps = n;
            if (s == S_NUP) f->nupvalues = n;
        } else if (key_is(e, "args")) {
            if (!once(S_ARGS) || v->type != json_boolean) {
                ok = false;
                break;
            }
            f->useargs = v->u.boolean != 0;
        } else if (key_is(e, "bytecode")) {
            // Null is accepted as a function without code, which leaves bytecode null and ninsts
            // at 0.
            if (!once(S_CODE) || tag != EXEC_TYPE_NATIVE ||
                (v->type != json_string && v->type != json_null)) {
                ok = false;
                break;
            }
            if (v->type == json_string && v->u.string.length <= 0xFFFFFFFFu) {
                uint32_t n = 0;
                f->bytecode = brindle_bytecode_from_hex(v->u.string.ptr, uint32_t(v->u.string.length), &n);
                // The instruction count is kept only if decoding gave a buffer, so ninsts is never
                // above 0 without bytecode.
                f->ninsts = f->bytecode ? n : 0;
            }
        } else if (key_is(e, "lineno")) {
            // Other JSON types are ignored, and the last table wins.
            if (v->type != json_string || v->u.string.length > 0xFFFFFFFFu) continue;
            uint32_t *lines =
                brindle_bytecode_from_hex(v->u.string.ptr, uint32_t(v->u.string.length), &nlines);
            free(f->lineno);
            f->lineno = lines;
            if (!lines) nlines = 0;
        } else if (key_is(e, "pnames")) {
            // No call to once here or for "pvalues": a repeat is allowed and replaces the earlier
            // list, which free_values empties first.
            seen[S_NAMES] = true;
            if (tag != EXEC_TYPE_NATIVE || v->type != json_array) {
                ok = false;
                break;
            }
            free_values(f->pname);
            for (unsigned k = 0; ok && k < v->u.array.length; k++) {
                json_value *item = v->u.array.values[k];
                brindle_value_t s =
                    item->type == json_string
                        ? brindle_string_to_value(nullptr, item->u.string.ptr, item->u.string.length)
                        : brindle_value_from_error();
                // A string that could not be added belongs to nobody, so it is freed before the
                // loop ends through ok.
                if (!brindle_value_isstring(s) || !brindle_array_push(f->pname, s)) {
                    brindle_value_free(nullptr, s);
                    ok = false;
                }
            }
        } else if (key_is(e, "pvalues")) {
            seen[S_VALUES] = true;
            if (tag != EXEC_TYPE_NATIVE || v->type != json_array) {
                ok = false;
                break;
            }
            free_values(f->pvalue);
            for (unsigned k = 0; ok && k < v->u.array.length; k++) {
                json_value *item = v->u.array.values[k];
                brindle_value_t x;
                switch (item->type) {
                case json_integer: x = brindle_value_from_int(item->u.integer); break;
                case json_double: x = brindle_value_from_float(item->u.dbl); break;
                case json_string:
                    x = brindle_string_to_value(nullptr, item->u.string.ptr, item->u.string.length);
                    break;
                case json_boolean: x = brindle_value_from_bool(item->u.boolean != 0); break;
                // An object of whatever content stands for an undefined default, as JSON has no
                // such value; a JSON null, or an array, gives null.
                case json_object: x = brindle_value_from_undefined(); break;
                default: x = brindle_value_from_null(); break;
                }
                if (!brindle_array_push(f->pvalue, x)) {
                    brindle_value_free(nullptr, x);
                    ok = false;
                }
            }
        } else if (key_is(e, "pool")) {
            if (!once(S_POOL) || tag != EXEC_TYPE_NATIVE || v->type != json_array) {
                ok = false;
                break;
            }
            for (unsigned k = 0; ok && k < v->u.array.length; k++) {
                brindle_value_t c;
                // The count is tested before the constant is built, so no unowned value is left
                // over when the pool is full. The limit applies to constants stored, not to
                // entries read, because duplicates are freed instead of added.
                if (f->cpool.count >= max_pool || !pool_constant(L, v->u.array.values[k], c)) {
                    ok = false;
                    break;
                }
                brindle_function_cpool_add(vm, f, c);
            }
        }
        // "purity" is the compiler's own: written out, never read back, so no
        // value or repeat of it fails a function.
    }
    if (!ok) {
        discard(f, owned);
        return nullptr;
    }
    // The presence of "pool" counts even when it was empty, so a special function cannot carry
    // one.
    bool native_data = f->bytecode || f->cpool.count || f->pname.count || f->pvalue.count || seen[S_POOL];
    // Tags 1 and 2 need a native function or a bridge record that no program
    // can carry; the verifier names them, anything above 3 is not a tag at all.
    if (tag > EXEC_TYPE_SPECIAL || (tag != EXEC_TYPE_NATIVE && native_data)) {
        discard(f, owned);
        return nullptr;
    }
    // The line table follows the code: one entry per instruction.
    if (f->lineno && f->ninsts == 0) {
        free(f->lineno);
        f->lineno = nullptr;
    } else if (f->lineno) {
        uint32_t n = nlines;
        if (n != f->ninsts) {
            // The new table is zero-filled and takes the shorter of the two lengths: with 3 lines
            // for 5 instructions the last two entries are 0, with 7 lines the last two are
            // dropped. If calloc fails the function loads without line numbers.
            uint32_t *lines = static_cast<uint32_t *>(calloc(f->ninsts, sizeof(uint32_t)));
            if (lines) memcpy(lines, f->lineno, sizeof(uint32_t) * (n < f->ninsts ? n : f->ninsts));
            free(f->lineno);
            f->lineno = lines;
        }
    }
    // Defaults cover every parameter after the receiver, so the call path
    // never reads past them; missing ones stay undefined.
    if (f->pvalue.count && f->nparams > 1) {
        while (f->pvalue.count < uint32_t(f->nparams - 1))
            if (!brindle_array_push(f->pvalue, brindle_value_from_undefined())) {
                discard(f, owned);
                return nullptr;
            }
    }
    // A special function has no use for the three arrays, so they are released before the index
    // and accessors are stored. The pool needs no emptying, as a special function that had "pool"
    // was rejected above.
    if (tag == EXEC_TYPE_SPECIAL) {
        free_values(f->pname);
        free_values(f->pvalue);
        brindle_array_free(f->pname);
        brindle_array_free(f->pvalue);
        brindle_array_free(f->cpool);
        f->index = index;
        f->special[0] = special[0];
        f->special[1] = special[1];
    }
    f->tag = tag;
    // Runs last, when code, line table and tag have their final form.
    brindle_function_fuse(f);
    return f;
}

// Members are bound under their own identifier, not under the JSON key they were stored at. An
// unnamed function or an object of another kind is passed over without failing the class.
bool class_bind_object(loader &L, brindle_class_t *c, brindle_object_t *o) {
    if (o->isa == brindle_class_function) {
        brindle_function_t *f = static_cast<brindle_function_t *>(o);
        if (!f->identifier) return true;
        brindle_closure_t *closure = loader_closure(L.vm, f);
        brindle_class_bind(c, f->identifier, brindle_value_from_object(closure));
    } else if (o->isa == brindle_class_class) {
        brindle_class_t *k = static_cast<brindle_class_t *>(o);
        if (k->identifier) brindle_class_bind(c, k->identifier, brindle_value_from_object(k));
    }
    return true;
}

void report_ivar_limit(loader &L, brindle_class_t *c) {
    brindle_vm_report_error(L.vm, "Maximum number of allowed ivars (%d) reached for class %s.", 768,
                            c->identifier ? c->identifier : "");
}

brindle_class_t *class_deserialize(loader &L, json_value *json, bool owned) {
    // A class needs at least its type, its identifier in second place, and one more entry. The
    // identifier is taken by position because the class pair must exist before members can be
    // bound to it.
    if (json->u.object.length < 3) return nullptr;
    const json_object_entry &id = json->u.object.values[1];
    if (!key_is(id, "identifier") || id.value->type != json_string) return nullptr;
    std::string name = text_of(id.value);
    brindle_class_t *c = brindle_class_new_pair(owned ? L.vm : nullptr, name.c_str(), nullptr, 0, 0);
    if (!c) return nullptr;
    // For a pool constant only the class itself waits for the pool; its metaclass goes to the VM
    // at once like other contents.
    hand_over(L, c->metaclass, owned);
    brindle_class_t *meta = c->metaclass;
    enum { S_SUPER, S_NIVAR, S_SIVAR, S_STRUCT, S_META, S_COUNT };
    bool seen[S_COUNT] = {};
    bool ok = true;
    for (unsigned i = 2; ok && i < json->u.object.length; i++) {
        const json_object_entry &e = json->u.object.values[i];
        json_value *v = e.value;
        int s = key_is(e, "super")    ? S_SUPER
                : key_is(e, "nivar")  ? S_NIVAR
                : key_is(e, "sivar")  ? S_SIVAR
                : key_is(e, "struct") ? S_STRUCT
                : key_is(e, "meta")   ? S_META
                                      : -1;
        // Each of the five reserved keys may appear once; keys that match none of them are members
        // and may repeat.
        if (s >= 0) {
            if (seen[s]) {
                ok = false;
                break;
            }
            seen[s] = true;
        }
        switch (s) {
        case S_SUPER:
            if (v->type != json_string) {
                ok = false;
            } else if (text_of(v) != "Object") {
                free(c->superlook);
                c->superlook = brindle_string_ndup(v->u.string.ptr, v->u.string.length);
            }
            break;
        case S_NIVAR:
        case S_SIVAR:
            // Negative counts are refused before the cast to uint32_t, which would turn -1 into
            // 4294967295.
            if (v->type != json_integer || v->u.integer < 0) {
                ok = false;
            } else if (v->u.integer > BRINDLE_MAX_IVARS ||
                       !brindle_class_grow(s == S_NIVAR ? c : meta, uint32_t(v->u.integer))) {
                report_ivar_limit(L, c);
                ok = false;
            }
            break;
        // The presence of the key is enough; its value is not looked at.
        case S_STRUCT: c->is_struct = true; break;
        case S_META:
            if (v->type != json_array) {
                ok = false;
                break;
            }
            for (unsigned k = 0; ok && k < v->u.array.length; k++) {
                json_value *item = v->u.array.values[k];
                // Entries of "meta" that are not objects are skipped, whereas a direct member that
                // is not an object fails the class.
                if (item->type != json_object) continue;
                brindle_object_t *o = object_deserialize(L, item, true);
                ok = o && class_bind_object(L, meta, o);
            }
            break;
        default: {
            if (v->type != json_object) {
                ok = false;
                break;
            }
            brindle_object_t *o = object_deserialize(L, v, true);
            ok = o && class_bind_object(L, c, o);
        }
        }
    }
    if (!ok) {
        discard(c, owned);
        return nullptr;
    }
    return c;
}

brindle_map_t *map_deserialize(loader &L, json_value *json, bool owned) {
    uint32_t n = json->u.object.length;
    // Capacity is at least 32 and otherwise the number of entries.
    brindle_map_t *m = brindle_map_new(owned ? L.vm : nullptr, n < 32 ? 32 : n);
    if (!m) return nullptr;
    // Starts at 0, unlike the other readers: a map need not begin with "type", and if it does,
    // that entry is stored as an ordinary key.
    for (unsigned i = 0; i < json->u.object.length; i++) {
        const json_object_entry &e = json->u.object.values[i];
        brindle_value_t value;
        if (!map_value(L, e.value, value)) {
            discard(m, owned);
            return nullptr;
        }
        // Keys, like the values from map_value, are created with the VM, so discarding an unowned
        // map after a failure leaves them to the VM.
        brindle_value_t key = brindle_string_to_value(L.vm, e.name, e.name_length);
        if (!brindle_value_isstring(key)) {
            discard(m, owned);
            return nullptr;
        }
        brindle_map_insert(m, key, value);
    }
    return m;
}

// Both bounds are optional and default to 0, and unknown keys are ignored. A repeated bound or one
// that is not an integer gives null; nothing has been created by then, so there is nothing to
// discard.
brindle_range_t *range_deserialize(loader &L, json_value *json, bool owned) {
    int64_t bounds[2] = {0, 0};
    bool seen[2] = {false, false};
    for (unsigned i = 1; i < json->u.object.length; i++) {
        const json_object_entry &e = json->u.object.values[i];
        int s = key_is(e, "from") ? 0 : key_is(e, "to") ? 1 : -1;
        if (s < 0) continue;
        if (seen[s] || e.value->type != json_integer) return nullptr;
        seen[s] = true;
        bounds[s] = e.value->u.integer;
    }
    return brindle_range_new(owned ? L.vm : nullptr, bounds[0], bounds[1], true);
}

brindle_object_t *object_deserialize(loader &L, json_value *json, bool owned) {
    // With depth starting at 0, 200 nested objects are read and the next one gives null. What that
    // means is up to the caller: a pool or a class fails, a map stores null.
    if (!json || json->type != json_object || L.depth >= max_depth) return nullptr;
    L.depth++;
    brindle_object_t *o = nullptr;
    switch (kind_of(json)) {
    case KIND_FUNCTION: o = function_deserialize(L, json, owned); break;
    case KIND_CLASS: o = class_deserialize(L, json, owned); break;
    case KIND_MAP: o = map_deserialize(L, json, owned); break;
    case KIND_RANGE: o = range_deserialize(L, json, owned); break;
    case KIND_BAD: break;
    }
    L.depth--;
    return o;
}

// MARK: - Linking

struct linker {
    brindle_vm *vm;
    // Outermost object first, with the one being linked last.
    std::vector<brindle_object_t *> stack;    // objects being linked, for the superclass search
    std::vector<brindle_class_t *> resolving; // classes whose superclass is being resolved
};

bool link_object(linker &K, brindle_object_t *o);

// Searches the enclosing objects from the outside in, so an outer class wins over an inner one of
// the same name, and the globals come last. In a class it looks among the members, in a native
// function among the pool's classes.
brindle_class_t *find_superclass(linker &K, const char *name) {
    size_t len = strlen(name);
    for (brindle_object_t *o : K.stack) {
        if (o->isa == brindle_class_class) {
            brindle_value_t *v =
                brindle_hash_lookup_cstring(static_cast<brindle_class_t *>(o)->htable, name, uint32_t(len));
            if (v && brindle_value_isclass(*v)) return BRINDLE_AS_CLASS(*v);
        } else if (o->isa == brindle_class_function) {
            brindle_function_t *f = static_cast<brindle_function_t *>(o);
            if (f->tag != EXEC_TYPE_NATIVE) continue;
            for (uint32_t i = 0; i < f->cpool.count; i++) {
                brindle_value_t k = f->cpool.items[i];
                if (brindle_value_isclass(k) && BRINDLE_AS_CLASS(k)->identifier &&
                    strcmp(BRINDLE_AS_CLASS(k)->identifier, name) == 0)
                    return BRINDLE_AS_CLASS(k);
            }
        }
    }
    brindle_value_t g = brindle_vm_getvalue(K.vm, name, uint32_t(len));
    return brindle_value_isclass(g) ? BRINDLE_AS_CLASS(g) : nullptr;
}

bool chain_contains(brindle_class_t *from, brindle_class_t *c) {
    for (brindle_class_t *k = from; k; k = k->superclass)
        if (k == c) return true;
    return false;
}

// Looks up the stored name and sets the superclass, handling a waiting superclass first. Returns
// true at once when there is no name left, so a class already resolved on behalf of a subclass is
// not resolved again when its own turn comes.
bool resolve_superclass(linker &K, brindle_class_t *c) {
    char *name = c->superlook;
    if (!name) return true;
    // Cleared before the search, which also marks the class as being handled. The name is now
    // owned by this call, which frees it at the end on success and failure alike.
    c->superlook = nullptr;
    const char *cname = c->identifier ? c->identifier : "";
    brindle_class_t *super = find_superclass(K, name);
    bool ok = true;
    bool cycle = false;
    if (!super) {
        brindle_vm_report_error(K.vm, "Unable to find superclass %s of class %s.", name, cname);
        ok = false;
    } else {
        // If A names B and B names A, resolving A pushes A and goes on to B, which finds A in this
        // list and reports the cycle. Without the test, and with superlook already cleared, B
        // would take A as finished.
        for (brindle_class_t *r : K.resolving)
            cycle |= r == super;
        if (!cycle && super->superlook) {
            // A superclass still waiting for its own superclass is resolved
            // first, so the ivar counts inherited here are final.
            K.resolving.push_back(c);
            ok = resolve_superclass(K, super);
            K.resolving.pop_back();
        }
        // The chain search covers what the list does not: a class naming itself is not yet in
        // resolving, but it is the first link of its own chain. The test on ok keeps a failure in
        // the superclass from being reported a second time here.
        if (ok && (cycle || chain_contains(super, c))) {
            brindle_vm_report_error(K.vm, "Superclass %s of class %s would make a cycle.", name, cname);
            ok = false;
        }
        if (ok && !brindle_class_setsuper(c, super)) {
            brindle_vm_report_error(K.vm, "Maximum number of allowed ivars (%d) reached for class %s.", 768,
                                    cname);
            ok = false;
        }
    }
    free(name);
    return ok;
}

void collect_value(brindle_hash_t *, brindle_value_t, brindle_value_t value, void *data) {
    static_cast<std::vector<brindle_value_t> *>(data)->push_back(value);
}

// Copies the member values out first, so the recursion does not run inside the table's iteration
// and the first failure can stop the loop. A closure is linked through its function; values of
// other kinds need no linking.
bool link_members(linker &K, brindle_class_t *c) {
    std::vector<brindle_value_t> members;
    brindle_hash_iterate(c->htable, collect_value, &members);
    for (brindle_value_t v : members) {
        brindle_object_t *o = nullptr;
        if (brindle_value_isclosure(v))
            o = BRINDLE_AS_CLOSURE(v)->f;
        else if (brindle_value_isfunction(v) || brindle_value_isclass(v))
            o = v.p;
        if (o && !link_object(K, o)) return false;
    }
    return true;
}

// Links o and what it contains, depth first, stopping at the first failure. The push and the pop
// at the end frame the whole visit, so nested classes can find superclasses among the objects
// around them.
bool link_object(linker &K, brindle_object_t *o) {
    K.stack.push_back(o);
    bool ok = true;
    if (o->isa == brindle_class_class) {
        brindle_class_t *c = static_cast<brindle_class_t *>(o);
        ok = resolve_superclass(K, c) && link_members(K, c);
        // The metaclass is walked without being pushed, so classes inside it search the members of
        // c, not those of the metaclass.
        if (ok && c->metaclass && c->metaclass != brindle_class_object && c->metaclass != c)
            ok = link_members(K, c->metaclass);
    } else if (o->isa == brindle_class_function) {
        brindle_function_t *f = static_cast<brindle_function_t *>(o);
        if (f->tag == EXEC_TYPE_NATIVE) {
            for (uint32_t i = 0; ok && i < f->cpool.count; i++) {
                brindle_value_t k = f->cpool.items[i];
                // Maps, lists and ranges in a pool are passed over, as only functions and classes
                // can lead to a superclass name.
                if (brindle_value_isfunction(k) || brindle_value_isclass(k)) ok = link_object(K, k.p);
            }
        } else if (f->tag == EXEC_TYPE_SPECIAL) {
            for (brindle_closure_t *s : f->special)
                if (ok && s && s->f) ok = link_object(K, s->f);
        }
    } else {
        // A map or range as a top-level entry is read without complaint and ends here, failing the
        // load.
        brindle_vm_report_error(K.vm, "Unable to recognize object type.");
        ok = false;
    }
    K.stack.pop_back();
    return ok;
}

// Decides which top-level entries brindle_vm_loadbuffer skips. An entry of 0 or false is ignored,
// while 1, true or an array, even an empty one, is not empty and, being no object, fails the load.
bool is_empty_member(const json_value *v) {
    switch (v->type) {
    case json_none:
    case json_null: return true;
    case json_object: return v->u.object.length == 0;
    case json_boolean: return !v->u.boolean;
    case json_integer: return v->u.integer == 0;
    case json_double: return v->u.dbl == 0.0;
    case json_string: return v->u.string.length == 0;
    default: return false;
    }
}

bool is_moduleinit(const char *identifier) {
    // The identifier may be a shortened form, so "$module" counts as well; a longer name does not.
    size_t n = strlen(identifier);
    return n <= strlen("$moduleinit") && memcmp(identifier, "$moduleinit", n) == 0;
}

} // namespace

// This and the four functions below only read: they neither verify functions nor resolve
// superclasses, so a class returned from them may still hold its superclass as a name.
brindle_object_t *brindle_object_deserialize(brindle_vm *vm, json_value *json) {
    loader L{vm};
    return object_deserialize(L, json, true);
}

brindle_function_t *brindle_function_deserialize(brindle_vm *vm, json_value *json) {
    loader L{vm};
    if (!json || json->type != json_object || kind_of(json) != KIND_FUNCTION) return nullptr;
    return function_deserialize(L, json, true);
}

brindle_class_t *brindle_class_deserialize(brindle_vm *vm, json_value *json) {
    loader L{vm};
    if (!json || json->type != json_object || kind_of(json) != KIND_CLASS) return nullptr;
    return class_deserialize(L, json, true);
}

brindle_map_t *brindle_map_deserialize(brindle_vm *vm, json_value *json) {
    loader L{vm};
    if (!json || json->type != json_object || kind_of(json) != KIND_MAP) return nullptr;
    return map_deserialize(L, json, true);
}

brindle_range_t *brindle_range_deserialize(brindle_vm *vm, json_value *json) {
    loader L{vm};
    if (!json || json->type != json_object || kind_of(json) != KIND_RANGE) return nullptr;
    return range_deserialize(L, json, true);
}

// Returns null both on failure and when the text has no module-init function; only a failure also
// reports an error. A null vm gives null with no report.
brindle_closure_t *brindle_vm_loadbuffer(brindle_vm *vm, const char *text, size_t length) {
    if (!vm) return nullptr;
    json_settings settings = {};
    char message[json_error_max];
    json_value *root = text ? json_parse_ex(&settings, text, length, message) : nullptr;
    if (!root || root->type != json_object) {
        if (root) json_value_free(root);
        brindle_vm_report_error(vm, "%s", parse_error);
        return nullptr;
    }

    // Until they are published, the new objects are held only by local variables the collector
    // does not know, so it must stay off while they are built.
    brindle_gc_setenabled(vm, false);
    loader L{vm};
    std::vector<brindle_object_t *> loaded;
    bool ok = true;
    for (unsigned i = 0; ok && i < root->u.object.length; i++) {
        json_value *v = root->u.object.values[i].value;
        if (is_empty_member(v)) continue;
        brindle_object_t *o = v->type == json_object ? object_deserialize(L, v, true) : nullptr;
        if (!o) {
            brindle_vm_report_error(vm, "%s", parse_error);
            ok = false;
        } else {
            loaded.push_back(o);
        }
    }
    // The tree is released on success and failure alike; the steps below work on the loaded
    // objects only.
    json_value_free(root);

    // Nothing is published before every function has passed the verifier.
    for (size_t i = 0; ok && i < loaded.size(); i++) {
        brindle_object_t *o = loaded[i];
        if (o->isa == brindle_class_function)
            ok = brindle_verify_function(vm, static_cast<brindle_function_t *>(o));
        else if (o->isa == brindle_class_class)
            ok = brindle_verify_class(vm, static_cast<brindle_class_t *>(o));
    }

    brindle_closure_t *moduleinit = nullptr;
    // Publishing has to come before linking, because find_superclass falls back to the globals and
    // that is how one top-level class finds another from the same text.
    for (size_t i = 0; ok && i < loaded.size(); i++) {
        brindle_object_t *o = loaded[i];
        if (o->isa == brindle_class_function) {
            brindle_function_t *f = static_cast<brindle_function_t *>(o);
            brindle_closure_t *closure = loader_closure(vm, f);
            if (!f->identifier) continue; // anonymous: nothing can name it
            // The module-init closure goes to the caller instead of the globals. If several
            // functions match, the last one is returned.
            if (is_moduleinit(f->identifier))
                moduleinit = closure;
            else
                brindle_vm_setvalue(vm, f->identifier, brindle_value_from_object(closure));
        } else if (o->isa == brindle_class_class) {
            brindle_class_t *c = static_cast<brindle_class_t *>(o);
            brindle_vm_setvalue(vm, c->identifier, brindle_value_from_object(c));
        }
    }

    if (ok && !loaded.empty()) {
        linker K{vm, {}, {}};
        for (size_t i = 0; ok && i < loaded.size(); i++)
            ok = link_object(K, loaded[i]);
    }

    // The module-init closure is no global: keep it through the collection
    // that re-enabling may start.
    if (moduleinit) brindle_gc_temp_push(vm, moduleinit);
    brindle_gc_setenabled(vm, true);
    if (moduleinit) brindle_gc_temp_pop(vm, moduleinit);
    return ok ? moduleinit : nullptr;
}
