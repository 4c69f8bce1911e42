// The JSON writer and the script class JSON.
#include "brindle_json.h"
#include "brindle_json_validate.h"

#include "brindle_core.h"
#include "brindle_core_members.h"
#include "brindle_loader.h"
#include "brindle_memory.h"
#include "brindle_serialize.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

// Builds JSON text in a growing buffer and converts between such text and script values for the
// class JSON. Each add or begin call writes a comma if one is due, then the key if the open level
// is an object, then the value, so calls must come in document order with every begin matched by
// an end. Parsing runs the other way: the text is validated, json-parser builds a tree, and
// from_json turns the tree into script values by recursion. The class object and its registration
// count are shared by the whole process, while each json_t belongs to its caller.
static void json_assert(bool ok, const char *expression) {
    if (ok) return;
    fprintf(stderr, "Assertion failed: %s\n", expression);
    abort();
}

// calloc zeroes used, options, label and nlevels, so the top level lands in levels[0] and no comma
// is due before the first value. The caller releases the result with json_free.
json_t *json_new() {
    json_t *json = static_cast<json_t *>(calloc(1, sizeof(json_t)));
    json_assert(json, "json");
    json->buffer = static_cast<char *>(malloc(4096));
    json_assert(json->buffer, "json->buffer");
    json->size = 4096;
    json->levels = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * 8));
    json_assert(json->levels, "json->levels");
    json->levelcap = 8;
    json->levels[json->nlevels++] = JSON_LEVEL_TOP;
    return json;
}

// With anything but the top level left on the stack the process aborts. A caller that gives up
// halfway has to set nlevels back to 1 first, as json_stringify does. Null is accepted.
void json_free(json_t *json) {
    if (!json) return;
    json_assert(json->nlevels == 1 && json->levels[0] == JSON_LEVEL_TOP, "0");
    free(json->levels);
    free(json->buffer);
    free(json);
}

static uint32_t level(json_t *json) {
    return json->levels[json->nlevels - 1];
}

// The stack starts with 8 entries, one of them the top level, so the eighth nested container is
// the first to double it, to 16.
static void push_level(json_t *json, uint32_t l) {
    if (json->nlevels == json->levelcap) {
        json->levelcap *= 2;
        json->levels = static_cast<uint32_t *>(realloc(json->levels, sizeof(uint32_t) * json->levelcap));
        json_assert(json->levels, "json->levels");
    }
    json->levels[json->nlevels++] = l;
}

// levels[0] is never popped, which keeps the index in level() valid. Only the count is checked,
// not the kind, so the caller must pair object with object and array with array.
static void pop_level(json_t *json) {
    json_assert(json->nlevels > 1, "0");
    json->nlevels--;
}

void json_write_raw(json_t *json, const char *bytes, uint64_t length, bool quoted) {
    // The spare 4096 bytes save a realloc on each small write. The first "{" in a new writer gives
    // need = 1 + 0 + 0 + 4096 = 4097, which exceeds the size of 4096, so buffer and size both
    // become 8193.
    uint64_t need = length + (quoted ? 2 : 0) + json->used + 4096;
    if (need >= json->size) {
        json->buffer = static_cast<char *>(realloc(json->buffer, size_t(need + json->size)));
        json_assert(json->buffer, "json->buffer");
        json->size += need;
    }
    char *p = json->buffer + json->used;
    if (quoted) *p++ = '"';
    // The test lets an empty text come with a null pointer, which memcpy does not permit even for
    // zero bytes.
    if (length) memcpy(p, bytes, size_t(length));
    p += length;
    if (quoted) *p++ = '"';
    json->used = uint64_t(p - json->buffer);
}

// One flag serves all nesting levels: a begin clears it so that the first member gets no comma,
// and an end sets it because the closed container is itself a value in its parent. In [[],2] the
// inner end sets it, so the 2 gets its comma.
static void separator(json_t *json) {
    if (json->options & JSON_OPTION_SEPARATOR)
        json_write_raw(json, ",", 1, false);
    else
        json->options |= JSON_OPTION_SEPARATOR;
}

