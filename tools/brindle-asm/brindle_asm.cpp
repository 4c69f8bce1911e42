// Parser of the assembly text. Lines are read into blocks (function, class,
// property, map); a function's instructions are handed to the encoder at its
// .end, when its labels and nested objects are all known.
#include "brindle_asm.h"

#include "brindle_asm_model.h"
#include "brindle_asm_parse.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace brindle_asm {

// Gives one line per error in the form compilers use, such as "a.txt:12: error: bad float 1.2.3".
std::string result::error_text(std::string_view filename) const {
    std::string s;
    for (const diagnostic &d : errors) {
        s += filename;
        s += ':' + std::to_string(d.line) + ": error: " + d.message + '\n';
    }
    return s;
}

namespace {

// Decides which words go to strtod. Hexadecimal is ruled out first because 0x1E contains an E, and
// the first character is checked so that a word like "hello" is not taken for a number on account
// of its e.
bool looks_float(const std::string &s) {
    if (s.empty() || s.rfind("0x", 0) == 0 || s.rfind("-0x", 0) == 0) return false;
    return s.find_first_of(".eE") != std::string::npos &&
           (std::isdigit((unsigned char)s[0]) || s[0] == '-' || s[0] == '+' || s[0] == '.');
}

std::string upper(std::string s) {
    for (char &c : s)
        c = char(std::toupper((unsigned char)c));
    return s;
}

} // namespace

// Base 0 reads 0x10 as 16 and 010 as 8. errno is cleared first because strtoll sets it on overflow
// but does not reset it on success; overflow and trailing characters both give nullopt.
std::optional<int64_t> parse_int(const std::string &s) {
    if (s.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end) return std::nullopt;
    return int64_t(v);
}

// Accepts r0 to r255 in either case. The digit test refuses "r+5", which parse_int would read as
// 5, while "r0x10" is register 16.
std::optional<int> parse_reg(const token &t) {
    if (t.kind != token::word || t.text.size() < 2 || (t.text[0] != 'r' && t.text[0] != 'R'))
        return std::nullopt;
    auto v = parse_int(t.text.substr(1));
    if (!v || *v < 0 || *v > 255 || !std::isdigit((unsigned char)t.text[1])) return std::nullopt;
    return int(*v);
}

// Looks through the objects nested directly in this function, not those of an enclosing one. Null
// means the name is unknown.
object *lookup(block &fn, const std::string &name) {
    for (auto &[n, o] : fn.named)
        if (n == name) return o;
    return nullptr;
}

// Reads the constant at t[i] and moves i past it, so callers loop without stepping i themselves.
// On failure it reports one error and gives nullopt. `objects` says whether arrays and @names are
// allowed here.
std::optional<constant> parse_constant(diagnostics &d, block &fn, const std::vector<token> &t, size_t &i,
                                       bool objects) {
    constant c;
    if (i >= t.size()) {
        d.error("missing constant");
        return std::nullopt;
    }
    const token &k = t[i++];
    if (k.kind == token::string) {
        c.kind = constant::string_k;
        c.s = k.text;
        return c;
    }
    if (k.kind == token::lbracket) {
        if (!objects) {
            d.error("an array is not allowed here");
            return std::nullopt;
        }
        c.kind = constant::array_k;
        // Items are parsed with `objects` off, which rules out arrays and @names inside an array.
        // The loop has no increment because the call advances j.
        for (size_t j = 0; j < k.items.size();) {
            auto item = parse_constant(d, fn, k.items, j, false);
            if (!item) return std::nullopt;
            if (item->kind == constant::null_k) {
                d.error("array items must be integers, floats, strings or booleans");
                return std::nullopt;
            }
            c.items.push_back(*item);
        }
        return c;
    }
    if (k.kind != token::word) {
        d.error("unexpected " + k.text);
        return std::nullopt;
    }
    const std::string &w = k.text;
    if (w == "null") return c;
    if (w == "true" || w == "false") {
        c.kind = constant::bool_k;
        c.b = w == "true";
        return c;
    }
    if (w[0] == '@') {
        if (!objects) {
            d.error("an object is not allowed here");
            return std::nullopt;
        }
        // The name must be known when the constant is read. A .pool line or map entry is read at
        // once, so its object has to stand earlier in the function.
        object *o = lookup(fn, w.substr(1));
        if (!o) {
            d.error("no nested object named " + w.substr(1) + " in this function");
            return std::nullopt;
        }
        // Recorded on the object itself, so the mark holds however the constant is copied
        // afterwards.
        o->used = true;
        c.kind = constant::object_k;
        c.obj = o;
        return c;
    }
    // Tried before integers. A value too large for a double, such as 1e999, turns into infinity
    // and is refused.
    if (looks_float(w)) {
        char *end = nullptr;
        double v = std::strtod(w.c_str(), &end);
        if (*end || !std::isfinite(v)) {
            d.error("bad float " + w);
            return std::nullopt;
        }
        c.kind = constant::float_k;
        c.d = v;
        return c;
    }
    if (auto v = parse_int(w)) {
        c.kind = constant::int_k;
        c.i = *v;
        return c;
    }
    d.error("bad constant " + w);
    return std::nullopt;
}

