// Parser and checker of the assembly text. Lines are read into blocks
// (function, class, property, map); a function's instructions are encoded at
// its .end, when its labels and nested objects are all known.
#include "brindle_asm.h"

#include "brindle/brindle_opcodes.h"
#include "brindle_asm_model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace brindle_asm {

std::string result::error_text(std::string_view filename) const {
    std::string s;
    for (const diagnostic &d : errors) {
        s += filename;
        s += ':' + std::to_string(d.line) + ": error: " + d.message + '\n';
    }
    return s;
}

namespace {

struct token {
    enum kind_t { word, string, lbracket, rbracket } kind;
    std::string text;
    std::vector<token> items; // an array: lbracket holding everything up to its ]
};

// Operand shapes of the opcodes.
enum form_t {
    F_NONE,
    F_A,
    F_AB,
    F_ABC,
    F_KEY,
    F_CALL,
    F_K,
    F_G,
    F_I,
    F_U,
    F_MOVE,
    F_JUMP,
    F_JUMPF,
    F_N,
    F_RANGE,
    F_SETLIST,
    F_CLOSURE
};

struct opinfo {
    const char *name;
    form_t form;
};

const opinfo ops[BRINDLE_OPCODE_COUNT] = {
    {"RET0", F_NONE},       {"HALT", F_NONE},       {"NOP", F_NONE},       {"RET", F_A},
    {"CALL", F_CALL},       {"LOAD", F_KEY},        {"LOADS", F_KEY},      {"LOADAT", F_KEY},
    {"LOADK", F_K},         {"LOADG", F_G},         {"LOADI", F_I},        {"LOADU", F_U},
    {"MOVE", F_MOVE},       {"STORE", F_KEY},       {"STOREAT", F_KEY},    {"STOREG", F_G},
    {"STOREU", F_U},        {"JUMP", F_JUMP},       {"JUMPF", F_JUMPF},    {"SWITCH", F_NONE},
    {"ADD", F_ABC},         {"SUB", F_ABC},         {"DIV", F_ABC},        {"MUL", F_ABC},
    {"REM", F_ABC},         {"AND", F_ABC},         {"OR", F_ABC},         {"LT", F_ABC},
    {"GT", F_ABC},          {"EQ", F_ABC},          {"LEQ", F_ABC},        {"GEQ", F_ABC},
    {"NEQ", F_ABC},         {"EQQ", F_ABC},         {"NEQQ", F_ABC},       {"IS", F_ABC},
    {"MATCH", F_ABC},       {"NEG", F_AB},          {"NOT", F_AB},         {"LSHIFT", F_ABC},
    {"RSHIFT", F_ABC},      {"BAND", F_ABC},        {"BOR", F_ABC},        {"BXOR", F_ABC},
    {"BNOT", F_AB},         {"MAPNEW", F_N},        {"LISTNEW", F_N},      {"RANGENEW", F_RANGE},
    {"SETLIST", F_SETLIST}, {"CLOSURE", F_CLOSURE}, {"CLOSE", F_A},        {"CHECK", F_A},
    {"RESERVED2", F_NONE},  {"RESERVED3", F_NONE},  {"RESERVED4", F_NONE}, {"RESERVED5", F_NONE},
    {"RESERVED6", F_NONE},
};

const std::pair<const char *, uint32_t> loadk_specials[] = {
    {"SUPER", CPOOL_VALUE_SUPER},         {"NULL", CPOOL_VALUE_NULL}, {"UNDEFINED", CPOOL_VALUE_UNDEFINED},
    {"ARGUMENTS", CPOOL_VALUE_ARGUMENTS}, {"TRUE", CPOOL_VALUE_TRUE}, {"FALSE", CPOOL_VALUE_FALSE},
    {"_FUNC", CPOOL_VALUE_FUNC},
};

struct instruction {
    int line;
    uint32_t srcline;
    std::string op; // upper-cased mnemonic, "CAPTURE" or ".word"
    std::vector<token> args;
};

struct block {
    enum kind_t { function_b, class_b, property_b, map_b } kind;
    object *obj;
    std::string name; // the name @references use
    int line;
    // function blocks
    std::vector<instruction> insts;
    std::map<std::string, size_t> labels;
    std::vector<std::pair<std::string, object *>> named;
    uint32_t srcline = 0;
    bool nocheck = false;
};

class parser {
  public:
    result run(std::string_view src);

