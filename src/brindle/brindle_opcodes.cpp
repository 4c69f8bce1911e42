/*
 * Converts hex text to 32-bit instruction words and instruction words to a readable listing. The
 * disassembler decodes hex input first, then appends one line per known opcode to a growing
 * buffer. An allocation failure there is remembered and checked once at the end, so the caller
 * gets the whole text or null. Both the words and the text are malloc blocks the caller must free.
 */
#include "brindle_opcodes.h"

#include "brindle_value.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Indexed by opcode number, so the order must match the opcode values; a missing entry would shift
// every later name.
static const char *const opcode_names[BRINDLE_OPCODE_COUNT] = {
    "RET0",      "HALT",    "NOP",   "RET",    "CALL",      "LOAD",      "LOADS",     "LOADAT",
    "LOADK",     "LOADG",   "LOADI", "LOADU",  "MOVE",      "STORE",     "STOREAT",   "STOREG",
    "STOREU",    "JUMP",    "JUMPF", "SWITCH", "ADD",       "SUB",       "DIV",       "MUL",
    "REM",       "AND",     "OR",    "LT",     "GT",        "EQ",        "LEQ",       "GEQ",
    "NEQ",       "EQQ",     "NEQQ",  "IS",     "MATCH",     "NEG",       "NOT",       "LSHIFT",
    "RSHIFT",    "BAND",    "BOR",   "BXOR",   "BNOT",      "MAPNEW",    "LISTNEW",   "RANGENEW",
    "SETLIST",   "CLOSURE", "CLOSE", "CHECK",  "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5",
    "RESERVED6",
};

const char *brindle_opcode_name(uint32_t op) {
    return op < BRINDLE_OPCODE_COUNT ? opcode_names[op] : "";
}

// Lower-case digits are rejected like any other character.
static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each word is eight digits, highest first, so "0000000A" is 10. Digits after the last full eight
// are ignored: 20 characters give 2 words. *ninst does not count the extra word and stays 0 on
// failure.
uint32_t *brindle_bytecode_from_hex(const char *text, uint32_t length, uint32_t *ninst) {
    if (ninst) *ninst = 0;
    if (!text) return nullptr;
    uint32_t n = length / 8;
    if (n == 0) return nullptr;
    // One RET0 word past the end: the interpreter runs off the code into it.
    uint32_t *code = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * (size_t(n) + 1)));
    if (!code) return nullptr;
    code[n] = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            int d = hex_digit(text[i * 8 + k]);
            if (d < 0) {
                free(code);
                return nullptr;
            }
            w = (w << 4) | uint32_t(d);
        }
        code[i] = w;
    }
    if (ninst) *ninst = n;
    return code;
}

// Output text that grows as needed: a long constant never overflows a line.
struct listing_t {
    char *buf;
    // Excludes the closing NUL, so the next addition overwrites it.
    size_t len;
    size_t cap;
    // Once set, later additions do nothing, and the text so far remains for the owner to free.
    bool failed;
};