// Gives the index of an equal constant if there is one and appends otherwise. With 1 and "a" in
// the pool, "a" gives 1 and a new 2 goes to index 2.
uint32_t add_pool(object &f, const constant &c) {
    for (size_t i = 0; i < f.pool.size(); i++)
        if (constants_equal(f.pool[i], c)) return uint32_t(i);
    f.pool.push_back(c);
    return uint32_t(f.pool.size() - 1);
}

namespace {

// Reads the source line by line and keeps going after an error, so one run can report many. Each
// open block sits on stack_, innermost last, and lines go to the innermost one. JSON is produced
// at the end, and only without errors.
class parser {
  public:
    result run(std::string_view src);

  private:
    diagnostics d_;
    // Owns the top-level members in the order of the source, which is also their order in the
    // output.
    std::vector<member> top_;
    // A block points to its object, which is owned by top_ or by the parent object. The pointer
    // survives the growth of those vectors because it is the unique_ptr that moves, not the
    // object.
    std::vector<block> stack_;

    void error(int line, std::string msg) { d_.error(line, std::move(msg)); }
    void error(std::string msg) { d_.error(std::move(msg)); }

    bool tokenize(std::string_view text, std::vector<token> &out);
    void line(std::string_view text);
    void raw_directive(std::string_view dir, std::string_view rest);
    void open(const std::string &dir, const std::vector<token> &t);
    void close();
    void function_line(block &b, const std::vector<token> &t);
    void map_line(block &b, const std::vector<token> &t);

    bool header(object &o, const std::vector<token> &t, size_t from, bool &meta);
};

// Splits one line into tokens in two passes: first words, strings and brackets, then arrays
// gathered into single tokens. Commas count as spaces. False means an error was reported and the
// line must be dropped.
bool parser::tokenize(std::string_view text, std::vector<token> &out) {
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Starts a comment. A semicolon inside a string does not get here, because the string
        // branch reads up to the closing quote.
        if (c == ';') break;
        if (std::isspace((unsigned char)c) || c == ',') {
            i++;
        } else if (c == '[' || c == ']') {
            out.push_back({c == '[' ? token::lbracket : token::rbracket, std::string(1, c), {}});
            i++;
        } else if (c == '"') {
            std::string s;
            i++;
            for (;;) {
                if (i >= text.size()) {
                    error("unterminated string");
                    return false;
                }
                char d = text[i++];
                if (d == '"') break;
                if (d != '\\') {
                    s += d;
                    continue;
                }
                // A backslash at the very end of the line goes round once more and is reported as
                // an unterminated string.
                if (i >= text.size()) continue;
                char e = text[i++];
                switch (e) {
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case 'r': s += '\r'; break;
                case '0': s += '\0'; break;
                case 'x': {
                    // Takes exactly two hex digits, so "\x41B" gives "AB".
                    std::string h(text.substr(i, 2));
                    if (h.size() != 2 || !std::isxdigit((unsigned char)h[0]) ||
                        !std::isxdigit((unsigned char)h[1])) {
                        error("bad \\x escape");
                        return false;
                    }
                    s += char(std::strtol(h.c_str(), nullptr, 16));
                    i += 2;
                    break;
                }
                default: s += e;
                }
            }
            out.push_back({token::string, s, {}});
        } else {
            // A word also ends at a quote, so id="a b" comes out as the word id= and a string
            // token, which header() joins again.
            size_t j = i;
            while (j < text.size() && !std::isspace((unsigned char)text[j]) && text[j] != ',' &&
                   text[j] != ';' && text[j] != '[' && text[j] != ']' && text[j] != '"')
                j++;
            out.push_back({token::word, std::string(text.substr(i, j - i)), {}});
            i = j;
        }
    }
    // An array counts as one operand.
    std::vector<token> grouped;
    // Each array becomes one lbracket token with its contents in items, and no rbracket token is
    // left for later code to handle. The inner loop leaves k on the closing bracket, which the
    // outer loop then steps over.
    for (size_t k = 0; k < out.size(); k++) {
        if (out[k].kind == token::rbracket) {
            error("unexpected ]");
            return false;
        }
        if (out[k].kind != token::lbracket) {
            grouped.push_back(std::move(out[k]));
            continue;
        }
        token arr{token::lbracket, "[", {}};
        for (k++; k < out.size() && out[k].kind != token::rbracket; k++) {
            if (out[k].kind == token::lbracket) {
                error("arrays cannot nest");
                return false;
            }
            arr.items.push_back(std::move(out[k]));
        }
        if (k >= out.size()) {
            error("missing ]");
            return false;
        }
        grouped.push_back(std::move(arr));
    }
    out = std::move(grouped);
    return true;
}

