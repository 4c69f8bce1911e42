// Writer of the program format: script values and program objects as the
// loader reads them back.
#include "brindle_serialize.h"

#include "brindle_core.h"
#include "brindle_hash.h"

#include <cstdio>

// Each word becomes eight upper-case digits, highest four bits first, which is the text
// brindle_bytecode_from_hex reads. A RET with no operands is 3 << 26, so it is written as
// 0C000000.
static void write_hex(json_t *json, const char *key, const uint32_t *words, uint32_t n) {
    static const char digits[] = "0123456789ABCDEF";
    char *text = static_cast<char *>(malloc(size_t(n) * 8 + 1));
    if (!text) {
        fprintf(stderr, "Assertion failed: text\n");
        abort();
    }
    for (uint32_t i = 0; i < n; ++i)
        for (int d = 0; d < 8; ++d)
            text[i * 8 + d] = digits[(words[i] >> (28 - 4 * d)) & 0xF];
    // The text has no terminator, so its length has to be passed along with it.
    json_add_cstring(json, key, text, uint64_t(n) * 8);
    free(text);
}

// Keys a loader reading a function or class object takes for its own (a key
// matches an expected name it is a prefix of).
static bool is_reserved(const char *name, const char *const *keys, size_t nkeys) {
    // An empty name is a prefix of every key and so counts as reserved. Against "super", the names
    // "s" and "sup" are reserved while "superb" is not, because it is longer than the key.
    size_t len = strlen(name);
    if (len == 0) return true;
    for (size_t i = 0; i < nkeys; ++i)
        if (len <= strlen(keys[i]) && memcmp(name, keys[i], len) == 0) return true;
    return false;
}

// Items are written without labels and in order, because code refers to pool constants by their
// index. The loop stops at the first item that fails.
bool brindle_function_array_serialize(const char *key, brindle_value_r *values, json_t *json) {
    json_begin_array(json, key);
    bool ok = true;
    for (uint32_t i = 0; ok && i < values->count; ++i)
        ok = brindle_value_serialize(nullptr, values->items[i], json);
    json_end_array(json);
    return ok;
}

// The common members come first, then those that depend on the tag: native functions add code and
// pools, special ones add their accessors, and other tags add nothing. On failure the object is
// left open, and so are those around it; brindle_program_serialize copes with that at its end. A
// caller that wants a key other than the identifier sets it with json_set_label just before the
// call.
bool brindle_function_serialize(brindle_function_t *f, json_t *json) {
    char anon[64];
    const char *identifier = f->identifier;
    if (!identifier) {
        // A nameless function is named after its address, so two that are alive at once cannot
        // collide. The text lives in this frame, which is enough because it is used only during
        // this call.
        snprintf(anon, sizeof(anon), "$anon_%p", static_cast<void *>(f));
        identifier = anon;
    }
    json_begin_object(json, json_get_label(json, identifier));
    json_add_string(json, "type", "function");
    json_add_string(json, "identifier", identifier);
    json_add_int(json, "tag", f->tag);
    json_add_int(json, "nparam", f->nparams);
    json_add_bool(json, "args", f->useargs);
    bool ok = true;
    if (f->tag == EXEC_TYPE_NATIVE) {
        json_add_int(json, "nlocal", f->nlocals);
        json_add_int(json, "ntemp", f->ntemps);
        json_add_int(json, "nup", f->nupvalues);
        json_add_double(json, "purity", f->purity);
        // The count leaves out the RET0 word that brindle_function_new puts past the end, so the
        // padding is not written. A function with no instructions gets a null here.
        if (f->bytecode && f->ninsts) {
            write_hex(json, "bytecode", f->bytecode, f->ninsts);
            if (f->lineno) write_hex(json, "lineno", f->lineno, f->ninsts);
        } else {
            json_add_null(json, "bytecode");
        }
        // The pool is written even when it is empty; parameter values and names appear only when
        // there are some.
        ok = brindle_function_array_serialize("pool", &f->cpool, json);
        if (ok && f->pvalue.count) ok = brindle_function_array_serialize("pvalues", &f->pvalue, json);
        if (ok && f->pname.count) ok = brindle_function_array_serialize("pnames", &f->pname, json);
    } else if (f->tag == EXEC_TYPE_SPECIAL) {
        json_add_int(json, "index", f->index);
        const char *names[2] = {"$get", "$set"};
        // A missing accessor is simply left out. One closure that serves as both getter and setter
        // is written under both keys.
        for (int i = 0; ok && i < 2; ++i) {
            brindle_closure_t *c = f->special[i];
            if (!c || !c->f) continue;
            json_set_label(json, names[i]);
            ok = brindle_function_serialize(c->f, json);
        }
    }
    if (ok) json_end_object(json);
    return ok;
}

