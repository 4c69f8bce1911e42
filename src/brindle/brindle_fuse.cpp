// Marks the first word of common sequences with a fused opcode (see
// brindle_fuse.h). Nothing here assumes verified code: a sequence is fused
// only when all its words lie inside the function, and handlers read the
// same operand fields the plain words would.
#include "brindle_fuse.h"

#include "brindle_opcodes.h"
#include "brindle_value.h"

#include <cstdlib>
#include <cstring>

static bool fuse_enabled = true;

void brindle_fuse_setenabled(bool enabled) {
    fuse_enabled = enabled;
}

void brindle_function_unfuse(brindle_function_t *f) {
    if (f->code && f->code != f->bytecode) free(f->code);
    f->code = f->bytecode;
    free(f->gslots);
    f->gslots = nullptr;
}

// A LOADG whose name is a String of the pool: it may keep what it finds in f->gslots.
static bool cached_global(const brindle_function_t *f, uint32_t w) {
    return brindle_op(w) == LOADG && brindle_n(w) < f->cpool.count &&
           brindle_value_isstring(f->cpool.items[brindle_n(w)]);
}

static uint32_t fused_op(const brindle_function_t *f, const uint32_t *code, uint32_t n, uint32_t i) {
    uint32_t w = code[i], op = brindle_op(w);
    // The program's own 52 to 63 would reach the fused handlers: they all run as 63.
    if (op >= RESERVED2) return FUSED_RESERVED;
    if (!fuse_enabled) return op;
    if (cached_global(f, w) && f->gslots)
        return i + 1 < n && brindle_op(code[i + 1]) == MOVE ? FUSED_LOADGM : FUSED_LOADGC;
    if (i + 1 >= n) return op;
    uint32_t x = code[i + 1], xop = brindle_op(x);
    switch (op) {
    case LOADI:
        // The loaded register must be the right operand; the handler stores it too.
        if (brindle_c(x) != brindle_a(w)) return op;
        switch (xop) {
        case ADD: return i + 2 < n && brindle_op(code[i + 2]) == JUMP ? FUSED_ADDIJ : FUSED_ADDI;
        case SUB: return FUSED_SUBI;
        case LT: return FUSED_LTI;
        case LEQ: return FUSED_LEQI;
        case GT: return FUSED_GTI;
        case GEQ: return FUSED_GEQI;
        default: return op;
        }
    case MOVE: return xop == MOVE ? FUSED_MOVE2 : op;
    case LOADK: return xop == LOAD ? FUSED_LOADKL : op;
    default: return op;
    }
}

void brindle_function_fuse(brindle_function_t *f) {
    brindle_function_unfuse(f);
    // What CALL's short path reads instead of four fields and a sum.
    f->nregs = uint32_t(f->nlocals) + f->ntemps;
    f->fastcall = f->tag == EXEC_TYPE_NATIVE && f->bytecode && !f->useargs && !f->pvalue.count;
    if (!f->bytecode || !f->ninsts) return;
    const uint32_t *src = f->bytecode;
    uint32_t n = f->ninsts;
    uint32_t *out = nullptr;
    for (uint32_t i = 0; i < n && fuse_enabled && !f->gslots; ++i)
        if (cached_global(f, src[i]))
            f->gslots =
                static_cast<brindle_global_slot_t *>(calloc(f->cpool.count, sizeof(brindle_global_slot_t)));
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = src[i];
        if (brindle_op(w) == CLOSURE) {
            // The capture words after it are read by CLOSURE itself: left as they are.
            uint32_t k = brindle_n(w);
            if (k < f->cpool.count && brindle_value_isfunction(f->cpool.items[k]))
                i += BRINDLE_AS_FUNCTION(f->cpool.items[k])->nupvalues;
            continue;
        }
        uint32_t op = fused_op(f, src, n, i);
        if (op == brindle_op(w)) continue;
        if (!out) {
            out = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * (size_t(n) + 1)));
            if (!out) return;
            memcpy(out, src, sizeof(uint32_t) * (size_t(n) + 1));
        }
        out[i] = (op << 26) | (w & 0x3FFFFFFu);
    }
    if (out) f->code = out;
}