// key=value attributes and flags after the name of a block.
bool parser::header(object &o, const std::vector<token> &t, size_t from, bool &meta) {
    for (size_t i = from; i < t.size(); i++) {
        const std::string &w = t[i].text;
        if (t[i].kind != token::word) {
            error("unexpected " + w);
            return false;
        }
        // Handed back apart from the object, because it is the member entry in the class that
        // carries it.
        if (w == "meta") {
            meta = true;
            continue;
        }
        if (w == "args" && o.kind == object::function_k) {
            o.args = true;
            continue;
        }
        if (w == "struct" && o.kind == object::class_k) {
            o.is_struct = true;
            continue;
        }
        size_t eq = w.find('=');
        if (eq == std::string::npos) {
            error("unknown attribute " + w);
            return false;
        }
        std::string key = w.substr(0, eq), val = w.substr(eq + 1);
        if (key == "id") {
            // The value is empty when it was quoted, since the tokenizer splits it off; the next
            // token is then consumed as the value.
            if (val.empty() && i + 1 < t.size() && t[i + 1].kind == token::string) val = t[++i].text;
            o.identifier = val;
            continue;
        }
        if (key == "super" && o.kind == object::class_k) {
            o.super = val;
            continue;
        }
        // Parsed before the key is known, but a bad number is reported only once the key has
        // matched, so a wrong key is named as unknown whatever its value.
        auto v = parse_int(val);
        struct field {
            const char *name;
            int *slot;
            int max;
        };
        field fields[] = {{"tag", &o.tag, 3},           {"nparam", &o.nparam, 65535},
                          {"nlocal", &o.nlocal, 65535}, {"ntemp", &o.ntemp, 65535},
                          {"nup", &o.nup, 65535},       {"index", &o.index, 65535},
                          {"nivar", &o.nivar, 767},     {"sivar", &o.sivar, 767}};
        bool found = false;
        for (field &f : fields)
            if (key == f.name) {
                bool class_key = key == "nivar" || key == "sivar";
                // nivar and sivar are for classes and the other keys for everything else. On a
                // mismatch `found` stays false, so nparam=2 on a class is reported as an unknown
                // attribute.
                if (class_key != (o.kind == object::class_k)) break;
                if (!v || *v < 0 || *v > f.max) {
                    error(key + " must be 0.." + std::to_string(f.max));
                    return false;
                }
                *f.slot = int(*v);
                found = true;
            }
        if (!found) {
            error("unknown attribute " + key);
            return false;
        }
    }
    return true;
}