static void listing_add(listing_t *l, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: once without a buffer to learn the length, then for real. The first pass uses up
// ap, so the second needs its own copy.
static void listing_add(listing_t *l, const char *format, ...) {
    if (l->failed) return;
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    int need = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (need < 0) {
        va_end(ap2);
        l->failed = true;
        return;
    }
    if (l->len + size_t(need) + 1 > l->cap) {
        // Doubles until text and NUL fit: with 250 bytes held and 10 to add, 261 exceeds 256 and
        // the buffer grows to 512.
        size_t cap = l->cap ? l->cap : 256;
        while (l->len + size_t(need) + 1 > cap)
            cap *= 2;
        char *b = static_cast<char *>(realloc(l->buf, cap));
        if (!b) {
            va_end(ap2);
            l->failed = true;
            return;
        }
        l->buf = b;
        l->cap = cap;
    }
    vsnprintf(l->buf + l->len, l->cap - l->len, format, ap2);
    va_end(ap2);
    l->len += size_t(need);
}

// An unknown opcode adds no line, but the index still counts it, so the listed numbers match
// positions in the code.
static void list_word(listing_t *l, brindle_function_t *f, uint32_t index, uint32_t w) {
    uint32_t op = brindle_op(w);
    if (op >= BRINDLE_OPCODE_COUNT) return;
    const char *name = brindle_opcode_name(op);
    int a = int(brindle_a(w)), b = int(brindle_b(w)), c = int(brindle_c(w)), n = int(brindle_n(w));
    listing_add(l, "%06u\t", index);
    switch (op) {
    case RET0:
    case HALT:
    case NOP: listing_add(l, "%s", name); break;
    case RET:
    case CLOSE:
    case CHECK: listing_add(l, "%s %d", name, a); break;
    case LOADK:
        // n has three meanings here: below BRINDLE_LOADK_SPECIAL a constant pool index, in the
        // CPOOL_VALUE range a built-in value, otherwise invalid.
        if (uint32_t(n) < BRINDLE_LOADK_SPECIAL) {
            listing_add(l, "%s %d %d", name, a, n);
            // The constant itself is shown only when a native function with that pool entry is
            // given; f may be null.
            if (f && f->tag == EXEC_TYPE_NATIVE && uint32_t(n) < f->cpool.count) {
                char dump[2018];
                brindle_value_dump(f->cpool.items[n], dump, sizeof(dump));
                listing_add(l, "\t\t;%s", dump);
            }
        } else if (uint32_t(n) >= CPOOL_VALUE_SUPER && uint32_t(n) <= CPOOL_VALUE_FUNC) {
            // Follows the order of the codes from CPOOL_VALUE_SUPER to CPOOL_VALUE_FUNC, because
            // the offset from the first is the index.
            static const char *const specials[] = {"SUPER", "NULL",  "UNDEFINED", "ARGUMENTS",
                                                   "TRUE",  "FALSE", "_FUNC"};
            listing_add(l, "%s %d %s", name, a, specials[n - CPOOL_VALUE_SUPER]);
        } else {
            listing_add(l, "%s %d %s", name, a, "Invalid index in LOADK opcode");
        }
        break;
    case LOADG:
    case LOADU:
    case MOVE:
    case STOREG:
    case STOREU:
    case JUMPF:
    case MAPNEW:
    case LISTNEW:
    case CLOSURE: listing_add(l, "%s %d %d", name, a, n); break;
    case LOADI: listing_add(l, "%s %d %d", name, a, int(brindle_sn(w))); break;
    case JUMP: listing_add(l, "%s %d", name, int(brindle_jump_target(w))); break;
    case NEG:
    case NOT:
    case BNOT:
    case SETLIST: listing_add(l, "%s %d %d", name, a, b); break;
    case SWITCH: listing_add(l, "SWITCH instruction not yet implemented"); break;
    case RESERVED2:
    case RESERVED3:
    case RESERVED4:
    case RESERVED5:
    case RESERVED6: listing_add(l, "RESERVED"); break;
    default: listing_add(l, "%s %d %d %d", name, a, b, c); break;
    }
    listing_add(l, "\n");
}

// length counts characters for hex input and words otherwise; decoding replaces count with the
// number of words.
char *brindle_disassemble(brindle_vm *, brindle_function_t *f, const void *code, uint32_t length,
                          bool is_hex) {
    if (!code) return nullptr;
    const uint32_t *words = static_cast<const uint32_t *>(code);
    uint32_t *decoded = nullptr;
    uint32_t count = length;
    if (is_hex) {
        decoded = brindle_bytecode_from_hex(static_cast<const char *>(code), length, &count);
        if (!decoded) return nullptr;
        words = decoded;
    }
    listing_t l = {nullptr, 0, 0, false};
    // Forces the first allocation, so a listing without lines is an empty string, not null.
    listing_add(&l, "%s", "");
    for (uint32_t i = 0; i < count; ++i)
        list_word(&l, f, i, words[i]);
    // Null for raw words, where free does nothing; the caller's code is not freed.
    free(decoded);
    if (l.failed) {
        free(l.buf);
        return nullptr;
    }
    return l.buf;
}