static void write_escaped(json_t *json, const char *text, uint64_t length);

// In an array or at the top level the key is ignored, so callers can pass one without knowing
// where they are.
static void write_key(json_t *json, const char *key) {
    if (!key || level(json) != JSON_LEVEL_OBJECT) return;
    write_escaped(json, key, strlen(key));
    json_write_raw(json, ":", 1, false);
}

// Quoted and escaped: the seven characters with short escapes get them, every
// other control character a \u escape, so the text is always valid JSON.
static void write_escaped(json_t *json, const char *text, uint64_t length) {
    bool plain = true;
    for (uint64_t i = 0; i < length && plain; ++i) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could compare as negative and be
        // taken for control characters.
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == '"' || c == '\\') plain = false;
    }
    if (plain) {
        json_write_raw(json, text, length, true);
        return;
    }
    char *out = static_cast<char *>(malloc(size_t(length) * 6 + 1));
    json_assert(out, "new_buffer");
    uint64_t n = 0;
    for (uint64_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        const char *esc = nullptr;
        switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\b': esc = "\\b"; break;
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\f': esc = "\\f"; break;
        case '\r': esc = "\\r"; break;
        default: break;
        }
        if (esc) {
            out[n++] = esc[0];
            out[n++] = esc[1];
        } else if (c < 0x20) {
            n += uint64_t(snprintf(out + n, 7, "\\u%04x", c));
        } else {
            out[n++] = char(c);
        }
    }
    json_write_raw(json, out, n, true);
    free(out);
}

// Comma and key belong to the enclosing level, so both are written before push_level changes what
// write_key sees. The flag is cleared last, for the first member.
void json_begin_object(json_t *json, const char *key) {
    separator(json);
    write_key(json, key);
    push_level(json, JSON_LEVEL_OBJECT);
    json_write_raw(json, "{", 1, false);
    json->options &= ~JSON_OPTION_SEPARATOR;
}

void json_begin_array(json_t *json, const char *key) {
    separator(json);
    write_key(json, key);
    push_level(json, JSON_LEVEL_ARRAY);
    json_write_raw(json, "[", 1, false);
    json->options &= ~JSON_OPTION_SEPARATOR;
}

void json_end_object(json_t *json) {
    pop_level(json);
    // Needed for an empty container, where no member has set the flag.
    json->options |= JSON_OPTION_SEPARATOR;
    json_write_raw(json, "}", 1, false);
}

void json_end_array(json_t *json) {
    pop_level(json);
    json->options |= JSON_OPTION_SEPARATOR;
    json_write_raw(json, "]", 1, false);
}

// The length is in bytes and the text needs no terminator. A null text still takes its comma and
// key and is written as null, while an empty one becomes a pair of quotes.
void json_add_cstring(json_t *json, const char *key, const char *text, uint64_t length) {
    separator(json);
    write_key(json, key);
    if (!text)
        json_write_raw(json, "null", 4, false);
    else
        write_escaped(json, text, length);
}

void json_add_string(json_t *json, const char *key, const char *text) {
    json_add_cstring(json, key, text, text ? strlen(text) : 0);
}

void json_add_null(json_t *json, const char *key) {
    separator(json);
    write_key(json, key);
    json_write_raw(json, "null", 4, false);
}

void json_add_int(json_t *json, const char *key, int64_t value) {
    char text[32];
    // The longest value, -9223372036854775808, has 20 characters, so 32 bytes hold it with its
    // terminator.
    int n = snprintf(text, sizeof(text), "%" PRId64, value);
    separator(json);
    write_key(json, key);
    json_write_raw(json, text, uint64_t(n), false);
}

bool json_double_text(double value, char *buffer, size_t size) {
    if (!std::isfinite(value)) return false;
    // 1.5 becomes "1.500000", reads back equal and is done. 1e-7 becomes "0.000000", reads back as
    // 0 and goes on to the loop.
    snprintf(buffer, size, "%f", value);
    if (strtod(buffer, nullptr) == value) return true;
    // Rising precision finds the fewest digits that read back equal: 1e-7 succeeds at once as
    // "1e-07". Seventeen significant digits are enough for every finite double.
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(buffer, size, "%.*g", precision, value);
        if (strtod(buffer, nullptr) == value) break;
    }
    return true;
}