// Checks that the new block may stand where it is, gives its object to the parent, and pushes a
// block for the lines that follow. Nothing is pushed when a check fails.
void parser::open(const std::string &dir, const std::vector<token> &t) {
    block *parent = stack_.empty() ? nullptr : &stack_.back();
    // A range is complete on its one line, as in `.range NAME 1 5`, so it is not pushed and takes
    // no .end.
    if (dir == ".range") {
        block *fn = parent && parent->kind == block::function_b ? parent : nullptr;
        if (!fn || t.size() != 4) {
            error(".range NAME FROM TO belongs inside a function");
            return;
        }
        auto from = parse_int(t[2].text), to = parse_int(t[3].text);
        if (!from || !to) {
            error("range bounds must be integers");
            return;
        }
        auto o = std::make_unique<object>();
        o->kind = object::range_k;
        o->line = d_.line;
        o->from = *from;
        o->to = *to;
        // The name is recorded before the object is moved into nested; the plain pointer stays
        // good because moving a unique_ptr leaves the object in place.
        fn->named.push_back({t[1].text, o.get()});
        fn->obj->nested.push_back(std::move(o));
        return;
    }
    if (t.size() < 2 || t[1].kind == token::lbracket || t[1].kind == token::rbracket) {
        error(dir + " needs a name");
        return;
    }
    auto o = std::make_unique<object>();
    o->identifier = t[1].text;
    o->line = d_.line;
    block::kind_t kind = block::function_b;
    if (dir == ".class") {
        o->kind = object::class_k;
        kind = block::class_b;
    } else if (dir == ".map") {
        o->kind = object::map_k;
        kind = block::map_b;
    } else if (dir == ".property") {
        // Set before header() reads the attributes, so a tag= on the line replaces it.
        o->tag = 3;
        kind = block::property_b;
    }
    bool meta = false;
    if (!header(*o, t, 2, meta)) return;
    if (meta && (!parent || parent->kind != block::class_b)) {
        error("meta belongs to members of a class");
        return;
    }
    // Taken now because o is empty once its parent has it.
    object *raw = o.get();
    if (!parent) {
        if (kind != block::function_b && kind != block::class_b) {
            error("only functions and classes can be top-level (use .raw for anything else)");
            return;
        }
        top_.push_back({"", std::move(o), "", false});
    } else if (parent->kind == block::function_b) {
        if (kind == block::property_b) {
            error(".property belongs inside a class");
            return;
        }
        // lookup() answers the first match, so a second object of the same name could not be
        // reached by @name.
        if (lookup(*parent, t[1].text)) {
            error("nested object " + t[1].text + " is defined twice");
            return;
        }
        parent->named.push_back({t[1].text, raw});
        parent->obj->nested.push_back(std::move(o));
    } else if (parent->kind == block::class_b) {
        if (kind == block::map_b) {
            error("a class member must be a function, class or property");
            return;
        }
        parent->obj->members.push_back({"", std::move(o), "", meta});
    } else if (parent->kind == block::property_b) {
        // Any name but $get selects the setter here; the check that follows refuses names other
        // than $get and $set before the slot is used.
        std::unique_ptr<object> &slot = t[1].text == "$get" ? parent->obj->getter : parent->obj->setter;
        if (kind != block::function_b || (t[1].text != "$get" && t[1].text != "$set")) {
            error("a property holds only .function $get and .function $set");
            return;
        }
        if (slot) {
            error(t[1].text + " is defined twice");
            return;
        }
        slot = std::move(o);
    } else {
        error(dir + " is not allowed inside a map");
        return;
    }
    // The block keeps the name from the source, not the identifier, which id= may have changed, so
    // the message for a missing .end names what the author of the source wrote.
    block nb{kind, raw, t[1].text, d_.line, {}, {}, {}};
    // `parent` points into stack_ and may dangle after this push, so it must not be used below.
    stack_.push_back(std::move(nb));
}

// Gets the rest of the line untokenized, so commas, brackets and semicolons in JSON arrive intact.
// The JSON itself is copied without being parsed, and a trailing comment would become part of it.
void parser::raw_directive(std::string_view dir, std::string_view rest) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && std::isspace((unsigned char)s.front()))
            s.remove_prefix(1);
        while (!s.empty() && std::isspace((unsigned char)s.back()))
            s.remove_suffix(1);
        return s;
    };
    rest = trim(rest);
    block *b = stack_.empty() ? nullptr : &stack_.back();
    if (dir == ".rawpool") {
        if (!b || b->kind != block::function_b) {
            error(".rawpool belongs inside a function");
            return;
        }
        constant c;
        c.kind = constant::raw_k;
        c.s = std::string(rest);
        b->obj->pool.push_back(c);
        return;
    }
    if (dir == ".rawmeta") {
        if (!b || b->kind != block::class_b) {
            error(".rawmeta belongs inside a class");
            return;
        }
        // A null object marks a raw member, whose text is written out as it is.
        b->obj->members.push_back({"", nullptr, std::string(rest), true});
        return;
    }
    // The key is a bare word or a quoted string (which may be empty).
    std::string key;
    size_t sp = 0;
    // The key ends at the next quote, without escapes. For `"" 5` the key is empty and sp becomes
    // 2, so it passes the test below, where sp is 0 only if nothing followed the directive.
    if (!rest.empty() && rest[0] == '"') {
        sp = rest.find('"', 1);
        if (sp == std::string_view::npos) {
            error("unterminated key");
            return;
        }
        key = std::string(rest.substr(1, sp - 1));
        sp++;
    } else {
        while (sp < rest.size() && !std::isspace((unsigned char)rest[sp]))
            sp++;
        key = std::string(rest.substr(0, sp));
    }
    std::string json(trim(rest.substr(sp)));
    if (sp == 0 || json.empty()) {
        error(std::string(dir) + " needs a key and a JSON value");
        return;
    }
    if (dir == ".rawkey") {
        if (!b || (b->kind != block::function_b && b->kind != block::property_b)) {
            error(".rawkey belongs inside a function");
            return;
        }
        b->obj->raw_keys.push_back({key, json});
    } else if (dir == ".raw") {
        if (!b)
            top_.push_back({key, nullptr, json, false});
        else if (b->kind == block::class_b)
            b->obj->members.push_back({key, nullptr, json, false});
        else
            error(".raw belongs at the top level or inside a class");
    } else {
        error("unknown directive " + std::string(dir));
    }
}

