// Fused forms of common instruction sequences, for the interpreter only.
//
// A function's code as run (brindle_function_t::code) is its bytecode with
// the first word of some short sequences given an internal opcode; every
// operand bit stays as it was and the words after it are untouched, so
// indexes, line numbers and jumps into the sequence are those of the
// program. A fused handler runs the whole sequence when its operands are of
// the common kind, and otherwise does what the first word alone does and
// goes on with the next word as usual.
#pragma once
#include <cstdint>

struct brindle_function_t;
struct brindle_hash_t;
struct brindle_value_t;

// What a fused LOADG found for a pool constant: the globals table it looked
// in, the value's slot there, and what keeps that slot valid (no entry
// removed from the table, no member table or String changed since).
struct brindle_global_slot_t {
    const brindle_hash_t *context;
    brindle_value_t *slot;
    uint64_t removals;
    uint64_t epoch;
};

enum brindle_fused_opcode : uint32_t {
    FUSED_ADDI = 52,     // LOADI x, n; ADD a, b, x
    FUSED_SUBI,          // LOADI x, n; SUB a, b, x
    FUSED_LTI,           // LOADI x, n; LT a, b, x (and the JUMPF after it, as LT)
    FUSED_LEQI,          // LOADI x, n; LEQ a, b, x
    FUSED_GTI,           // LOADI x, n; GT a, b, x
    FUSED_GEQI,          // LOADI x, n; GEQ a, b, x
    FUSED_ADDIJ,         // LOADI x, n; ADD a, b, x; JUMP t
    FUSED_MOVE2,         // MOVE; MOVE
    FUSED_LOADGM,        // LOADG of a String constant, cached as FUSED_LOADGC; MOVE
    FUSED_LOADKL,        // LOADK; LOAD
    FUSED_LOADGC,        // LOADG of a String constant, with the function's own cache
    FUSED_RESERVED = 63, // every program word of opcode 52 to 63
};

// Sets f->code from f->bytecode (f->bytecode itself when nothing fuses);
// call again whenever the bytecode changes.
void brindle_function_fuse(brindle_function_t *f);
// Frees f->code when it is a copy of its own.
void brindle_function_unfuse(brindle_function_t *f);
// Tests turn fusing off to compare the plain path with the fused one (the
// program's words of opcodes 52 to 63 are still marked as 63).
void brindle_fuse_setenabled(bool enabled);