void json_add_double(json_t *json, const char *key, double value) {
    // The longest "%f" text has a sign, 309 digits, a point and six decimals, 317 characters in
    // all, so nothing is cut off here.
    char text[512];
    if (!json_double_text(value, text, sizeof(text))) {
        // This has to happen before separator is called, because json_add_null calls it too and a
        // second comma would appear.
        json_add_null(json, key);
        return;
    }
    separator(json);
    write_key(json, key);
    json_write_raw(json, text, strlen(text), false);
}

void json_add_bool(json_t *json, const char *key, bool value) {
    separator(json);
    write_key(json, key);
    json_write_raw(json, value ? "true" : "false", value ? 4 : 5, false);
}

// Only the pointer is kept, so the label text must live until json_get_label picks it up. Outside
// an object the call does nothing.
void json_set_label(json_t *json, const char *label) {
    if (level(json) == JSON_LEVEL_OBJECT) json->label = label;
}

// A pending label wins over key and is used up by this call, so it names one value only. Outside
// an object the result is null and the label stays pending. With no label, a null key aborts the
// process.
const char *json_get_label(json_t *json, const char *key) {
    if (level(json) != JSON_LEVEL_OBJECT) return nullptr;
    if (json->label) {
        const char *label = json->label;
        json->label = nullptr;
        return label;
    }
    json_assert(key, "0");
    return key;
}

// The writer keeps ownership, and the next write may move the buffer, so fetch the pointer after
// the last write and use it before json_free.
const char *json_buffer(json_t *json, uint64_t *length) {
    json_assert(json && json->buffer, "json->buffer");
    if (length) *length = json->used;
    return json->buffer;
}

// Bits are added, not assigned, because the writer keeps its own separator flag in the same field.
void json_set_option(json_t *json, uint32_t bits) {
    json->options |= bits;
}
bool json_option_isset(json_t *json, uint32_t bits) {
    return (json->options & bits) != 0;
}

// MARK: - Script class JSON

// Process-wide (documented singleton): the class and its registration count.
static brindle_class_t *json_class;
static uint32_t json_users;

BRINDLE_NATIVE(json_stringify) {
    if (nargs < 2) BRINDLE_RETURN(brindle_value_from_null());
    brindle_value_t v = args[1];
    char text[512];
    if (brindle_value_isstring(v)) {
        json_t *json = json_new();
        write_escaped(json, BRINDLE_AS_STRING(v)->s, strlen(BRINDLE_AS_STRING(v)->s));
        uint64_t len;
        const char *buf = json_buffer(json, &len);
        // The script string is made before json_free, since buf points into the writer.
        brindle_value_t s = brindle_string_to_value(vm, buf, uint32_t(len));
        json_free(json);
        BRINDLE_RETURN(s);
    }
    if (brindle_value_isnull_any(v)) BRINDLE_RETURN(brindle_string_to_value(vm, "null", 4));
    if (brindle_value_isfloat(v)) {
        if (!json_double_text(v.f, text, sizeof(text))) strcpy(text, "null");
        BRINDLE_RETURN(brindle_string_to_value(vm, text, 0xFFFFFFFF));
    }
    if (brindle_value_isbool(v))
        BRINDLE_RETURN(brindle_string_to_value(vm, v.n ? "true" : "false", 0xFFFFFFFF));
    if (brindle_value_isint(v)) {
        snprintf(text, sizeof(text), "%" PRId64, v.n);
        BRINDLE_RETURN(brindle_string_to_value(vm, text, 0xFFFFFFFF));
    }
    // Values that are not simple go through the serializer, which reports by its result whether v
    // could be written.
    json_t *json = json_new();
    json_set_option(json, JSON_OPTION_NOMAPTYPE | JSON_OPTION_UNDEFNULL);
    bool ok = brindle_value_serialize(nullptr, v, json);
    uint64_t len;
    const char *buf = json_buffer(json, &len);
    // The length is narrowed to 32 bits, so a text too long for that gives null instead of a
    // shortened one.
    brindle_value_t s =
        ok && len < 0xFFFFFFFFu ? brindle_string_to_value(vm, buf, uint32_t(len)) : brindle_value_from_null();
    // The writer's levels are unbalanced after a failed write: reset before freeing.
    json->nlevels = 1;
    json_free(json);
    // Raised only after json_free, so the writer is released on this path too.
    if (!ok) BRINDLE_FAIL("JSON.stringify: a Map with a key that is not a String has no JSON form.");
    BRINDLE_RETURN(s);
}