void parser::map_line(block &b, const std::vector<token> &t) {
    block *fn = nullptr;
    // Starts one above the map itself and takes the nearest function, whose nested objects the
    // @names in the map refer to.
    for (auto it = stack_.rbegin() + 1; it != stack_.rend(); ++it)
        if (it->kind == block::function_b) {
            fn = &*it;
            break;
        }
    if (t.size() < 2 || (t[0].kind != token::word && t[0].kind != token::string)) {
        error("a map entry is KEY VALUE");
        return;
    }
    if (t[0].text == "type") {
        error("the key type is written by the assembler");
        return;
    }
    size_t i = 1;
    if (!fn) return;
    std::optional<constant> c = parse_constant(d_, *fn, t, i, true);
    if (!c) return;
    if (c->kind == constant::array_k) {
        error("a map entry cannot hold an array (the loader refuses it)");
        return;
    }
    if (i != t.size()) error("extra tokens after the map entry");
    b.obj->entries.push_back({t[0].text, *c});
}

void parser::function_line(block &b, const std::vector<token> &t) {
    const std::string &w = t[0].text;
    object &f = *b.obj;
    if (w == ".line") {
        // The number applies to the instructions that follow until the next .line, and has to fit
        // in 32 bits.
        auto v = t.size() == 2 ? parse_int(t[1].text) : std::nullopt;
        if (!v || *v < 0 || *v > 0xFFFFFFFFll) {
            error(".line needs a line number");
            return;
        }
        b.srcline = uint32_t(*v);
        f.has_lineno = true;
    } else if (w == ".nocheck") {
        b.nocheck = true;
    } else if (w == ".pnames") {
        for (size_t i = 1; i < t.size(); i++)
            f.pnames.push_back(t[i].text);
    } else if (w == ".pvalues") {
        for (size_t i = 1; i < t.size();) {
            auto c = parse_constant(d_, b, t, i, false);
            if (!c) return;
            f.pvalues.push_back(*c);
        }
    } else if (w == ".pool") {
        for (size_t i = 1; i < t.size();) {
            auto c = parse_constant(d_, b, t, i, true);
            if (!c) return;
            // Entries added earlier on the same line are compared too, so `.pool 1, 1` is refused
            // with entry 0 named. Unlike add_pool(), this does not reuse the equal entry, as that
            // would shift the positions the source lists.
            for (size_t k = 0; k < f.pool.size(); k++)
                if (constants_equal(f.pool[k], *c)) {
                    error("constant equals pool entry " + std::to_string(k) +
                          " (the loader would merge them)");
                    return;
                }
            f.pool.push_back(*c);
        }
    } else if (w[0] == '.') {
        if (w == ".word") {
            if (t.size() != 2) {
                error(".word needs one value");
                return;
            }
        } else {
            error("unknown directive " + w);
            return;
        }
        // Kept as an instruction of its own, so it counts when labels are placed. d_.line is the
        // line in this source; srcline is the one set by .line.
        b.insts.push_back({d_.line, b.srcline, w, {t[1]}});
    } else {
        size_t first = 0;
        // The kind is tested first because a string token may be empty and then has no last
        // character.
        if (t[0].kind == token::word && w.back() == ':') {
            std::string label = w.substr(0, w.size() - 1);
            if (label.empty() || b.labels.count(label)) {
                error(label.empty() ? "empty label" : "label " + label + " is defined twice");
                return;
            }
            // A label stands for the index of the next instruction, so it may have a line of its
            // own. One after the last instruction points just past the end.
            b.labels[label] = b.insts.size();
            first = 1;
            if (t.size() == 1) return;
        }
        if (t[first].kind != token::word) {
            error("expected an instruction");
            return;
        }
        // Operands stay tokens until .end, which lets an instruction name a label or object that
        // comes later. `loop: add r1, r1, r2` is stored as ADD with three operands.
        b.insts.push_back({d_.line, b.srcline, upper(t[first].text), {t.begin() + long(first) + 1, t.end()}});
    }
}

