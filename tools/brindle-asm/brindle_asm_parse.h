// What the parser hands to the instruction encoder: tokens, instruction
// lines and open blocks, with the shared error list and constant helpers.
#pragma once

#include "brindle_asm.h"
#include "brindle_asm_model.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindle_asm {

struct token {
    enum kind_t { word, string, lbracket, rbracket } kind;
    std::string text;
    std::vector<token> items; // an array: lbracket holding everything up to its ]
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

// Errors collected in source order; line is the line being read.
struct diagnostics {
    std::vector<diagnostic> errors;
    int line = 0;

    void error(int at, std::string msg) { errors.push_back({at, std::move(msg)}); }
    void error(std::string msg) { error(line, std::move(msg)); }
};

std::optional<int64_t> parse_int(const std::string &s);
std::optional<int> parse_reg(const token &t);
// A literal (or, when objects is set, an @name or an array) starting at t[i].
std::optional<constant> parse_constant(diagnostics &d, block &fn, const std::vector<token> &t, size_t &i,
                                       bool objects);
// The nested object of fn named by an @reference, or null.
object *lookup(block &fn, const std::string &name);
// Index of c in f's pool, added unless an equal constant is there.
uint32_t add_pool(object &f, const constant &c);

// Encodes and checks the instructions of a function block at its .end.
void encode_function(diagnostics &d, block &b);

} // namespace brindle_asm
