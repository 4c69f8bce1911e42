// Brindle instruction words.
//
// Every instruction is one 32-bit word: a 6-bit opcode in bits 31-26, then
// operands. Most instructions use A (bits 25-18), B (bits 17-10) and C
// (bits 9-0); the load/store family uses an 18-bit N (bits 17-0); JUMP uses
// a 26-bit absolute target; JUMPF packs a "Bool false only" flag in bit 17
// and a 17-bit target below it. Key operands (C) of 256 and above stand for
// the Int constant C - 256, so member keys 0..767 need no register.
#pragma once

#include <cstdint>

enum brindle_opcode : uint32_t {
    RET0 = 0,
    HALT,
    NOP,
    RET,
    CALL,
    LOAD,
    LOADS,
    LOADAT,
    LOADK,
    LOADG,
    LOADI,
    LOADU,
    MOVE,
    STORE,
    STOREAT,
    STOREG,
    STOREU,
    JUMP,
    JUMPF,
    SWITCH,
    ADD,
    SUB,
    DIV,
    MUL,
    REM,
    AND,
    OR,
    LT,
    GT,
    EQ,
    LEQ,
    GEQ,
    NEQ,
    EQQ,
    NEQQ,
    IS,
    MATCH,
    NEG,
    NOT,
    LSHIFT,
    RSHIFT,
    BAND,
    BOR,
    BXOR,
    BNOT,
    MAPNEW,
    LISTNEW,
    RANGENEW,
    SETLIST,
    CLOSURE,
    CLOSE,
    CHECK,
    RESERVED2,
    RESERVED3,
    RESERVED4,
    RESERVED5,
    RESERVED6,
};

inline constexpr uint32_t BRINDLE_OPCODE_COUNT = 57;

// LOADK indexes at or above this value name special constants.
inline constexpr uint32_t BRINDLE_LOADK_SPECIAL = 4096;
inline constexpr uint32_t CPOOL_VALUE_SUPER = 4097;
inline constexpr uint32_t CPOOL_VALUE_NULL = 4098;
inline constexpr uint32_t CPOOL_VALUE_UNDEFINED = 4099;
inline constexpr uint32_t CPOOL_VALUE_ARGUMENTS = 4100;
inline constexpr uint32_t CPOOL_VALUE_TRUE = 4101;
inline constexpr uint32_t CPOOL_VALUE_FALSE = 4102;
inline constexpr uint32_t CPOOL_VALUE_FUNC = 4103;

// Key operand C at or above this value is the Int constant C - 256.
inline constexpr uint32_t BRINDLE_KEY_CONSTANT = 256;

// Operand decoding.
inline constexpr uint32_t brindle_op(uint32_t w) {
    return w >> 26;
}
inline constexpr uint32_t brindle_a(uint32_t w) {
    return (w >> 18) & 0xFF;
}
inline constexpr uint32_t brindle_b(uint32_t w) {
    return (w >> 10) & 0xFF;
}
inline constexpr uint32_t brindle_c(uint32_t w) {
    return w & 0x3FF;
}
inline constexpr uint32_t brindle_n(uint32_t w) {
    return w & 0x3FFFF;
}
inline constexpr int32_t brindle_sn(uint32_t w) {
    return int32_t(w & 0x1FFFF) - int32_t(w & 0x20000);
}
inline constexpr uint32_t brindle_jump_target(uint32_t w) {
    return w & 0x3FFFFFF;
}
inline constexpr bool brindle_jumpf_flag(uint32_t w) {
    return (w >> 17) & 1;
}
inline constexpr uint32_t brindle_jumpf_target(uint32_t w) {
    return w & 0x1FFFF;
}
// RANGENEW keeps the upper-bound register in C bits 9-2 and "exclusive" in bits 1-0.
inline constexpr uint32_t brindle_range_reg(uint32_t w) {
    return (w >> 2) & 0xFF;
}
inline constexpr bool brindle_range_inclusive(uint32_t w) {
    return (w & 0x3) == 0;
}

// Operand encoding; out-of-range operands are masked, callers check ranges.
inline constexpr uint32_t brindle_encode_abc(uint32_t op, uint32_t a, uint32_t b, uint32_t c) {
    return (op << 26) | ((a & 0xFF) << 18) | ((b & 0xFF) << 10) | (c & 0x3FF);
}
inline constexpr uint32_t brindle_encode_an(uint32_t op, uint32_t a, uint32_t n) {
    return (op << 26) | ((a & 0xFF) << 18) | (n & 0x3FFFF);
}
inline constexpr uint32_t brindle_encode_asn(uint32_t op, uint32_t a, int32_t n) {
    return brindle_encode_an(op, a, uint32_t(n) & 0x3FFFF);
}
inline constexpr uint32_t brindle_encode_jump(uint32_t target) {
    return (uint32_t(JUMP) << 26) | (target & 0x3FFFFFF);
}
inline constexpr uint32_t brindle_encode_jumpf(uint32_t a, bool bool_only, uint32_t target) {
    return (uint32_t(JUMPF) << 26) | ((a & 0xFF) << 18) | (uint32_t(bool_only) << 17) | (target & 0x1FFFF);
}
inline constexpr uint32_t brindle_encode_range(uint32_t a, uint32_t from, uint32_t to, bool inclusive) {
    return brindle_encode_abc(RANGENEW, a, from, ((to & 0xFF) << 2) | (inclusive ? 0 : 1));
}

struct brindle_vm;
struct brindle_function_t;

// Name of opcode 0-56, "" for anything else.
const char *brindle_opcode_name(uint32_t op);

// Decodes upper-case hexadecimal text, 8 digits per big-endian word; a short
// remainder is ignored. Answers a malloc'ed word array (caller frees) or none
// when a character is not a digit or no word results. The array holds one
// more word, a RET0, past the *ninst decoded ones.
uint32_t *brindle_bytecode_from_hex(const char *text, uint32_t length, uint32_t *ninst);

// Text listing of a function's code, one line per word. With is_hex the code is
// hexadecimal text and length counts characters; otherwise length counts words.
// Answers a malloc'ed NUL-terminated buffer (caller frees) or none.
char *brindle_disassemble(brindle_vm *vm, brindle_function_t *f, const void *code, uint32_t length,
                          bool is_hex);