  private:
    std::vector<diagnostic> errors_;
    std::vector<member> top_;
    std::vector<block> stack_;
    int line_ = 0;

    void error(int line, std::string msg) { errors_.push_back({line, std::move(msg)}); }
    void error(std::string msg) { error(line_, std::move(msg)); }

    bool tokenize(std::string_view text, std::vector<token> &out);
    void line(std::string_view text);
    void raw_directive(std::string_view dir, std::string_view rest);
    void open(const std::string &dir, const std::vector<token> &t);
    void close();
    void function_line(block &b, const std::vector<token> &t);
    void map_line(block &b, const std::vector<token> &t);
    void finish_function(block &b);

    std::optional<constant> parse_constant(block &fn, const std::vector<token> &t, size_t &i, bool objects);
    object *lookup(block &fn, const std::string &name);
    uint32_t add_pool(object &f, const constant &c);
    bool header(object &o, const std::vector<token> &t, size_t from, bool &meta);
};

std::optional<int64_t> parse_int(const std::string &s) {
    if (s.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end) return std::nullopt;
    return int64_t(v);
}

bool looks_float(const std::string &s) {
    if (s.empty() || s.rfind("0x", 0) == 0 || s.rfind("-0x", 0) == 0) return false;
    return s.find_first_of(".eE") != std::string::npos &&
           (std::isdigit((unsigned char)s[0]) || s[0] == '-' || s[0] == '+' || s[0] == '.');
}

std::optional<int> parse_reg(const token &t) {
    if (t.kind != token::word || t.text.size() < 2 || (t.text[0] != 'r' && t.text[0] != 'R'))
        return std::nullopt;
    auto v = parse_int(t.text.substr(1));
    if (!v || *v < 0 || *v > 255 || !std::isdigit((unsigned char)t.text[1])) return std::nullopt;
    return int(*v);
}

std::string upper(std::string s) {
    for (char &c : s)
        c = char(std::toupper((unsigned char)c));
    return s;
}

bool parser::tokenize(std::string_view text, std::vector<token> &out) {
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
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
                if (i >= text.size()) continue;
                char e = text[i++];
                switch (e) {
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case 'r': s += '\r'; break;
                case '0': s += '\0'; break;
                case 'x': {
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

object *parser::lookup(block &fn, const std::string &name) {
    for (auto &[n, o] : fn.named)
        if (n == name) return o;
    return nullptr;
}

// A literal (or, when objects is set, an @name or an array) starting at t[i].
std::optional<constant> parser::parse_constant(block &fn, const std::vector<token> &t, size_t &i,
                                               bool objects) {
    constant c;
    if (i >= t.size()) {
        error("missing constant");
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
            error("an array is not allowed here");
            return std::nullopt;
        }
        c.kind = constant::array_k;
        for (size_t j = 0; j < k.items.size();) {
            auto item = parse_constant(fn, k.items, j, false);
            if (!item) return std::nullopt;
            if (item->kind == constant::null_k) {
                error("array items must be integers, floats, strings or booleans");
                return std::nullopt;
            }
            c.items.push_back(*item);
        }
        return c;
    }
    if (k.kind != token::word) {
        error("unexpected " + k.text);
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
            error("an object is not allowed here");
            return std::nullopt;
        }
        object *o = lookup(fn, w.substr(1));
        if (!o) {
            error("no nested object named " + w.substr(1) + " in this function");
            return std::nullopt;
        }
        o->used = true;
        c.kind = constant::object_k;
        c.obj = o;
        return c;
    }
    if (looks_float(w)) {
        char *end = nullptr;
        double d = std::strtod(w.c_str(), &end);
        if (*end || !std::isfinite(d)) {
            error("bad float " + w);
            return std::nullopt;
        }
        c.kind = constant::float_k;
        c.d = d;
        return c;
    }
    if (auto v = parse_int(w)) {
        c.kind = constant::int_k;
        c.i = *v;
        return c;
    }
    error("bad constant " + w);
    return std::nullopt;
}

uint32_t parser::add_pool(object &f, const constant &c) {
    for (size_t i = 0; i < f.pool.size(); i++)
        if (constants_equal(f.pool[i], c)) return uint32_t(i);
    f.pool.push_back(c);
    return uint32_t(f.pool.size() - 1);
}

// key=value attributes and flags after the name of a block.
bool parser::header(object &o, const std::vector<token> &t, size_t from, bool &meta) {
    for (size_t i = from; i < t.size(); i++) {
        const std::string &w = t[i].text;
        if (t[i].kind != token::word) {
            error("unexpected " + w);
            return false;
        }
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
            if (val.empty() && i + 1 < t.size() && t[i + 1].kind == token::string) val = t[++i].text;
            o.identifier = val;
            continue;
        }
        if (key == "super" && o.kind == object::class_k) {
            o.super = val;
            continue;
        }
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

void parser::open(const std::string &dir, const std::vector<token> &t) {
    block *parent = stack_.empty() ? nullptr : &stack_.back();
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
        o->line = line_;
        o->from = *from;
        o->to = *to;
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
    o->line = line_;
    block::kind_t kind = block::function_b;
    if (dir == ".class") {
        o->kind = object::class_k;
        kind = block::class_b;
    } else if (dir == ".map") {
        o->kind = object::map_k;
        kind = block::map_b;
    } else if (dir == ".property") {
        o->tag = 3;
        kind = block::property_b;
    }
    bool meta = false;
    if (!header(*o, t, 2, meta)) return;
    if (meta && (!parent || parent->kind != block::class_b)) {
        error("meta belongs to members of a class");
        return;
    }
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
    block nb{kind, raw, t[1].text, line_, {}, {}, {}};
    stack_.push_back(std::move(nb));
}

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
        b->obj->members.push_back({"", nullptr, std::string(rest), true});
        return;
    }
    // The key is a bare word or a quoted string (which may be empty).
    std::string key;
    size_t sp = 0;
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
    std::optional<constant> c = parse_constant(*fn, t, i, true);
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
            auto c = parse_constant(b, t, i, false);
            if (!c) return;
            f.pvalues.push_back(*c);
        }
    } else if (w == ".pool") {
        for (size_t i = 1; i < t.size();) {
            auto c = parse_constant(b, t, i, true);
            if (!c) return;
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
        b.insts.push_back({line_, b.srcline, w, {t[1]}});
    } else {
        size_t first = 0;
        if (t[0].kind == token::word && w.back() == ':') {
            std::string label = w.substr(0, w.size() - 1);
            if (label.empty() || b.labels.count(label)) {
                error(label.empty() ? "empty label" : "label " + label + " is defined twice");
                return;
            }
            b.labels[label] = b.insts.size();
            first = 1;
            if (t.size() == 1) return;
        }
        if (t[first].kind != token::word) {
            error("expected an instruction");
            return;
        }
        b.insts.push_back({line_, b.srcline, upper(t[first].text), {t.begin() + long(first) + 1, t.end()}});
    }
}