// State for one walk over a member table. The callback returns nothing and so cannot stop the
// walk; instead ok stays false after the first failure and the remaining calls do nothing.
struct member_writer {
    json_t *json;
    uint32_t counter;
    bool ok;
};

// Writes the functions and classes among a table's members; values of other kinds and keys that
// are not Strings are passed over.
static void write_member(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    member_writer *w = static_cast<member_writer *>(data);
    if (!w->ok || !brindle_value_isstring(key)) return;
    static const char *const class_keys[] = {"type",  "identifier", "super", "nivar",
                                             "sivar", "struct",     "meta"};
    const char *name = BRINDLE_AS_STRING(key)->s;
    char label[64];
    const char *use = name;
    // Members share one JSON object with the class's own keys, so a method named "s" or "meta"
    // would be taken for "super" or "meta". It goes under "$member1", "$member2" and so on
    // instead, and the identifier inside the written object still carries the function's or
    // class's own name.
    if (is_reserved(name, class_keys, sizeof(class_keys) / sizeof(*class_keys))) {
        snprintf(label, sizeof(label), "$member%u", ++w->counter);
        use = label;
    }
    brindle_function_t *f = nullptr;
    if (brindle_value_isclosure(value))
        f = BRINDLE_AS_CLOSURE(value)->f;
    else if (brindle_value_isfunction(value))
        f = BRINDLE_AS_FUNCTION(value);
    if (f) {
        // Bridged constructors are found by their member name.
        char *saved = nullptr;
        // Only names longer than "$init" qualify, such as "$init2". The function borrows the
        // member name as its identifier for the length of the write, and the old pointer must come
        // back even when the write fails, or the function would be left pointing into the text of
        // the table's key.
        bool rename = strncmp(name, "$init", 5) == 0 && strlen(name) > 5;
        if (rename) {
            saved = f->identifier;
            f->identifier = const_cast<char *>(name);
        }
        json_set_label(w->json, use);
        w->ok = brindle_function_serialize(f, w->json);
        if (rename) f->identifier = saved;
    } else if (brindle_value_isclass(value)) {
        json_set_label(w->json, use);
        w->ok = brindle_class_serialize(BRINDLE_AS_CLASS(value), w->json);
    }
}

// Each table gets a fresh writer, so the "$member" numbers start again at 1 for a class and for
// its meta class.
bool brindle_hash_serialize(brindle_hash_t *table, json_t *json) {
    member_writer w = {json, 0, true};
    brindle_hash_iterate(table, write_member, &w);
    return w.ok;
}

// Variables a class declares itself, without those it inherits.
static uint32_t own_ivars(brindle_class_t *c) {
    // brindle_class_setsuper adds the superclass's variables to the class's count, and this takes
    // them off again: 3 own plus 2 inherited make 5, and 3 is written. When the superclass has
    // more variables than the class, nothing is subtracted, so the unsigned result cannot wrap.
    brindle_class_t *super = c->superclass;
    uint32_t inherited = super && super->nivars <= c->nivars ? super->nivars : 0;
    return c->nivars - inherited;
}

bool brindle_class_serialize(brindle_class_t *c, json_t *json) {
    const char *identifier = c->identifier ? c->identifier : "";
    json_begin_object(json, json_get_label(json, identifier));
    json_add_string(json, "type", "class");
    json_add_string(json, "identifier", identifier);
    // A superclass named "Object" is not written as such. The name in superlook is used instead
    // when there is no superclass or when it is still the plain Object class.
    if (c->superclass && c->superclass->identifier && strcmp(c->superclass->identifier, "Object") != 0)
        json_add_string(json, "super", c->superclass->identifier);
    else if (!c->superclass && c->superlook)
        json_add_string(json, "super", c->superlook);
    else if (c->superclass == brindle_class_object && c->superlook)
        json_add_string(json, "super", c->superlook);
    json_add_int(json, "nivar", own_ivars(c));
    brindle_class_t *meta = c->metaclass;
    // A meta class has brindle_class_object as its metaclass, so this test keeps the static parts
    // from being written for a class that is itself a meta class.
    bool has_meta = meta && meta != c && meta != brindle_class_object;
    if (has_meta) {
        // Statics made room for by the superclass's meta class (the meta class's
        // own superclass is always Class).
        brindle_class_t *super = c->superclass;
        // The same subtraction as for instance variables, one level up: 3 statics with 1 from the
        // superclass's meta class give a "sivar" of 2. A result of 0 is left out.
        brindle_class_t *supermeta = super ? brindle_class_get_meta(super) : nullptr;
        uint32_t inherited =
            supermeta && supermeta != super && supermeta->nivars <= meta->nivars ? supermeta->nivars : 0;
        if (meta->nivars - inherited) json_add_int(json, "sivar", meta->nivars - inherited);
    }
    if (c->is_struct) json_add_bool(json, "struct", true);
    // Instance members go straight into the class's object beside "type" and "super", while static
    // members are kept apart under "meta".
    bool ok = brindle_hash_serialize(c->htable, json);
    if (ok && has_meta && brindle_hash_count(meta->htable)) {
        json_begin_array(json, "meta");
        ok = brindle_hash_serialize(meta->htable, json);
        if (ok) json_end_array(json);
    }
    if (ok) json_end_object(json);
    return ok;
}