static brindle_value_t from_json(brindle_vm *vm, json_value *v, uint32_t depth);

// Objects of the program format (function, class, range) are read by the
// program loader; plain objects and typed maps become Maps here, so that
// members of every kind, arrays included, convert.
static brindle_value_t object_from_json(brindle_vm *vm, json_value *v, uint32_t depth) {
    unsigned n = v->u.object.length;
    if (n == 0) return brindle_value_from_null();
    const json_object_entry &first = v->u.object.values[0];
    if (first.name_length >= 4 && memcmp(first.name, "type", 4) == 0) {
        if (first.value->type != json_string) return brindle_value_from_null();
        const char *kind = first.value->u.string.ptr;
        size_t len = first.value->u.string.length;
        static const char *const kinds[] = {"function", "class", "map", "enum", "range"};
        int k = -1;
        for (int i = 0; i < 5 && k < 0; ++i)
            if (len <= strlen(kinds[i]) && memcmp(kind, kinds[i], len) == 0) k = i;
        if (k < 0) return brindle_value_from_null();
        // Indexes 2 and 3 are "map" and "enum", which go on to the Map code below. The other kinds
        // are built by the loader.
        if (k != 2 && k != 3) {
            brindle_object_t *o = brindle_object_deserialize(vm, v);
            if (!o) return brindle_value_from_null();
            // Code from a text is checked like a loaded program before a script
            // can run it. Parse never reports: the verifier's report is muted.
            bool was = vm->aborted, ok = true;
            vm->aborted = true;
            if (o->isa == brindle_class_function)
                ok = brindle_verify_function(vm, static_cast<brindle_function_t *>(o));
            else if (o->isa == brindle_class_class)
                ok = brindle_verify_class(vm, static_cast<brindle_class_t *>(o));
            // The saved value is put back, not false, so a VM that was already aborted stays so.
            vm->aborted = was;
            return ok ? brindle_value_from_object(o) : brindle_value_from_null();
        }
    }
    brindle_map_t *m = brindle_map_new(vm, n < 32 ? 32 : n);
    if (!m) return brindle_value_from_null();
    for (unsigned i = 0; i < n; ++i) {
        const json_object_entry &e = v->u.object.values[i];
        brindle_value_t key = brindle_string_to_value(vm, e.name, e.name_length);
        brindle_map_insert(m, key, from_json(vm, e.value, depth + 1));
    }
    return brindle_value_from_object(m);
}

static brindle_value_t from_json(brindle_vm *vm, json_value *v, uint32_t depth) {
    // The root has depth 0 and each array or object adds one, so a value inside more than 1000
    // containers becomes null, which bounds the recursion. The containers around it are kept.
    if (depth > 1000) return brindle_value_from_null();
    switch (v->type) {
    case json_array: {
        // The count is passed on only below the list limit. A longer array starts from 0 and
        // depends on the pushes to grow.
        brindle_list_t *l =
            brindle_list_new(vm, v->u.array.length < BRINDLE_MAX_LIST ? v->u.array.length : 0);
        if (!l) return brindle_value_from_null();
        for (unsigned i = 0; i < v->u.array.length; ++i)
            brindle_array_push(l->array, from_json(vm, v->u.array.values[i], depth + 1));
        return brindle_value_from_object(l);
    }
    case json_object: return object_from_json(vm, v, depth);
    case json_integer: return brindle_value_from_int(int64_t(v->u.integer));
    case json_double: return brindle_value_from_float(v->u.dbl);
    case json_string: return brindle_string_to_value(vm, v->u.string.ptr, v->u.string.length);
    case json_boolean: return brindle_value_from_bool(v->u.boolean != 0);
    default: return brindle_value_from_null();
    }
}