void parser::line(std::string_view text) {
    size_t p = 0;
    while (p < text.size() && std::isspace((unsigned char)text[p]))
        p++;
    std::string_view s = text.substr(p);
    if (s.rfind(".raw", 0) == 0) {
        size_t sp = 0;
        while (sp < s.size() && !std::isspace((unsigned char)s[sp]))
            sp++;
        raw_directive(s.substr(0, sp), s.substr(sp));
        return;
    }
    std::vector<token> t;
    if (!tokenize(s, t) || t.empty()) return;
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
    if (b.kind == block::function_b) finish_function(b);
    stack_.pop_back();
}

void parser::finish_function(block &b) {
    struct restore_line {
        int &line, saved;
        ~restore_line() { line = saved; }
    } restore{line_, line_};
    object &f = *b.obj;
    if (f.tag != 0 && !b.insts.empty()) error(b.line, "only tag-0 functions carry code");
    const uint32_t window = uint32_t(f.nparam + f.nlocal + f.ntemp);
    const bool check = !b.nocheck;
    std::vector<bool> is_capture(b.insts.size(), false);
    int captures_left = 0;
    const instruction *closure_inst = nullptr;
    int closure_nup = 0;

    for (size_t idx = 0; idx < b.insts.size(); idx++) {
        const instruction &in = b.insts[idx];
        line_ = in.line;
        const std::vector<token> &a = in.args;
        uint32_t word = 0;
        auto reg = [&](size_t i, const char *what) -> uint32_t {
            std::optional<int> r = i < a.size() ? parse_reg(a[i]) : std::nullopt;
            if (!r) {
                error(in.op + ": operand " + std::to_string(i + 1) + " must be a register (" + what + ")");
                return 0;
            }
            if (check && uint32_t(*r) >= window)
                error(in.op + ": register r" + std::to_string(*r) + " is outside the frame window of " +
                      std::to_string(window) + " (nparam+nlocal+ntemp)");
            return uint32_t(*r);
        };
        auto integer = [&](size_t i, int64_t lo, int64_t hi) -> int64_t {
            std::optional<int64_t> v =
                i < a.size() && a[i].kind == token::word ? parse_int(a[i].text) : std::nullopt;
            if (!v || *v < lo || *v > hi) {
                error(in.op + ": operand " + std::to_string(i + 1) + " must be an integer " +
                      std::to_string(lo) + ".." + std::to_string(hi));
                return 0;
            }
            return *v;
        };
        auto target = [&](size_t i, uint32_t limit) -> uint32_t {
            if (i >= a.size() || a[i].kind != token::word) {
                error(in.op + ": missing jump target");
                return 0;
            }
            const std::string &n = a[i].text;
            int64_t t = 0;
            if (n[0] == '#') {
                auto v = parse_int(n.substr(1));
                if (!v || *v < 0 || *v >= limit) {
                    error(in.op + ": raw target out of the field");
                    return 0;
                }
                t = *v;
            } else if (auto it = b.labels.find(n); it != b.labels.end()) {
                t = int64_t(it->second);
            } else {
                error(in.op + ": unknown label " + n);
                return 0;
            }
            if (check && (t >= int64_t(b.insts.size()) || uint64_t(t) >= limit))
                error(in.op + ": jump target " + std::to_string(t) + " is outside the function (" +
                      std::to_string(b.insts.size()) + " instructions)");
            return uint32_t(t);
        };
        // A constant operand: pool index of a literal, or #N raw.
        auto pool_operand = [&](size_t i, bool need_string) -> uint32_t {
            if (i < a.size() && a[i].kind == token::word && a[i].text[0] == '#') {
                auto v = parse_int(a[i].text.substr(1));
                if (!v || *v < 0 || *v > 0x3FFFF) error(in.op + ": raw index out of the field");
                return v ? uint32_t(*v) & 0x3FFFF : 0;
            }
            size_t j = i;
            auto c = parse_constant(b, a, j, true);
            if (!c) return 0;
            if (need_string && c->kind != constant::string_k) error(in.op + ": the name must be a string");
            uint32_t k = add_pool(f, *c);
            if (k > 0xFFFF) error(in.op + ": constant pool is full (65,536 entries)");
            return k;
        };
        auto arity = [&](size_t lo, size_t hi) {
            if (a.size() < lo || a.size() > hi) error(in.op + ": wrong number of operands");
        };

        bool capture_word = in.op == "CAPTURE" || (captures_left > 0 && in.op == "MOVE");
        if (captures_left > 0 && !capture_word) {
            if (check)
                error(closure_inst->line, "CLOSURE needs " + std::to_string(closure_nup) +
                                              " capture words (nup of the function), found " +
                                              std::to_string(closure_nup - captures_left));
            captures_left = 0;
        }
        if (capture_word) {
            if (captures_left == 0) {
                if (check)
                    error(
                        "CAPTURE without a CLOSURE that expects it (captures must match the function's nup)");
            } else {
                captures_left--;
            }
            is_capture[idx] = true;
            arity(2 - (in.op == "CAPTURE"), 2);
            if (in.op == "CAPTURE" && !a.empty()) {
                const std::string &n = a[0].text;
                if (n.size() > 1 && (n[0] == 'u' || n[0] == 'U')) {
                    auto v = parse_int(n.substr(1));
                    if (!v || *v < 0 || *v > 255)
                        error("CAPTURE: bad upvalue " + n);
                    else if (check && *v >= f.nup)
                        error("CAPTURE: upvalue " + n + " is not below this function's nup " +
                              std::to_string(f.nup));
                    word = brindle_encode_an(MOVE, uint32_t(v.value_or(0)), 0);
                } else {
                    word = brindle_encode_an(MOVE, reg(0, "captured"), 1);
                }
            } else if (in.op == "MOVE") {
                // A MOVE in capture position: N nonzero captures register A,
                // N zero copies upvalue A of this closure.
                auto n = a.size() == 2 ? parse_reg(a[1]) : std::nullopt;
                std::optional<int> r = a.empty() ? std::nullopt : parse_reg(a[0]);
                if (!n || !r)
                    error("MOVE: operands must be registers");
                else if (check && *n != 0 && uint32_t(*r) >= window)
                    error("MOVE: captured register outside the window");
                else if (check && *n == 0 && *r >= f.nup)
                    error("MOVE: copied upvalue is not below nup");
                word = brindle_encode_an(MOVE, uint32_t(r.value_or(0)), uint32_t(n.value_or(0)));
            }
        } else if (in.op == ".word") {
            auto v = parse_int(a[0].text);
            if (!v || *v < 0 || *v > 0xFFFFFFFFll) error(".word needs a 32-bit value");
            word = uint32_t(v.value_or(0));
        } else {
            const opinfo *info = nullptr;
            uint32_t op = 0;
            for (; op < BRINDLE_OPCODE_COUNT; op++)
                if (in.op == ops[op].name) {
                    info = &ops[op];
                    break;
                }
            if (!info) {
                error("unknown instruction " + in.op);
                continue;
            }
            switch (info->form) {
            case F_NONE:
                arity(0, 0);
                word = op << 26;
                break;
            case F_A:
                arity(1, 1);
                word = brindle_encode_abc(op, reg(0, "A"), 0, 0);
                break;
            case F_AB:
                arity(2, 2);
                word = brindle_encode_abc(op, reg(0, "A"), reg(1, "B"), 0);
                break;
            case F_ABC:
                arity(3, 3);
                word = brindle_encode_abc(op, reg(0, "A"), reg(1, "B"), reg(2, "C"));
                break;
            case F_KEY: {
                arity(3, 3);
                uint32_t ra = reg(0, "A"), rb = reg(1, "B"), c = 0;
                if (a.size() > 2 && parse_reg(a[2]))
                    c = reg(2, "key");
                else
                    c = BRINDLE_KEY_CONSTANT + uint32_t(integer(2, 0, 767));
                word = brindle_encode_abc(op, ra, rb, c);
                break;
            }
            case F_CALL: {
                arity(3, 3);
                uint32_t ra = reg(0, "result"), rb = reg(1, "callee");
                uint32_t n = uint32_t(integer(2, 0, 1023));
                if (check && rb + n >= window)
                    error("CALL: argument window r" + std::to_string(rb) + "..r" + std::to_string(rb + n) +
                          " is outside the frame window of " + std::to_string(window));
                word = brindle_encode_abc(op, ra, rb, n);
                break;
            }
            case F_K: {
                arity(2, 2);
                uint32_t ra = reg(0, "A"), n = 0;
                bool special = false;
                if (a.size() > 1 && a[1].kind == token::word)
                    for (auto &[name, v] : loadk_specials)
                        if (a[1].text == name) {
                            n = v;
                            special = true;
                        }
                if (!special) n = pool_operand(1, false);
                word = brindle_encode_an(op, ra, n);
                break;
            }
            case F_G:
                arity(2, 2);
                word = brindle_encode_an(op, reg(0, "A"), pool_operand(1, true));
                break;
            case F_I:
                arity(2, 2);
                word = brindle_encode_asn(op, reg(0, "A"), int32_t(integer(1, -131072, 131071)));
                break;
            case F_U: {
                arity(2, 2);
                uint32_t ra = reg(0, "A");
                token u = a.size() > 1 ? a[1] : token{token::word, "", {}};
                if (!u.text.empty() && (u.text[0] == 'u' || u.text[0] == 'U')) u.text.erase(0, 1);
                int64_t n = parse_int(u.text).value_or(-1);
                if (n < 0 || n > 0x3FFFF)
                    error(in.op + ": bad upvalue operand");
                else if (check && n >= f.nup)
                    error(in.op + ": upvalue " + std::to_string(n) + " is not below nup " +
                          std::to_string(f.nup));
                word = brindle_encode_an(op, ra, uint32_t(std::max<int64_t>(n, 0)));
                break;
            }
            case F_MOVE:
                arity(2, 2);
                word = brindle_encode_an(op, reg(0, "A"), reg(1, "source"));
                break;
            case F_JUMP:
                arity(1, 1);
                word = brindle_encode_jump(target(0, 1u << 26));
                break;
            case F_JUMPF: {
                arity(2, 3);
                bool flag = a.size() == 3 && a[2].text == "bool";
                if (a.size() == 3 && !flag) error("JUMPF: the third operand can only be bool");
                uint32_t ra = reg(0, "tested");
                word = brindle_encode_jumpf(ra, flag, target(1, 1u << 17));
                break;
            }
            case F_N:
                arity(2, 2);
                word = brindle_encode_an(op, reg(0, "A"), uint32_t(integer(1, 0, 0x3FFFF)));
                break;
            case F_RANGE: {
                arity(3, 4);
                bool exclusive = a.size() == 4 && a[3].text == "exclusive";
                if (a.size() == 4 && !exclusive) error("RANGENEW: the fourth operand can only be exclusive");
                word = brindle_encode_range(reg(0, "A"), reg(1, "from"), reg(2, "to"), !exclusive);
                break;
            }
            case F_SETLIST: {
                arity(2, 3);
                uint32_t ra = reg(0, "target");
                uint32_t n = uint32_t(integer(1, 0, 255)), c = 0;
                if (n == 0) {
                    if (a.size() != 3)
                        error("SETLIST with 0 items needs a constant list or map");
                    else
                        c = pool_operand(2, false);
                    if (c > 0x3FF) error("SETLIST: constant index above 1023 does not fit");
                } else if (a.size() != 2) {
                    error("SETLIST with items takes no constant");
                }
                if (check && ra + n >= window)
                    error("SETLIST: items r" + std::to_string(ra + 1) + "..r" + std::to_string(ra + n) +
                          " are outside the frame window of " + std::to_string(window));
                word = brindle_encode_abc(op, ra, n, c);
                break;
            }
            case F_CLOSURE: {
                arity(2, 2);
                uint32_t ra = reg(0, "A"), n = 0;
                n = pool_operand(1, false);
                const object *fn = nullptr;
                if (a.size() > 1 && a[1].text[0] == '@') fn = lookup(b, a[1].text.substr(1));
                if (a.size() > 1 && a[1].text[0] != '#' && (!fn || fn->kind != object::function_k)) {
                    error("CLOSURE: the constant must be a nested function (@name)");
                    fn = nullptr;
                }
                if (fn && fn->nup > 0) {
                    captures_left = fn->nup;
                    closure_nup = fn->nup;
                    closure_inst = &in;
                }
                word = brindle_encode_an(op, ra, n);
                break;
            }
            }
        }
        f.code.push_back(word);
        f.lineno.push_back(in.srcline);
    }
    if (check && captures_left > 0)
        error(closure_inst->line, "CLOSURE needs " + std::to_string(closure_nup) +
                                      " capture words (nup of the function), found " +
                                      std::to_string(closure_nup - captures_left));
    if (check) {
        for (size_t idx = 0; idx < f.code.size(); idx++) {
            uint32_t w = f.code[idx], op = brindle_op(w), t = UINT32_MAX;
            if (is_capture[idx]) continue;
            if (op == JUMP) t = brindle_jump_target(w);
            if (op == JUMPF) t = brindle_jumpf_target(w);
            if (t < is_capture.size() && is_capture[t])
                error(b.insts[idx].line,
                      "jump target " + std::to_string(t) + " is a capture word of a CLOSURE");
        }
        if (!f.code.empty()) {
            uint32_t last = brindle_op(f.code.back());
            if (last != RET0 && last != RET && last != HALT)
                error(b.insts.back().line,
                      "the code of " + f.identifier + " does not end in RET, RET0 or HALT");
        }
    }
    for (auto &[name, o] : b.named)
        if (!o->used)
            error(o->line, "nested object " + name + " is never used (reference it or list it in .pool)");
}

result parser::run(std::string_view src) {
    size_t pos = 0;
    while (pos <= src.size()) {
        size_t nl = src.find('\n', pos);
        if (nl == std::string_view::npos) nl = src.size();
        line_++;
        std::string_view l = src.substr(pos, nl - pos);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line(l);
        pos = nl + 1;
    }
    while (!stack_.empty()) {
        error(stack_.back().line, "missing .end for " + stack_.back().name);
        close();
    }
    result r;
    r.errors = std::move(errors_);
    std::stable_sort(r.errors.begin(), r.errors.end(),
                     [](const diagnostic &x, const diagnostic &y) { return x.line < y.line; });
    if (!r.errors.empty()) return r;
    std::string out = "{";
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

result assemble(std::string_view source) {
    parser p;
    return p.run(source);
}

} // namespace brindle_asm
