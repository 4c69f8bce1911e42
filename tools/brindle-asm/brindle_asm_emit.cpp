// JSON writing of the assembled program, and the pool equality rule.
#include "brindle_asm_model.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace brindle_asm {

// Decides whether two constants may share a pool entry. Kinds must match first, so int 1 and float
// 1.0 stay apart, and arrays compare item by item in order through recursion.
bool constants_equal(const constant &a, const constant &b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case constant::null_k: return true;
    case constant::int_k: return a.i == b.i;
    case constant::bool_k: return a.b == b.b;
    // Floats count as equal when they differ by less than 1e-6: 1.0 and 1.0000005 match, 1.0 and
    // 1.00001 do not. A NaN matches nothing, not even itself.
    case constant::float_k: return std::fabs(a.d - b.d) < 1e-6;
    case constant::string_k: return a.s == b.s;
    case constant::array_k:
        if (a.items.size() != b.items.size()) return false;
        for (size_t i = 0; i < a.items.size(); i++)
            if (!constants_equal(a.items[i], b.items[i])) return false;
        return true;
    case constant::object_k: {
        // Identity comes first because it is the only way two functions or two classes can be
        // equal; line by line comparison exists just for ranges and maps.
        if (a.obj == b.obj) return true;
        const object &x = *a.obj, &y = *b.obj;
        if (x.kind != y.kind) return false;
        if (x.kind == object::range_k) return x.from == y.from && x.to == y.to;
        if (x.kind != object::map_k || x.entries.size() != y.entries.size()) return false;
        // The VM compares maps in table order; treating any order as equal
        // only merges more, which never shifts an index the VM would keep.
        for (const auto &[k, v] : x.entries) {
            bool found = false;
            for (const auto &[k2, v2] : y.entries)
                if (k == k2 && constants_equal(v, v2)) found = true;
            if (!found) return false;
        }
        return true;
    }
    // Raw text is not interpreted, so two raw constants are unequal even when their text is the
    // same.
    case constant::raw_k: return false;
    }
    return false;
}