// json-parser refuses a fraction after an integer part too long for 64 bits
// ("9223372036854775808.5"). From 19 digits on a fraction is below a double's
// resolution, so valid text it refused is read again without such fractions.
static std::string long_fractions_dropped(const char *text, size_t length) {
    std::string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        size_t start = i;
        if (text[i] == '"') {
            // An escape is stepped over as a pair, so the quote in \" does not end the string.
            // Strings are copied unchanged, with any digits in them.
            for (++i; i < length && text[i] != '"'; i += text[i] == '\\' ? 2 : 1) {
            }
            i = i < length ? i + 1 : length;
        } else if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
            if (text[i] == '-') ++i;
            size_t digits = i;
            while (i < length && text[i] >= '0' && text[i] <= '9')
                ++i;
            digits = i - digits;
            // "9223372036854775808.5" has 19 digits before the point, so it comes out as
            // "9223372036854775808", while "12.5" has two and is copied whole.
            if (i < length && text[i] == '.' && digits >= 19) {
                out.append(text + start, i - start);
                for (++i; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
                }
                continue; // an exponent follows as it is
            }
        } else {
            ++i;
        }
        out.append(text + start, i - start);
    }
    return out;
}

json_value *brindle_json_read(const char *text, size_t length) {
    // Validation comes first, so text that json-parser might accept but strict JSON does not is
    // refused here.
    if (!brindle_json_validate(text, length)) return nullptr;
    json_value *tree = json_parse(text, length);
    if (tree) return tree;
    std::string plain = long_fractions_dropped(text, length);
    // An equal size means that no fraction was dropped, so a second parse would fail on the same
    // text.
    return plain.size() == length ? nullptr : json_parse(plain.data(), plain.size());
}

// An argument that is not a String and text that is not JSON both give null, the same result as
// the valid text "null".
BRINDLE_NATIVE(json_parse) {
    brindle_value_t text = BRINDLE_ARG(1);
    if (!brindle_value_isstring(text)) BRINDLE_RETURN(brindle_value_from_null());
    json_value *tree = brindle_json_read(BRINDLE_AS_STRING(text)->s, BRINDLE_AS_STRING(text)->len);
    if (!tree) BRINDLE_RETURN(brindle_value_from_null());
    brindle_value_t v = from_json(vm, tree, 0);
    // The tree is freed only now because from_json reads names and strings straight out of it.
    json_value_free(tree);
    BRINDLE_RETURN(v);
}

// The class is built on the first call only, but every call counts, even without a VM, so each one
// needs its own brindle_json_free. A null or mini VM gets no global JSON.
void brindle_json_register(brindle_vm *vm) {
    if (!json_class) {
        json_class = brindle_class_new_pair(nullptr, "JSON", nullptr, 0, 0);
        json_class->metaclass->is_inited = true;
        brindle_core_bind_method(json_class->metaclass, "stringify", json_stringify);
        brindle_core_bind_method(json_class->metaclass, "parse", json_parse);
    }
    json_users++;
    if (vm && !brindle_vm_ismini(vm)) brindle_vm_setvalue(vm, "JSON", brindle_value_from_object(json_class));
}

void brindle_json_free() {
    // After two registrations the first call lowers the count to 1 and returns, and the second
    // reaches 0 and frees the class.
    if (!json_class || (json_users && --json_users > 0)) return;
    // The meta class goes first, because it is reached through json_class.
    brindle_class_free(nullptr, json_class->metaclass);
    brindle_class_free(nullptr, json_class);
    json_class = nullptr;
}

// True for the class and its meta class alike; before registration or after the last free it is
// false for any argument.
bool brindle_json_isclass(brindle_class_t *c) {
    return c && json_class && (c == json_class || c == json_class->metaclass);
}
