// The assembler's in-memory program: what the parser builds and the JSON
// writer emits. Objects own their nested objects; constants point at nested
// objects of the function whose pool holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brindle_asm {

struct object;

// A constant: pool entry, default parameter value or map entry value.
struct constant {
    enum kind_t { null_k, int_k, float_k, string_k, bool_k, array_k, object_k, raw_k } kind = null_k;
    int64_t i = 0;
    double d = 0;
    bool b = false;
    std::string s;               // string_k bytes, raw_k verbatim JSON
    std::vector<constant> items; // array_k
    const object *obj = nullptr; // object_k, owned by the enclosing function's nested list
};

// Value equality of the VM's constant pools: no two pool entries that the VM
// would merge may be emitted, or every later index would shift by one.
bool constants_equal(const constant &a, const constant &b);

// One member of a class: an object, or verbatim JSON under a key.
struct member {
    std::string key; // JSON member name; derived from the identifier when empty
    std::unique_ptr<object> obj;
    std::string raw; // verbatim value when obj is null
    bool meta = false;
};

struct raw_key {
    std::string key;
    std::string json;
};

struct object {
    enum kind_t { function_k, class_k, map_k, range_k } kind = function_k;
    std::string identifier;
    int line = 0;
    bool used = false; // nested objects must be referenced from code or a pool

    // function
    int tag = 0;
    int nparam = 1, nlocal = 0, ntemp = 0, nup = 0;
    bool args = false;
    int index = 0;
    std::vector<uint32_t> code;
    std::vector<uint32_t> lineno; // emitted when has_lineno
    bool has_lineno = false;
    std::vector<constant> pool;
    std::vector<constant> pvalues;
    std::vector<std::string> pnames;
    std::vector<raw_key> raw_keys; // a raw key replaces the generated key of that name
    std::unique_ptr<object> getter, setter;
    std::vector<std::unique_ptr<object>> nested;

    // class
    std::string super;
    int nivar = 0, sivar = 0;
    bool is_struct = false;
    std::vector<member> members;

    // map
    std::vector<std::pair<std::string, constant>> entries;

    // range
    int64_t from = 0, to = 0;
};

// Writes one object as a JSON object value (no member name), indented.
void write_object(std::string &out, const object &o, int indent);
void write_string(std::string &out, const std::string &s);

} // namespace brindle_asm