void write_string(std::string &out, const std::string &s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

namespace {

void newline(std::string &out, int indent) {
    out += '\n';
    out.append(size_t(indent) * 2, ' ');
}

// Seventeen significant digits are enough to read back the same double. A whole number prints
// without a point, so 3.0 gives "3" and gets ".0" appended; otherwise it would look like an
// integer constant in the JSON.
void write_float(std::string &out, double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    out += buf;
    std::string_view t(buf);
    if (t.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// Writes one pool value. Arrays stay on one line, while an object goes to write_object, which
// calls back here for map values, so nesting can be arbitrarily deep.
void write_constant(std::string &out, const constant &c, int indent) {
    switch (c.kind) {
    case constant::null_k: out += "null"; break;
    case constant::int_k: out += std::to_string(c.i); break;
    case constant::float_k: write_float(out, c.d); break;
    case constant::bool_k: out += c.b ? "true" : "false"; break;
    case constant::string_k: write_string(out, c.s); break;
    // Raw text goes out verbatim, with no quoting or escaping, which is how a test can place any
    // JSON in the pool.
    case constant::raw_k: out += c.s; break;
    case constant::object_k: write_object(out, *c.obj, indent); break;
    case constant::array_k:
        out += '[';
        for (size_t i = 0; i < c.items.size(); i++) {
            if (i) out += ", ";
            write_constant(out, c.items[i], indent);
        }
        out += ']';
        break;
    }
}

// Packs words as eight uppercase hex digits each with no separator, so a reader can split by
// length alone: {1, 0xAB} becomes "00000001000000AB". The buffer holds the eight digits and the
// terminator.
std::string hex_words(const std::vector<uint32_t> &words) {
    std::string s;
    s.reserve(words.size() * 8);
    char buf[9];
    for (uint32_t w : words) {
        std::snprintf(buf, sizeof buf, "%08X", w);
        s += buf;
    }
    return s;
}

// Writes "key": value members separated by commas, one per line.
struct members_writer {
    std::string &out;
    int indent;
    bool first = true;

    // Writes the separator, line break and key, but not the value. The caller must append exactly
    // one value to out before the next call, or the object is malformed.
    void key(const std::string &k) {
        if (!first) out += ',';
        first = false;
        newline(out, indent);
        write_string(out, k);
        out += ": ";
    }
};

// A class member key must not be taken by the loader for one of the class's
// own keys, which it matches by prefix.
bool collides_with_class_key(const std::string &k) {
    // The test asks whether k is a prefix of a reserved name, not the reverse: "su" collides
    // because "super" starts with it, while "superb" does not.
    static const char *names[] = {"type", "identifier", "super", "nivar", "sivar", "struct", "meta"};
    if (k.empty()) return true;
    for (const char *n : names)
        if (std::string_view(n).substr(0, k.size()) == k) return true;
    return false;
}

// Writes a function's members in a fixed order, with the set depending on the tag: tag 3 adds the
// index and accessors, tag 0 adds code, pool and parameter data. Raw keys can override a member as
// it is emitted, and raw keys with other names follow at the end.
void write_function(members_writer &w, const object &o) {
    // Names in this set are left out of the closing loop, so a raw key that already took a
    // member's place is not written a second time.
    std::set<std::string> generated = {"type",   "identifier", "tag",     "index", "$get", "$set",
                                       "nparam", "nlocal",     "ntemp",   "nup",   "args", "bytecode",
                                       "lineno", "pool",       "pvalues", "pnames"};
    // Raw keys named like a generated key take its place.
    auto emit = [&](const std::string &k, auto &&value) {
        bool replaced = false;
        for (const raw_key &r : o.raw_keys)
            if (r.key == k) {
                // The loop does not stop at the first match, so several raw keys with the same
                // name are all written, in their stored order.
                w.key(r.key);
                w.out += r.json;
                replaced = true;
            }
        if (!replaced) {
            w.key(k);
            value();
        }
    };
    // Returns a callable instead of text because emit runs it only when no raw key replaces the
    // member. The number is captured by value, since the parameter is gone by the time the
    // callable runs.
    auto num = [&](int v) { return [&w, v] { w.out += std::to_string(v); }; };
    emit("type", [&] { w.out += "\"function\""; });
    emit("identifier", [&] { write_string(w.out, o.identifier); });
    emit("tag", num(o.tag));
    if (o.tag == 3) {
        emit("index", num(o.index));
        if (o.getter) emit("$get", [&] { write_object(w.out, *o.getter, w.indent); });
        if (o.setter) emit("$set", [&] { write_object(w.out, *o.setter, w.indent); });
    }
    emit("nparam", num(o.nparam));
    emit("nlocal", num(o.nlocal));
    emit("ntemp", num(o.ntemp));
    emit("nup", num(o.nup));
    emit("args", [&] { w.out += o.args ? "true" : "false"; });
    if (o.tag == 0) {
        emit("bytecode", [&] {
            // A function without instructions gets a JSON null here, not an empty string, and then
            // has no line table either.
            if (o.code.empty())
                w.out += "null";
            else
                write_string(w.out, hex_words(o.code));
        });
        if (o.has_lineno && !o.code.empty())
            emit("lineno", [&] { write_string(w.out, hex_words(o.lineno)); });
        emit("pool", [&] {
            w.out += '[';
            for (size_t i = 0; i < o.pool.size(); i++) {
                if (i) w.out += ',';
                newline(w.out, w.indent + 1);
                write_constant(w.out, o.pool[i], w.indent + 1);
            }
            // The closing bracket moves to its own line only after entries, so an empty pool is
            // written as [].
            if (!o.pool.empty()) newline(w.out, w.indent);
            w.out += ']';
        });
        if (!o.pvalues.empty())
            emit("pvalues", [&] {
                // A temporary array constant lets write_constant do the brackets, commas and
                // nested values.
                constant arr;
                arr.kind = constant::array_k;
                arr.items = o.pvalues;
                write_constant(w.out, arr, w.indent);
            });
        if (!o.pnames.empty())
            emit("pnames", [&] {
                w.out += '[';
                for (size_t i = 0; i < o.pnames.size(); i++) {
                    if (i) w.out += ", ";
                    write_string(w.out, o.pnames[i]);
                }
                w.out += ']';
            });
    }
    for (const raw_key &r : o.raw_keys)
        if (!generated.count(r.key)) {
            w.key(r.key);
            w.out += r.json;
        }
}

// Writes the class's own keys first, then ordinary members as keyed values, and last the meta
// members as one array without keys.
void write_class(members_writer &w, const object &o) {
    w.key("type");
    w.out += "\"class\"";
    w.key("identifier");
    write_string(w.out, o.identifier);
    if (!o.super.empty()) {
        w.key("super");
        write_string(w.out, o.super);
    }
    w.key("nivar");
    w.out += std::to_string(o.nivar);
    if (o.sivar) {
        w.key("sivar");
        w.out += std::to_string(o.sivar);
    }
    if (o.is_struct) {
        w.key("struct");
        w.out += "true";
    }
    std::set<std::string> used;
    int n = 0;
    for (const member &m : o.members) {
        if (m.meta) continue;
        std::string k = m.key;
        // Only a name taken from the object's identifier goes through the collision check; an
        // explicit key is written as given. A member with no key must therefore have an object.
        if (k.empty()) {
            k = m.obj->identifier;
            // The counter runs across the whole class, so two clashing members become $member1 and
            // $member2. The loop tries again if a generated name was itself used by an earlier
            // member.
            while (collides_with_class_key(k) || used.count(k))
                k = "$member" + std::to_string(++n);
        }
        used.insert(k);
        w.key(k);
        if (m.obj)
            write_object(w.out, *m.obj, w.indent);
        else
            w.out += m.raw;
    }
    bool any_meta = false;
    for (const member &m : o.members)
        any_meta |= m.meta;
    // Without meta members the key is left out altogether instead of being written with an empty
    // array.
    if (!any_meta) return;
    w.key("meta");
    w.out += '[';
    bool first = true;
    for (const member &m : o.members) {
        if (!m.meta) continue;
        if (!first) w.out += ',';
        first = false;
        newline(w.out, w.indent + 1);
        if (m.obj)
            write_object(w.out, *m.obj, w.indent + 1);
        else
            w.out += m.raw;
    }
    newline(w.out, w.indent);
    w.out += ']';
}

} // namespace

// The indent is the level of the closing brace; members sit one level deeper. The opening brace
// goes wherever the caller stopped, so the same code serves as a member value, an array item or
// the outermost object.
void write_object(std::string &out, const object &o, int indent) {
    out += '{';
    // The writer holds a reference to out, so appending through w.out or out reaches the same
    // string and the two can be mixed.
    members_writer w{out, indent + 1};
    switch (o.kind) {
    case object::function_k: write_function(w, o); break;
    case object::class_k: write_class(w, o); break;
    case object::map_k:
        w.key("type");
        out += "\"map\"";
        for (const auto &[k, v] : o.entries) {
            w.key(k);
            write_constant(out, v, w.indent);
        }
        break;
    case object::range_k:
        w.key("type");
        out += "\"range\"";
        w.key("from");
        out += std::to_string(o.from);
        w.key("to");
        out += std::to_string(o.to);
        break;
    }
    newline(out, indent);
    out += '}';
}

} // namespace brindle_asm