// The class is recorded by name only and the variables by position, so reading them back depends
// on the class keeping its variable order. Host data in xdata is not written.
bool brindle_instance_serialize(brindle_instance_t *instance, json_t *json) {
    brindle_class_t *c = instance->instance_class;
    json_begin_object(json, json_get_label(json, "instance"));
    json_add_string(json, "type", "instance");
    json_add_string(json, "class", c && c->identifier ? c->identifier : "");
    bool ok = true;
    if (instance->nivars) {
        json_begin_array(json, "ivar");
        for (uint32_t i = 0; ok && i < instance->nivars; ++i)
            ok = brindle_value_serialize(nullptr, instance->ivars[i], json);
        if (ok) json_end_array(json);
    }
    if (ok) json_end_object(json);
    return ok;
}

// No flag for an exclusive bound is needed, since brindle_range_new has already turned it into an
// inclusive one: 1 up to but not including 5 is held and written as 1 to 4.
void brindle_range_serialize(brindle_range_t *r, json_t *json) {
    json_begin_object(json, json_get_label(json, "range"));
    json_add_string(json, "type", "range");
    json_add_int(json, "from", r->from);
    json_add_int(json, "to", r->to);
    json_end_object(json);
}

struct map_writer {
    json_t *json;
    bool ok;
    bool skip_type; // the entry "type" was written as the object's type member
};

static bool is_type_key(brindle_value_t key) {
    return brindle_value_isstring(key) && BRINDLE_AS_STRING(key)->len == 4 &&
           memcmp(BRINDLE_AS_STRING(key)->s, "type", 4) == 0;
}

static void write_entry(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    map_writer *w = static_cast<map_writer *>(data);
    if (!w->ok) return;
    // JSON member names are text, so a single key of another kind fails the whole write, and the
    // false travels up through every enclosing container.
    if (!brindle_value_isstring(key)) {
        w->ok = false;
        return;
    }
    if (w->skip_type && is_type_key(key)) return;
    w->ok = brindle_value_serialize(BRINDLE_AS_STRING(key)->s, value, w->json);
}

// Writes only the members; the caller opens and closes the object around them. With
// JSON_OPTION_NOMAPTYPE set, no type member is added and an entry named "type" is written like the
// others.
bool brindle_map_serialize_iterator(brindle_map_t *m, json_t *json) {
    map_writer w = {json, true, false};
    if (!json_option_isset(json, JSON_OPTION_NOMAPTYPE)) {
        // A map read from a program keeps its "type" member as an entry: written
        // back as the type member, once.
        brindle_value_t key = brindle_string_to_value(nullptr, "type", 4);
        // The key was made without a machine and is ours to free. The slot found belongs to the
        // map's table, so it stays valid after the key is gone.
        brindle_value_t *t = brindle_hash_lookup(m->hash, key);
        brindle_value_free(nullptr, key);
        bool kind =
            t && brindle_value_isstring(*t) &&
            (strcmp(BRINDLE_AS_STRING(*t)->s, "map") == 0 || strcmp(BRINDLE_AS_STRING(*t)->s, "enum") == 0);
        json_add_string(json, "type", kind ? BRINDLE_AS_STRING(*t)->s : "map");
        w.skip_type = kind;
    }
    brindle_hash_iterate(m->hash, write_entry, &w);
    return w.ok;
}