void parser::line(std::string_view text) {
    size_t p = 0;
    while (p < text.size() && std::isspace((unsigned char)text[p]))
        p++;
    std::string_view s = text.substr(p);
    // Has to come before tokenizing, which would refuse nested brackets in JSON and cut it at a
    // semicolon.
    if (s.rfind(".raw", 0) == 0) {
        size_t sp = 0;
        while (sp < s.size() && !std::isspace((unsigned char)s[sp]))
            sp++;
        raw_directive(s.substr(0, sp), s.substr(sp));
        return;
    }
    std::vector<token> t;
    if (!tokenize(s, t) || t.empty()) return;
    // Empty for a quoted first token, so the string ".end" does not close a block.
    const std::string &w = t[0].kind == token::word ? t[0].text : std::string();
    if (w == ".end") {
        if (stack_.empty())
            error(".end without an open block");
        else
            close();
        return;
    }
    if (w == ".function" || w == ".class" || w == ".map" || w == ".range" || w == ".property") {
        open(w, t);
        return;
    }
    if (stack_.empty()) {
        error("expected .function, .class or .raw at the top level");
        return;
    }
    block &b = stack_.back();
    // Classes and properties take only nested blocks and raw directives, which were handled above,
    // so any other line in them is an error.
    switch (b.kind) {
    case block::function_b: function_line(b, t); break;
    case block::map_b: map_line(b, t); break;
    case block::class_b:
    case block::property_b: error("unexpected " + t[0].text + " here"); break;
    }
}

void parser::close() {
    // Nested blocks were closed before, so every @name is known now.
    block &b = stack_.back();
    // Encoding comes before the pop because it works on the block's instructions and labels, which
    // go away with it.
    if (b.kind == block::function_b) encode_function(d_, b);
    stack_.pop_back();
}

result parser::run(std::string_view src) {
    size_t pos = 0;
    // The <= lets a last line without a newline be read. After a final newline it reads one empty
    // line more, which does nothing.
    while (pos <= src.size()) {
        size_t nl = src.find('\n', pos);
        if (nl == std::string_view::npos) nl = src.size();
        d_.line++;
        std::string_view l = src.substr(pos, nl - pos);
        // Sources with CRLF line ends are read the same way.
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line(l);
        pos = nl + 1;
    }
    // Reports unclosed blocks from the innermost outwards, at the line that opened them, and still
    // closes them so that errors in their instructions are found too.
    while (!stack_.empty()) {
        error(stack_.back().line, "missing .end for " + stack_.back().name);
        close();
    }
    result r;
    r.errors = std::move(d_.errors);
    // Errors arrive out of order, since a function is encoded at its .end and a missing .end is
    // reported at the opening line. The stable sort keeps the order within one line.
    std::stable_sort(r.errors.begin(), r.errors.end(),
                     [](const diagnostic &x, const diagnostic &y) { return x.line < y.line; });
    if (!r.errors.empty()) return r;
    std::string out = "{";
    // Counts how often an identifier was used, because JSON keys should not repeat: two top-level
    // functions named f become "f" and "f#1". Raw members are neither counted nor renamed.
    std::map<std::string, int> seen;
    for (size_t i = 0; i < top_.size(); i++) {
        const member &m = top_[i];
        std::string key = m.key;
        if (!m.obj) {
            // raw member: the key as written
        } else if (int n = seen[m.obj->identifier]++; n == 0) {
            key = m.obj->identifier;
        } else {
            key = m.obj->identifier + "#" + std::to_string(n);
        }
        out += i ? ",\n  " : "\n  ";
        write_string(out, key);
        out += ": ";
        if (m.obj)
            write_object(out, *m.obj, 1);
        else
            out += m.raw;
    }
    out += "\n}\n";
    r.ok = true;
    r.json = std::move(out);
    return r;
}

} // namespace

// Uses a fresh parser for each call, so no blocks or errors carry over from one source to the
// next.
result assemble(std::string_view source) {
    parser p;
    return p.run(source);
}

} // namespace brindle_asm