bool brindle_value_serialize(const char *label, brindle_value_t v, json_t *json) {
    // Objects write themselves under the label through json_get_label.
    const char *key = json->levels[json->nlevels - 1] == JSON_LEVEL_OBJECT ? label : nullptr;
    if (!v.isa) return true;
    if (brindle_value_isnull(v)) {
        json_add_null(json, key);
        return true;
    }
    // Undefined has the same class as null and differs only in its number, so it is written as an
    // empty object to keep the two apart, unless the option asks for null.
    if (brindle_value_isundefined(v)) {
        if (json_option_isset(json, JSON_OPTION_UNDEFNULL)) {
            json_add_null(json, key);
        } else {
            json_begin_object(json, key);
            json_end_object(json);
        }
        return true;
    }
    if (brindle_value_isbool(v)) {
        json_add_bool(json, key, v.n != 0);
        return true;
    }
    if (brindle_value_isint(v)) {
        json_add_int(json, key, v.n);
        return true;
    }
    if (brindle_value_isfloat(v)) {
        json_add_double(json, key, v.f);
        return true;
    }
    // Int, Bool and Float keep their payload in the value itself, so a null pointer means
    // something only once those kinds have been dealt with.
    if (!v.p) return true;
    if (brindle_value_isstring(v)) {
        json_add_cstring(json, key, BRINDLE_AS_STRING(v)->s, BRINDLE_AS_STRING(v)->len);
        return true;
    }
    if (brindle_value_isfunction(v) || brindle_value_isclosure(v)) {
        // A closure is written as its function alone; the values it has captured are not part of
        // the output.
        brindle_function_t *f =
            brindle_value_isfunction(v) ? BRINDLE_AS_FUNCTION(v) : BRINDLE_AS_CLOSURE(v)->f;
        if (!f) return true;
        json_set_label(json, label);
        return brindle_function_serialize(f, json);
    }
    if (brindle_value_isclass(v)) {
        json_set_label(json, label);
        return brindle_class_serialize(BRINDLE_AS_CLASS(v), json);
    }
    if (brindle_value_isrange(v)) {
        json_set_label(json, label);
        brindle_range_serialize(BRINDLE_AS_RANGE(v), json);
        return true;
    }
    if (brindle_value_isinstance(v)) {
        json_set_label(json, label);
        return brindle_instance_serialize(BRINDLE_AS_INSTANCE(v), json);
    }
    if (brindle_value_islist(v) || brindle_value_ismap(v)) {
        // A container already being written stands for a cycle.
        if (v.p->visited) {
            json_add_null(json, key);
            return true;
        }
        v.p->visited = true;
        bool ok = true;
        if (brindle_value_islist(v)) {
            json_begin_array(json, key);
            brindle_list_t *l = BRINDLE_AS_LIST(v);
            for (uint32_t i = 0; ok && i < l->array.count; ++i)
                ok = brindle_value_serialize(nullptr, l->array.items[i], json);
            if (ok) json_end_array(json);
        } else {
            json_begin_object(json, key);
            ok = brindle_map_serialize_iterator(BRINDLE_AS_MAP(v), json);
            if (ok) json_end_object(json);
        }
        // The mark covers only the time the container is open, so a list that appears twice side
        // by side is written in full both times. It is cleared on failure too, or later writes
        // would take the container for a cycle.
        v.p->visited = false;
        return ok;
    }
    // Fibers, upvalues and anything else have no JSON form: nothing is written.
    return true;
}

struct program_writer {
    json_t *json;
    bool ok;
};

// Globals that are neither closures nor classes are not written. The table's key is ignored, as
// each object goes under its own identifier. Classes with host data and those whose name starts
// with "$$" are left out as well.
static void write_global(brindle_hash_t *, brindle_value_t, brindle_value_t value, void *data) {
    program_writer *w = static_cast<program_writer *>(data);
    if (!w->ok) return;
    if (brindle_value_isclosure(value)) {
        brindle_function_t *f = BRINDLE_AS_CLOSURE(value)->f;
        // Host natives are the host's, not the program's.
        if (!f || f->tag == EXEC_TYPE_INTERNAL || f->tag == EXEC_TYPE_BRIDGED) return;
        w->ok = brindle_function_serialize(f, w->json);
    } else if (brindle_value_isclass(value)) {
        brindle_class_t *c = BRINDLE_AS_CLASS(value);
        if (brindle_iscore_class(c) || brindle_opt_isclass(c) || brindle_class_is_anon(c) || c->xdata) return;
        w->ok = brindle_class_serialize(c, w->json);
    }
}

// Globals come first, in table order, and the module init function last. The length answered does
// not count the terminator, and length may be null.
char *brindle_program_serialize(brindle_vm *vm, brindle_closure_t *moduleinit, size_t *length) {
    if (!vm || !vm->context) return nullptr;
    json_t *json = json_new();
    json_begin_object(json, nullptr);
    program_writer w = {json, true};
    brindle_hash_iterate(vm->context, write_global, &w);
    if (w.ok && moduleinit && moduleinit->f) w.ok = brindle_function_serialize(moduleinit->f, json);
    char *text = nullptr;
    if (w.ok) {
        json_end_object(json);
        uint64_t len;
        const char *buf = json_buffer(json, &len);
        text = static_cast<char *>(malloc(size_t(len) + 1));
        if (text) {
            memcpy(text, buf, size_t(len));
            text[len] = 0;
            if (length) *length = size_t(len);
        }
    }
    // A failed writer returns with its objects and arrays still open, so the level count is put
    // back by hand before the writer is freed.
    json->nlevels = 1;
    json_free(json);
    return text;
}
